#include "base/os/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os/SystemCalls.h"

namespace zel::os {
namespace {

bool keepsOwner(FolderOwner owner) {
  return owner.uid == static_cast<uid_t>(-1) && owner.gid == static_cast<gid_t>(-1);
}

// What is at the path now, as a folder call sees it.
FolderResult found(const std::string& path) {
  struct stat info {};
  if (systemCalls().stat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? FolderResult::kExisted : FolderResult::kNotAFolder;
  int error = errno;
  // What lstat sees and stat did not is a dangling link, or a folder another
  // thread made between the two looks.
  if (systemCalls().lstat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? FolderResult::kExisted : FolderResult::kNotAFolder;
  errno = error;
  return FolderResult::kFailed;
}

}  // namespace

std::string withoutTrailingSeparators(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

std::string parentFolder(const std::string& path) {
  std::string trimmed = withoutTrailingSeparators(path);
  if (trimmed == "/") return trimmed;
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  // In "/a//b" the last slash is at 3, which leaves "/a/"; trimming again gives "/a".
  return withoutTrailingSeparators(trimmed.substr(0, slash));
}

bool applyFolderOwnerAndMode(const std::string& path, FolderOwner owner, mode_t mode) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = systemCalls().open(path.c_str(), flags, 0);
  if (fd < 0) return false;
  // Owner before mode, because changing the owner can clear set-id bits.
  bool applied = fchown(fd, owner.uid, owner.gid) == 0 && systemCalls().fchmod(fd, mode) == 0;
  close(fd);
  return applied;
}

FolderResult makeFolder(const std::string& path, mode_t mode, FolderOwner owner) {
  if (path.empty()) {
    errno = ENOENT;
    return FolderResult::kFailed;
  }
  if (systemCalls().mkdir(path.c_str(), mode) != 0) {
    // Whatever is there already, a racing maker's folder included, stays.
    return errno == EEXIST ? found(path) : FolderResult::kFailed;
  }
  // mkdir took the umask off: 0770 under umask 022 is 0750 until this sets it exactly.
  if (!keepsOwner(owner) && !applyFolderOwnerAndMode(path, owner, mode))
    return FolderResult::kFailed;
  return FolderResult::kMade;
}

FolderResult makeFolders(const std::string& path, mode_t mode, FolderOwner owner) {
  std::string trimmed = withoutTrailingSeparators(path);
  FolderResult atPath = found(trimmed);
  // Only ENOENT goes on to make folders.
  if (atPath != FolderResult::kFailed || errno != ENOENT) return atPath;
  std::string parent = parentFolder(trimmed);
  if (!parent.empty() && parent != trimmed) {
    FolderResult above = makeFolders(parent, mode, owner);
    if (above == FolderResult::kFailed) return above;
    if (above == FolderResult::kNotAFolder) {
      errno = ENOTDIR;
      return FolderResult::kFailed;
    }
  }
  return makeFolder(trimmed, mode, owner);
}

}  // namespace zel::os
