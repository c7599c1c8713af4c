// A second process on a store file, for the load and kill tests:
//   store_worker readwrite <path> <id> <count>  writes count records of its
//       own, each through a fresh handle, and reads each back through another;
//       exits 1 at the first error.
//   store_worker writer <path> <first>  writes records first, first + 1, ...
//       until killed, printing each number once its write has returned 0.
//   store_worker open <path>  exits 0 when a handle opens on the file, else 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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

int main(int argc, char** argv) {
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
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) {
    VksLibRef* ref = vks_createLibRef(argv[2]);
    if (ref == nullptr) return 3;
    return vks_freeLibRef(&ref) == VKS_OK ? 0 : 1;
  }
  std::fprintf(
      stderr,
      "usage: store_worker readwrite <path> <id> <count> | writer <path> <first> | open <path>\n");
  return 2;
}
