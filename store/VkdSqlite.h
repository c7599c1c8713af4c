// The database layer's way into SQLite, for the layer's files and its headers: the
// fork gate every call into SQLite passes, the busy rule and its waits, and
// SQLite's file calls routed through the OS layer. The gate lives as long as
// the process; every function may be called from any thread, a BusyClock
// only by the thread that holds its connection.
#pragma once

#include <cstdint>

#include "base/os/ForkGate.h"

struct sqlite3;

namespace zel::store {

// The component tag of the layer's log lines.
constexpr char kTag[] = "VKS";

// Busy rule: each attempt may wait kBusyTimeoutMicros inside SQLite, then
// the layer sleeps kBusySleepMicros and tries again, kAttempts times in all.
// Both waits run on the OS layer's clock.
constexpr int kAttempts = 6;
constexpr int64_t kBusySleepMicros = 500000;
constexpr int64_t kBusyTimeoutMicros = 2000000;

// Every call into SQLite passes the OS layer's libraryGate(): SQLite keeps
// process-wide locks of its own that no fork handler reaches, so the fork
// handlers close the gate and wait until no thread is inside.
using zel::os::libraryGate;

// sqlite3_close inside the gate; SQLite's result.
int closeConnection(sqlite3* db);

// True when the connection (null: none) holds a lock on its file, that is,
// a transaction is under way on it.
bool holdsFileLock(sqlite3* db);

// A busy pause: outside the gate, so a fork does not wait for another
// process's lock, unless the connection (null: none yet) holds a lock of its
// own meanwhile; then it ends early when a fork is waiting. atCancelPoint:
// the caller's cancellation may act during it.
void busyPause(sqlite3* db, int64_t micros, bool atCancelPoint);

// Steps out of the gate with every depth the thread holds and back in, so a
// fork that is waiting goes first.
void stepAsideForFork();

// Busy waits that the calling thread gave up because a fork was waiting:
// SQLite's busy handler then ends the wait at once and the statement fails
// as busy. Counted from the thread's start, so an attempt compares the count
// before and after itself.
unsigned forkGiveUps();

// What the busy handler of one connection keeps: the connection and when
// its current wait began, on the OS layer's clock.
struct BusyClock {
  sqlite3* db = nullptr;  // the connection whose waits it times; set by setBusyHandler
  int64_t since = 0;      // when the current wait began
};

// Installs the layer's busy handler on a connection: short pauses until
// kBusyTimeoutMicros have passed since the wait began, timed on the clock,
// which outlives the connection; the wait is given up when a fork is waiting.
// SQLite's result.
int setBusyHandler(sqlite3* db, BusyClock* clock);

// Keeps the calling thread inside the gate for a span of statements that a
// fork must not come between (a transaction): the fork handlers wait until
// no thread is inside. Busy pauses still step out, and a wait for another
// process's lock gives way to a fork.
class SqliteSpan {
 public:
  SqliteSpan();
  ~SqliteSpan();
  SqliteSpan(const SqliteSpan&) = delete;
  SqliteSpan& operator=(const SqliteSpan&) = delete;
};

// Points SQLite's unix file calls at the OS layer's table, once, before the
// first connection.
void routeSqliteFileCalls();

}  // namespace zel::store
