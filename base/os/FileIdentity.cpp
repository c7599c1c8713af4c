#include "base/os/FileIdentity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/os/FileSystem.h"
#include "base/os/SystemLayer.h"

namespace zel::os {
namespace {

// The raw system calls change the calling thread only; glibc's setgroups
// would change every thread of the host.
bool threadGroups(std::vector<gid_t>& outGroups) {
  long count = syscall(SYS_getgroups, 0, nullptr);
  if (count < 0) return false;
  outGroups.resize(static_cast<size_t>(count));
  if (count == 0) return true;
  long got = syscall(SYS_getgroups, count, outGroups.data());
  if (got < 0) return false;
  outGroups.resize(static_cast<size_t>(got));
  return true;
}

bool setThreadGroups(const std::vector<gid_t>& groups) {
  return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// setfsuid and setfsgid report the previous value; asking with -1 changes
// nothing and tells the current one.
uid_t currentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

bool isInside(const std::string& path, const std::string& folder) {
  std::string trimmed = withoutTrailingSeparators(path);
  return trimmed == folder || trimmed.compare(0, folder.size() + 1, folder + "/") == 0;
}

}  // namespace

FileUser fileUserFor(const std::string& path) {
  FileUser me{geteuid(), getegid(), false};
  uid_t console = 0;
  gid_t group = 0;
  std::string home;
  if (!consoleUserServed(console, group, home) || !isInside(path, home)) return me;
  return FileUser{console, group, true};
}

ScopedFileIdentity::ScopedFileIdentity(const FileUser& inUser) {
  if (!inUser.otherThanMe) return;
  savedUid = currentFsUid();
  savedGid = currentFsGid();
  groupsSaved = threadGroups(savedGroups);
  switched = true;
  // Groups and group first: they need capabilities that a file-system uid
  // other than 0 gives up.
  usable = groupsSaved && setThreadGroups({});
  if (usable) {
    setfsgid(inUser.gid);
    usable = currentFsGid() == inUser.gid;
  }
  if (usable) {
    setfsuid(inUser.uid);
    usable = currentFsUid() == inUser.uid;
  }
}

ScopedFileIdentity::~ScopedFileIdentity() {
  if (!switched) return;
  // The uid first: back at 0 it has its capabilities again.
  setfsuid(savedUid);
  setfsgid(savedGid);
  // Groups that cannot be given back only take access away, never add it.
  if (groupsSaved) static_cast<void>(setThreadGroups(savedGroups));
}

}  // namespace zel::os
