// How the store's database layer reaches SQLite: the fork gate every call
// into SQLite passes, the busy rule's waits (SQLite's busy handler and the
// pauses between attempts, outside the gate or given up for a fork), and
// SQLite's file calls routed through the OS layer's table.
#include "store/VkdSqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/os/ForkLocks.h"
#include "base/os/SystemCalls.h"
#include "store/CancelPoint.h"

namespace zel::store {

namespace {

// The steps of the wait inside SQLite, as SQLite's own busy time-out takes
// them; the last one repeats.
const int64_t kBusyStepsMicros[] = {1000,  2000,  5000,  10000, 15000, 20000,
                                    25000, 25000, 25000, 50000, 50000, 100000};

// A pause that holds the gate sleeps in slices this long, so a fork that
// comes meanwhile waits at most for one.
const int64_t kInsideSliceMicros = 10000;

void sleepAtCancelPointFor(void* micros) { sleepAtCancelPoint(*static_cast<int64_t*>(micros)); }
void sleepFor(void* micros) { zel::os::sleepMicros(*static_cast<int64_t*>(micros)); }

// Busy waits this thread gave up for a fork.
thread_local unsigned givenUp = 0;

// SQLite's own file calls through the OS layer's table, which holds the
// real calls unless a test replaced some.
int sqliteOpen(const char* path, int flags, int mode) {
  return zel::os::systemCalls().open(path, flags, static_cast<mode_t>(mode));
}
int sqliteStat(const char* path, struct stat* out) {
  return zel::os::systemCalls().stat(path, out);
}
int sqliteLstat(const char* path, struct stat* out) {
  return zel::os::systemCalls().lstat(path, out);
}
int sqliteFstat(int fd, struct stat* out) { return zel::os::systemCalls().fstat(fd, out); }
int sqliteFtruncate(int fd, off_t size) { return zel::os::systemCalls().ftruncate(fd, size); }
ssize_t sqliteWrite(int fd, const void* data, size_t size) {
  return zel::os::systemCalls().write(fd, data, size);
}
ssize_t sqlitePwrite(int fd, const void* data, size_t size, off_t offset) {
  return zel::os::systemCalls().pwrite(fd, data, size, offset);
}
int sqliteFchmod(int fd, mode_t mode) { return zel::os::systemCalls().fchmod(fd, mode); }
int sqliteUnlink(const char* path) { return zel::os::systemCalls().unlink(path); }
int sqliteMkdir(const char* path, mode_t mode) { return zel::os::systemCalls().mkdir(path, mode); }

}  // namespace

// SQLite keeps one record per file of what every connection of the process
// holds, and a child gets a copy of it without the locks: a record copied
// while a lock was held would refuse the child's own connections.
bool holdsFileLock(sqlite3* db) {
  if (db == nullptr) return false;
  zel::os::InsideForkGate inside(libraryGate());
  return sqlite3_txn_state(db, nullptr) != SQLITE_TXN_NONE;
}

int closeConnection(sqlite3* db) {
  zel::os::InsideForkGate inside(libraryGate());
  return sqlite3_close(db);
}

void busyPause(sqlite3* db, int64_t micros, bool atCancelPoint) {
  void (*sleep)(void*) = atCancelPoint ? sleepAtCancelPointFor : sleepFor;
  if (!holdsFileLock(db)) {
    libraryGate().pauseOutside(sleep, &micros);
    return;
  }
  zel::os::InsideForkGate inside(libraryGate());
  for (int64_t left = micros; left > 0 && !libraryGate().forkWaiting();
       left -= kInsideSliceMicros) {
    int64_t slice = std::min(left, kInsideSliceMicros);
    sleep(&slice);
  }
}

void stepAsideForFork() {
  libraryGate().pauseOutside([](void*) {}, nullptr);
}

unsigned forkGiveUps() { return givenUp; }

namespace {

// SQLite's busy handler: short sleeps on the OS layer's clock until
// kBusyTimeoutMicros have passed since the wait began (count 0). A fork that
// is waiting ends the wait at once: the statement fails as busy, and the
// busy rule lets the fork pass before it tries again.
int waitWhileBusy(void* context, int count) {
  if (libraryGate().forkWaiting()) {
    ++givenUp;
    return 0;
  }
  BusyClock* clock = static_cast<BusyClock*>(context);
  const int64_t now = zel::os::nowMicros();
  if (count == 0) clock->since = now;
  const int64_t left = kBusyTimeoutMicros - (now - clock->since);
  if (left <= 0) return 0;
  const size_t steps = sizeof(kBusyStepsMicros) / sizeof(kBusyStepsMicros[0]);
  const int64_t step = kBusyStepsMicros[std::min(static_cast<size_t>(count), steps - 1)];
  busyPause(clock->db, std::min(left, step), false);
  return 1;
}

}  // namespace

int setBusyHandler(sqlite3* db, BusyClock* clock) {
  clock->db = db;
  zel::os::InsideForkGate inside(libraryGate());
  return sqlite3_busy_handler(db, waitWhileBusy, clock);
}

// That table is process-wide in SQLite; with the real calls in force every
// user of SQLite in the process sees the same calls as before. Done inside
// the gate, so a fork waits for it as for any SQLite call.
void routeSqliteFileCalls() {
  static std::once_flag once;
  zel::os::InsideForkGate inside(libraryGate());
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) return;
    const std::pair<const char*, sqlite3_syscall_ptr> calls[] = {
        {"open", reinterpret_cast<sqlite3_syscall_ptr>(sqliteOpen)},
        {"stat", reinterpret_cast<sqlite3_syscall_ptr>(sqliteStat)},
        {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(sqliteLstat)},
        {"fstat", reinterpret_cast<sqlite3_syscall_ptr>(sqliteFstat)},
        {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(sqliteFtruncate)},
        {"write", reinterpret_cast<sqlite3_syscall_ptr>(sqliteWrite)},
        {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(sqlitePwrite)},
        {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(sqlitePwrite)},
        {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(sqliteFchmod)},
        {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(sqliteUnlink)},
        {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(sqliteMkdir)},
    };
    for (const auto& call : calls) {
      // A name this SQLite was built without keeps no call of ours.
      static_cast<void>(vfs->xSetSystemCall(vfs, call.first, call.second));
    }
  });
}

SqliteSpan::SqliteSpan() NO_THREAD_SAFETY_ANALYSIS { libraryGate().enter(); }

SqliteSpan::~SqliteSpan() NO_THREAD_SAFETY_ANALYSIS { libraryGate().leave(); }

}  // namespace zel::store
