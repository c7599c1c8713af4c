// A second process on a store file, for the load and kill tests:
//   store_worker readwrite <path> <id> <count>  writes count records of its
//       own, each through a fresh handle, and reads each back through another;
//       exits 1 at the first error.
//   store_worker writer <path> <first>  writes records first, first + 1, ...
//       until killed, printing each number once its write has returned 0.
//   store_worker open <path>  exits 0 when a handle opens on the file, else 3.
//   store_worker exit-during-calls <path>  starts a detached thread running
//       store calls without end and returns from main while it runs them.
//   store_worker open-write <path> <key>  opens a handle, writes the record
//       (repair, worker, key) and reads it back; 0, 3 when the open fails, else 1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include "store/VksLib.h"

namespace {

std::string valueFor(const std::string& owner, int i) {
  return "value " + owner + "/" + std::to_string(i) + " " + std::string(i % 97, 'v');
}

bool writeOne(const char* path, const std::string& subDomain, int i) {
  VksLibRef* ref = vks_createLibRef(path);
  if (ref == nullptr) return false;
  const std::string key = "k" + std::to_string(i);
  int result = vks_setValueForKey(ref, "load", subDomain.c_str(), key.c_str(),
                                  valueFor(subDomain, i).c_str());
  return vks_freeLibRef(&ref) == VKS_OK && result == VKS_OK;
}

bool readOne(const char* path, const std::string& subDomain, int i) {
  VksLibRef* ref = vks_createLibRef(path);
  if (ref == nullptr) return false;
  const std::string key = "k" + std::to_string(i);
  size_t size = 0;
  bool ok = vks_getValueForKey(ref, "load", subDomain.c_str(), key.c_str(), nullptr, &size, true) ==
            VKS_OK;
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  char* into = buffer.get();
  ok = ok &&
       vks_getValueForKey(ref, "load", subDomain.c_str(), key.c_str(), &into, &size, true) ==
           VKS_OK &&
       valueFor(subDomain, i) == buffer.get();
  return vks_freeLibRef(&ref) == VKS_OK && ok;
}

}  // namespace

void sqliteLog(void*, int code, const char* text) {
  std::fprintf(stderr, "[%d] sqlite %d: %s\n", static_cast<int>(getpid()), code, text);
}

int main(int argc, char** argv) {
  sqlite3_config(SQLITE_CONFIG_LOG, sqliteLog, nullptr);
  if (argc == 5 && std::strcmp(argv[1], "readwrite") == 0) {
    const std::string subDomain = std::string("worker") + argv[3];
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      if (!writeOne(argv[2], subDomain, i) || !readOne(argv[2], subDomain, i)) {
        std::fprintf(stderr, "%s failed at record %d\n", subDomain.c_str(), i);
        return 1;
      }
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "writer") == 0) {
    for (int i = std::atoi(argv[3]);; ++i) {
      if (!writeOne(argv[2], "writer", i)) return 1;
      std::printf("%d\n", i);
      std::fflush(stdout);
    }
  }
  if (argc == 3 && std::strcmp(argv[1], "exit-during-calls") == 0) {
    static std::atomic<int> calls{0};
    const std::string path = argv[2];
    std::thread([path] {
      // One handle read over and over: each read sets and uses the crypt
      // engine's shared key, so exit finds the thread at it often.
      VksLibRef* ref = vks_createLibRef(path.c_str());
      if (ref == nullptr || vks_setValueForKey(ref, "exit", "s", "k", "value") != VKS_OK) return;
      for (;;) {
        size_t size = 0;
        if (vks_getValueForKey(ref, "exit", "s", "k", nullptr, &size, true) == VKS_OK) ++calls;
      }
    }).detach();
    while (calls < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;  // exit runs while the thread is inside a store call
  }
  if (argc == 4 && std::strcmp(argv[1], "open-write") == 0) {
    VksLibRef* ref = vks_createLibRef(argv[2]);
    if (ref == nullptr) return 3;
    const std::string value = std::string("written by ") + argv[3];
    size_t size = 0;
    // The first step that fails is named with its result, for the test's report.
    const int written = vks_setValueForKey(ref, "repair", "worker", argv[3], value.c_str());
    const int read = written == VKS_OK ? vks_getValueForKey(ref, "repair", "worker", argv[3],
                                                            nullptr, &size, true)
                                       : VKS_OK;
    const int freed = vks_freeLibRef(&ref);
    if (written != VKS_OK || read != VKS_OK || freed != VKS_OK || size != value.size() + 1) {
      std::fprintf(stderr, "worker %s: write %d, read %d (size %zu), free %d\n", argv[3], written,
                   read, size, freed);
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    VksLibRef* ref = vks_createLibRef(argv[2]);
    if (ref == nullptr) return 3;
    return vks_freeLibRef(&ref) == VKS_OK ? 0 : 1;
  }
  std::fprintf(
      stderr,
      "usage: store_worker readwrite <path> <id> <count> | writer <path> <first> | open <path> | "
      "open-write <path> <key> | exit-during-calls <path>\n");
  return 2;
}
