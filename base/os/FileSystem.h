// Path texts and folder making, written once for the zumi and util helpers
// and the OS layer itself. Every file call goes through the system call
// table. Stateless; any thread may call them.
#pragma once

#include <sys/types.h>

#include <string>

namespace zel::os {

// The path without trailing separators ("/" stays "/", "" stays "").
std::string withoutTrailingSeparators(const std::string& path);

// The folder part of a path by the usual path rules: "/a/b" and "/a/b/" give
// "/a", "/a" gives "/", "/" stays "/", a bare name gives "".
std::string parentFolder(const std::string& path);

// What a folder call found or did at the path itself.
enum class FolderResult {
  kMade = 0,        // made by this call
  kExisted = 1,     // a folder (or a link to one) was there already
  kNotAFolder = 2,  // something else is there: a file, a dangling link
  kFailed = 3,      // could not be made; errno says why
};

// An owner and group, or kKeepOwner for "as the creator leaves it".
struct FolderOwner {
  uid_t uid;  // new owner; (uid_t)-1 keeps it
  gid_t gid;  // new group; (gid_t)-1 keeps it
};
constexpr FolderOwner kKeepOwner = {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};

// mkdir of one folder with mode (less the umask); its parent must exist. With
// an owner, a folder it makes gets owner, group and the exact mode.
[[nodiscard]] FolderResult makeFolder(const std::string& path, mode_t mode,
                                      FolderOwner owner = kKeepOwner);

// makeFolder of each missing folder from the first missing parent down to
// the path.
[[nodiscard]] FolderResult makeFolders(const std::string& path, mode_t mode,
                                       FolderOwner owner = kKeepOwner);

// chown and chmod of a folder itself, never through a symbolic link (a link
// at the path fails); true when both applied. An owner of -1 keeps it.
[[nodiscard]] bool applyFolderOwnerAndMode(const std::string& path, FolderOwner owner, mode_t mode);

}  // namespace zel::os
