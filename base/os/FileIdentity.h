// Which user a process acts as for a path, and a scope that does the calling
// thread's file work as that user: a root process serving the console user
// creates and opens inside that user's home under the user's file-system
// identity (setfsuid/setfsgid, per thread), so that a link the user planted
// reaches only what the user could reach. Scopes belong to one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::os {

// The user whose files a path holds for this process.
struct FileUser {
  uid_t uid;         // owner of what is made there
  gid_t gid;         // group of what is made there
  bool otherThanMe;  // true when that is not the effective user
};

// The console user, for a root process serving one (consoleUserServed) and a
// path inside that user's home; else the effective user.
FileUser fileUserFor(const std::string& path);

// For its lifetime, the calling thread's file calls run as the given user
// (file-system uid and gid, no supplementary groups) when that is not the
// effective user; otherwise nothing changes. Nested scopes restore in turn.
class ScopedFileIdentity {
 public:
  explicit ScopedFileIdentity(const FileUser& inUser);
  ~ScopedFileIdentity();
  ScopedFileIdentity(const ScopedFileIdentity&) = delete;
  ScopedFileIdentity& operator=(const ScopedFileIdentity&) = delete;

  // False when a switch was needed and could not be made: the caller must not
  // do the work as itself instead.
  bool ok() const { return usable; }

 private:
  bool switched = false;           // whether the identity was changed
  bool usable = true;              // see ok()
  uid_t savedUid = 0;              // file-system uid before the scope
  gid_t savedGid = 0;              // file-system gid before the scope
  std::vector<gid_t> savedGroups;  // the thread's supplementary groups before the scope
  bool groupsSaved = false;        // whether savedGroups holds them
};

}  // namespace zel::os
