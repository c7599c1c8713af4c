// The operating-system calls the library makes where a test must inject a
// fault or move time: a table of function pointers, the real calls by default.
// Any thread may call through it; only tests replace it (ScopedSystemCalls).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::os {

// What the layer takes from one password database entry.
struct UserEntry {
  std::string home;  // the home folder as the entry gives it
  std::string name;  // the logon name
  gid_t group = 0;   // the primary group
};

// One pointer per call, each with the POSIX signature and results (-1 and
// errno on failure) unless its comment says otherwise.
struct SystemCalls {
  // The active user of seat0; false when there is none.
  bool (*consoleUser)(uid_t* outUid);
  // The password database entry of a user; false when there is none.
  bool (*userEntry)(uid_t uid, UserEntry* outEntry);
  // Monotonic clock in microseconds, for deadlines, polls and waits.
  int64_t (*nowMicros)();
  // Wall clock in microseconds since the epoch, for ages of kernel objects.
  int64_t (*wallMicros)();
  // Sleeps about that many microseconds (the whole time across signals).
  void (*sleepMicros)(int64_t micros);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int folder, const char* path, int flags, mode_t mode);
  int (*stat)(const char* path, struct stat* out);
  int (*lstat)(const char* path, struct stat* out);
  int (*fstat)(int fd, struct stat* out);
  int (*chmod)(const char* path, mode_t mode);
  int (*fchmod)(int fd, mode_t mode);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // faccessat(AT_FDCWD, path, mode, AT_EACCESS): checks the effective user.
  int (*access)(const char* path, int mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
};

// The table in force. Cheap; read it at each call rather than keeping it.
const SystemCalls& systemCalls();

// The real calls, for a test to copy and change a few pointers of.
const SystemCalls& realSystemCalls();

// Short forms of the time calls of the table in force.
inline int64_t nowMicros() { return systemCalls().nowMicros(); }
inline int64_t wallMicros() { return systemCalls().wallMicros(); }
inline void sleepMicros(int64_t micros) { systemCalls().sleepMicros(micros); }

// Tests only: puts a table in force for the life of the guard and restores the
// one before it. The table is copied; scopes nest and end in reverse order.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& inCalls);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls calls;            // the table this scope puts in force
  const SystemCalls* previous;  // the table in force before, restored at the end
};

}  // namespace zel::os
