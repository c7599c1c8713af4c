#include "dispatch/DispatchFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logging/ZumiUtils.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"
#include "dispatch/DispatchFiles.h"
#include "dispatch/DispatchLogger.h"

using zel::dispatch::kDispatchPathBytes;
using zel::dispatch::kMaxDispatchTableBytes;

namespace {

// Folders that tests put in place of the real ones.
struct FolderSeam {
  zel::os::Mutex lock;                       // guards the fields below
  bool hostSet GUARDED_BY(lock) = false;     // hostFolder replaces the executable's folder
  std::string hostFolder GUARDED_BY(lock);   // empty: the folder is unknown
  bool localSet GUARDED_BY(lock) = false;    // localFolder replaces the machine-wide data folder
  std::string localFolder GUARDED_BY(lock);  // the replacement
};

FolderSeam& seam() {
  static FolderSeam* folders = [] {
    FolderSeam* made = new FolderSeam;  // never destroyed
    zel::os::registerForkLock(zel::os::LockRank::kDispatchFolders, made->lock);
    return made;
  }();
  return *folders;
}

// Built as the library loads: no fork can find its construction under way.
[[maybe_unused]] FolderSeam& seamAtLoad = seam();

std::string hostFolder(bool& outKnown) {
  {
    FolderSeam& folders = seam();
    zel::os::MutexLock guard(folders.lock);
    if (folders.hostSet) {
      outKnown = !folders.hostFolder.empty();
      return folders.hostFolder;
    }
  }
  std::string folder = zel::os::executableFolder();
  outKnown = !folder.empty();
  return folder;
}

std::string localDataFolder() {
  {
    FolderSeam& folders = seam();
    zel::os::MutexLock guard(folders.lock);
    if (folders.localSet) return folders.localFolder;
  }
  return zel::os::localDataFolder();
}

}  // namespace

namespace zel::dispatch {

void setDispatchFoldersForTesting(const char* inHostFolder, const char* inLocalDataFolder) {
  FolderSeam& folders = seam();
  zel::os::MutexLock guard(folders.lock);
  folders.hostSet = inHostFolder != nullptr;
  folders.hostFolder = inHostFolder != nullptr ? inHostFolder : "";
  folders.localSet = inLocalDataFolder != nullptr;
  folders.localFolder = inLocalDataFolder != nullptr ? inLocalDataFolder : "";
}

}  // namespace zel::dispatch

char* getMainBundleParentPath() {
  bool known = false;
  std::string folder = hostFolder(known);
  if (!known) return nullptr;
  // The executable stands for the bundle, so its folder is the one beside it.
  if (folder.back() != '/') folder += '/';
  return zumi::duplicateString(folder.c_str());
}

bool isFilePackageAtPath(const char*) { return false; }

DispatchStatus getBinaryFolder(std::string& out) {
  char* parent = getMainBundleParentPath();
  if (parent == nullptr) return DISPATCH_NO_BUNDLE_PATH;
  out = parent;
  if (isFilePackageAtPath(parent)) out += "/Contents/Resources";
  free(parent);
  return DISPATCH_OK;
}

char* getLocalAppSupportFolder(char* buffer) {
  if (buffer == nullptr) return nullptr;
  std::string folder = localDataFolder();
  if (folder.empty()) return nullptr;
  if (!pathExists(folder.c_str()) && createFolder(folder.c_str()) != 0 && errno != EEXIST)
    return nullptr;
  // A path that does not fit is refused rather than cut to another one.
  if (folder.size() >= kDispatchPathBytes) return nullptr;
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return buffer;
}

char* getCommonFolder(char* buffer) {
  if (getLocalAppSupportFolder(buffer) == nullptr) return nullptr;
  static const char kTail[] = "/Vexil";
  size_t before = strnlen(buffer, kDispatchPathBytes);
  zumi::appendString(buffer, kDispatchPathBytes, kTail, sizeof(kTail) - 1);
  if (strnlen(buffer, kDispatchPathBytes) != before + sizeof(kTail) - 1) return nullptr;
  if (!pathExists(buffer) && createFolder(buffer) != 0) return nullptr;
  return buffer;
}

int64_t readFileContents(char** out, const char* path) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (path == nullptr || path[0] == '\0') return -1;
  // Opening never waits (a FIFO in the table's place would block the host),
  // and only what the descriptor shows to be a regular file is read.
  const zel::os::SystemCalls& calls = zel::os::systemCalls();
  int fd = calls.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat info {};
  if (calls.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    close(fd);
    return -1;
  }
  if (info.st_size > kMaxDispatchTableBytes) {
    close(fd);
    DispatchLogger::getInstance()->logError(
        "DispatchClientLib", "Dispatch table file of %lld bytes is over the limit of %lld bytes.",
        static_cast<long long>(info.st_size), static_cast<long long>(kMaxDispatchTableBytes));
    return -1;
  }
  size_t size = static_cast<size_t>(info.st_size);
  char* buffer = static_cast<char*>(calloc(size + 1, 1));
  FILE* stream = buffer != nullptr ? fdopen(fd, "rb") : nullptr;
  if (stream == nullptr) {
    free(buffer);
    close(fd);
    return -1;
  }
  size_t read = fread(buffer, 1, size, stream);
  fclose(stream);
  *out = buffer;
  return static_cast<int64_t>(read);
}
