/*
 * Answers questions about users, folders and the kernel version from the password database,
 * logind, the environment and /proc. The home and name functions share lookupUser, and a failed
 * lookup surfaces as an empty string. Environment paths count only when absolute; otherwise
 * homeFolder falls back to the database and userDataFolder builds on homeFolder. consoleUser
 * decides whose home consoleUserHomeFolder returns and who receives a path in giveToConsoleUser.
 */
#include "base/platform/SystemLayer.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <vector>

namespace zel::os {
namespace {

// Reads one password database entry; fills whichever outputs are given.
bool lookupUser(uid_t uid, std::string* outHome, std::string* outName) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; 16384 is then the first try.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it holds at least 1 MiB, after
    // which ERANGE counts as failure.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is reported as rc 0 with a null result, so both have to be tested.
    if (rc != 0 || found == nullptr) return false;
    // The entry's strings point into the local buffer and must be copied before it goes away.
    if (outHome && found->pw_dir) *outHome = found->pw_dir;
    if (outName && found->pw_name) *outName = found->pw_name;
    return true;
  }
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string homeFolder() {
  // secure_getenv returns null in a process with raised privileges, such as a set-user-ID program,
  // so the database decides there.
  const char* home = secure_getenv("HOME");
  if (isAbsolute(home)) return home;
  std::string fromDatabase;
  lookupUser(geteuid(), &fromDatabase, nullptr);
  return fromDatabase;
}

bool consoleUser(uid_t& outUid) {
  uid_t active = 0;
  if (sd_seat_get_active("seat0", nullptr, &active) < 0) return false;
  outUid = active;
  return true;
}

std::string homeFolderOfUser(uid_t uid) {
  std::string home;
  lookupUser(uid, &home, nullptr);
  return home;
}

std::string consoleUserHomeFolder() {
  uid_t console = 0;
  // The current user goes through homeFolder, which honours $HOME. Another user's home comes from
  // the database alone and is empty if that lookup fails.
  if (consoleUser(console) && console != geteuid()) return homeFolderOfUser(console);
  return homeFolder();
}

std::string userName() {
  std::string name;
  lookupUser(geteuid(), nullptr, &name);
  return name;
}

std::string userDataFolder() {
  const char* xdg = secure_getenv("XDG_DATA_HOME");
  // This folder is returned as it is, without being created.
  if (isAbsolute(xdg)) return xdg;
  std::string home = homeFolder();
  if (home.empty()) return home;
  std::string local = home + "/.local";
  std::string share = local + "/share";
  // mkdir makes one level at a time, so .local must come before share. EEXIST is the normal case
  // on later runs.
  if (mkdir(local.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  if (mkdir(share.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  return share;
}

std::string localDataFolder() { return "/usr/local/share"; }

bool osVersion(int& outMajor, int& outMinor, int& outBugFix) {
  struct utsname names {};
  if (uname(&names) != 0) return false;
  int parts[3] = {0, 0, 0};
  const char* cursor = names.release;
  for (int index = 0; index < 3; ++index) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(cursor, &end, 10);
    // Only the first number is required: "6.x" stops at the second part and gives 6, 0, 0. The
    // outputs are written after the loop, so a failure leaves them unchanged.
    if (end == cursor || errno != 0 || value < 0 || value > INT_MAX) {
      if (index == 0) return false;
      break;
    }
    parts[index] = static_cast<int>(value);
    if (*end != '.') break;
    cursor = end + 1;
  }
  outMajor = parts[0];
  outMinor = parts[1];
  outBugFix = parts[2];
  return true;
}

std::string executableFolder() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  // readlink does not terminate its result, so the length has to be passed along.
  std::string exe(path, static_cast<size_t>(length));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  // An executable directly under the root yields "/" instead of an empty string.
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// Works on a best-effort basis: each failure returns silently and leaves the owner as it was.
void giveToConsoleUser(const std::string& path) {
  if (geteuid() != 0) return;
  uid_t console = 0;
  if (!consoleUser(console) || console == 0) return;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(console, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return;
  // lchown: a link planted at the path must not hand over its target.
  if (lchown(path.c_str(), found->pw_uid, found->pw_gid) != 0) return;
}

}  // namespace zel::os
