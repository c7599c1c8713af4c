/*
 * Holds the table of real system calls and an atomic pointer to the table in use, which
 * systemCalls reads for its callers. A ScopedSystemCalls puts another table in that place for its
 * lifetime and then restores the one it found. Small wrappers stand where a call needs a fixed
 * signature, converted units or a retry.
 */
#include "base/os/SystemCalls.h"

#include <fcntl.h>
#include <pwd.h>
#include <systemd/sd-login.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace zel::os {
namespace {

bool realConsoleUser(uid_t* outUid) {
  uid_t active = 0;
  // The uid goes through a local, so a failure leaves outUid untouched.
  if (sd_seat_get_active("seat0", nullptr, &active) < 0) return false;
  if (outUid != nullptr) *outUid = active;
  return true;
}

bool realUserEntry(uid_t uid, UserEntry* outEntry) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; the size is only a first guess either way.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // From 16384 bytes, six doublings reach 1048576; ERANGE at that size or above ends in false.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    if (outEntry != nullptr) {
      outEntry->home = found->pw_dir != nullptr ? found->pw_dir : "";
      outEntry->name = found->pw_name != nullptr ? found->pw_name : "";
      outEntry->group = found->pw_gid;
    }
    return true;
  }
}

int64_t clockMicros(clockid_t clock) {
  struct timespec now {};
  if (clock_gettime(clock, &now) != 0) return 0;
  // 2 s and 345678901 ns give 2345678; the part below a microsecond is dropped.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t realNowMicros() { return clockMicros(CLOCK_MONOTONIC); }

int64_t realWallMicros() { return clockMicros(CLOCK_REALTIME); }

void realSleepMicros(int64_t micros) {
  if (micros <= 0) return;
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(micros / 1000000);
  // The remainder keeps tv_nsec under a second, as nanosleep demands: 1500000 becomes 1 s and
  // 500000000 ns.
  left.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  // A signal handler cuts nanosleep short; the rest is still slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int realOpenat(int folder, const char* path, int flags, mode_t mode) {
  return ::openat(folder, path, flags, mode);
}

int realStat(const char* path, struct stat* out) { return ::stat(path, out); }

int realLstat(const char* path, struct stat* out) { return ::lstat(path, out); }

int realFstat(int fd, struct stat* out) { return ::fstat(fd, out); }

// AT_EACCESS checks with the effective ids; plain access would use the real ones.
int realAccess(const char* path, int mode) { return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS); }

// Filled field by field, so no pointer can land in the wrong slot.
constexpr SystemCalls makeRealCalls() {
  SystemCalls calls{};
  calls.consoleUser = realConsoleUser;
  calls.userEntry = realUserEntry;
  calls.nowMicros = realNowMicros;
  calls.wallMicros = realWallMicros;
  calls.sleepMicros = realSleepMicros;
  calls.open = realOpen;
  calls.openat = realOpenat;
  calls.stat = realStat;
  calls.lstat = realLstat;
  calls.fstat = realFstat;
  calls.chmod = ::chmod;
  calls.fchmod = ::fchmod;
  calls.mkdir = ::mkdir;
  calls.rename = ::rename;
  calls.unlink = ::unlink;
  calls.access = realAccess;
  calls.write = ::write;
  calls.pwrite = ::pwrite;
  calls.ftruncate = ::ftruncate;
  calls.fsync = ::fsync;
  return calls;
}

// Constant-initialised, so calls from other static constructors find it filled.
constexpr SystemCalls kRealCalls = makeRealCalls();

// Only ScopedSystemCalls changes it; readers load it once per call.
std::atomic<const SystemCalls*> current{&kRealCalls};

}  // namespace

// Acquire pairs with the release in ScopedSystemCalls, so a reader on another thread sees the new
// table's contents along with its address.
const SystemCalls& systemCalls() { return *current.load(std::memory_order_acquire); }

const SystemCalls& realSystemCalls() { return kRealCalls; }

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& inCalls)
    : calls(inCalls), previous(current.exchange(&calls, std::memory_order_acq_rel)) {}

// Nested scopes must end in reverse order; an outer one ending first would have its table put back
// by the inner one.
ScopedSystemCalls::~ScopedSystemCalls() { current.store(previous, std::memory_order_release); }

}  // namespace zel::os
