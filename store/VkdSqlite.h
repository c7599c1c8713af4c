// The database layer's way into SQLite, for the layer's own files only: the
// fork gate every call into SQLite passes, the busy rule and its waits, and
// SQLite's file calls routed through the OS layer. The gate lives as long as
// the process; every function may be called from any thread.
#pragma once

#include <cstdint>

#include "base/os/ForkGate.h"

struct sqlite3;
struct VkdSession;

namespace vkd {

// The component tag of the layer's log lines.
constexpr char kTag[] = "VKS";

// Busy rule: each attempt may wait kBusyTimeoutMicros inside SQLite, then
// the layer sleeps kBusySleepMicros and tries again, kAttempts times in all.
// Both waits run on the OS layer's clock.
constexpr int kAttempts = 6;
constexpr int64_t kBusySleepMicros = 500000;
constexpr int64_t kBusyTimeoutMicros = 2000000;

// The gate every call into SQLite passes, registered with the fork locks on
// first use. SQLite keeps process-wide locks of its own (its allocator's, its
// file table's, and one per open file shared by every connection of the
// process to it) that no fork handler reaches: the fork handlers close the
// gate and wait until no thread is inside, so a child never finds one held.
zel::os::ForkGate& sqliteGate();

// sqlite3_close inside the gate; SQLite's result.
int closeConnection(sqlite3* db);

// A busy pause: outside the gate, so a fork does not wait for another
// process's lock, unless the connection (null: none yet) holds a lock of its
// own meanwhile. atCancelPoint: the caller's cancellation may act during it.
void busyPause(sqlite3* db, int64_t micros, bool atCancelPoint);

// Installs the layer's busy handler on a connection: short pauses until
// kBusyTimeoutMicros have passed since the wait began, timed in the session.
// SQLite's result.
int setBusyHandler(sqlite3* db, VkdSession* session);

// Points SQLite's unix file calls at the OS layer's table, once, before the
// first connection.
void routeSqliteFileCalls();

}  // namespace vkd
