#include "store/VkdSession.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/logging/Logger.h"
#include "base/os/ForkGate.h"
#include "base/os/ForkLocks.h"
#include "base/os/SystemCalls.h"
#include "base/platform/PlatformUtils.h"
#include "store/CancelPoint.h"

namespace {

const char kTag[] = "VKS";

// Busy rule: each attempt may wait kBusyTimeoutMicros inside SQLite, then
// the layer sleeps kBusySleepMicros and tries again, kAttempts times in all.
// Both waits run on the OS layer's clock.
const int kAttempts = 6;
const int64_t kBusySleepMicros = 500000;
const int64_t kBusyTimeoutMicros = 2000000;
// The steps of the wait inside SQLite, as SQLite's own busy time-out takes
// them; the last one repeats.
const int64_t kBusyStepsMicros[] = {1000,  2000,  5000,  10000, 15000, 20000,
                                    25000, 25000, 25000, 50000, 50000, 100000};

// The store file and its folders are private to their owner.
const mode_t kFileMode = 0600;
const mode_t kFolderMode = 0700;

const char kCreateTransactionName[] = "CREATE DB";
const char kCurrentSchemaVersion[] = "1";

// The primary key: the first three columns.
const size_t kKeyColumns = 3;

// The indexes of vks_data; the file spells the sub domain's column in lower case.
const char* const kIndexes[][2] = {
    {"vks_key_index", "key"},
    {"vks_domain_index", "domain"},
    {"vks_subdomain_index", "subdomain"},
};

Logger* logger() { return Logger::getInstance(); }

// The gate every call into SQLite passes. SQLite keeps process-wide locks of
// its own (its allocator's, its file table's, and one per open file shared by
// every connection of the process to it) that no fork handler reaches: the
// fork handlers close the gate and wait until no thread is inside, so a
// child never finds one of them held. Never destroyed.
zel::os::ForkGate& sqliteGate() {
  static zel::os::ForkGate* gate = [] {
    zel::os::ForkGate* made = new zel::os::ForkGate;
    zel::os::registerForkLock(zel::os::LockRank::kSqliteGate, *made);
    return made;
  }();
  return *gate;
}

void sleepAtCancelPointFor(void* micros) { sleepAtCancelPoint(*static_cast<int64_t*>(micros)); }
void sleepFor(void* micros) { zel::os::sleepMicros(*static_cast<int64_t*>(micros)); }

int closeConnection(sqlite3* db) {
  zel::os::InsideForkGate inside(sqliteGate());
  return sqlite3_close(db);
}

// True when the connection holds a lock on its file (a transaction is under
// way). SQLite keeps one record per file of what every connection of the
// process holds, and a child gets a copy of it without the locks: a record
// copied while a lock was held would refuse the child's own connections.
bool holdsFileLock(sqlite3* db) {
  if (db == nullptr) return false;
  zel::os::InsideForkGate inside(sqliteGate());
  return sqlite3_txn_state(db, nullptr) != SQLITE_TXN_NONE;
}

// A busy pause: outside the gate, so a fork does not wait for another
// process's lock, unless the connection (null: none yet) holds a lock of its
// own meanwhile.
void busyPause(sqlite3* db, int64_t micros, bool atCancelPoint) {
  void (*sleep)(void*) = atCancelPoint ? sleepAtCancelPointFor : sleepFor;
  if (holdsFileLock(db)) {
    zel::os::InsideForkGate inside(sqliteGate());
    sleep(&micros);
    return;
  }
  sqliteGate().pauseOutside(sleep, &micros);
}

// "a, b, c" of the first count column names.
std::string columnList(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list.append(i > 0 ? ", " : "").append(kVksColumns[i].name);
  return list;
}

std::string createDataTableStatement() {
  std::string statement = "CREATE TABLE IF NOT EXISTS vks_data (";
  for (const VksColumn& column : kVksColumns)
    statement.append(" ").append(column.name).append(" ").append(column.declaredType).append(",");
  return statement + " PRIMARY KEY (" + columnList(kKeyColumns) + ") );";
}

std::string insertStatement() {
  return "INSERT OR REPLACE INTO vks_data (" + columnList(4) + ") VALUES (?, ?, ?, ?)";
}

// A file SQLite reports as damaged or as no database at all; the only
// failures for which the store file is given up and created anew.
bool isDamagedResult(int sqliteResult) {
  return sqliteResult == SQLITE_CORRUPT || sqliteResult == SQLITE_NOTADB;
}

// Finalizes a prepared statement when it goes out of scope.
class StatementGuard {
 public:
  StatementGuard() = default;
  ~StatementGuard() {
    zel::os::InsideForkGate inside(sqliteGate());
    sqlite3_finalize(statement);
  }
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

  sqlite3_stmt* statement = nullptr;  // owned; finalized with the guard
};

// Fills a record from the current row of a select; false when no column
// named as a record field had a value. A row whose first column is NULL is
// skipped whole, with a warning.
bool readRecord(sqlite3_stmt* statement, VksRecord& record) {
  bool any = false;
  const int columns = sqlite3_column_count(statement);
  if (columns == 0 || sqlite3_column_type(statement, 0) == SQLITE_NULL) {
    logger()->logWarn(kTag, "Invalid arguments to sqlVksDataCallback");
    return false;
  }
  for (int i = 0; i < columns; ++i) {
    if (sqlite3_column_type(statement, i) == SQLITE_NULL) continue;
    const std::string name = sqlite3_column_name(statement, i);
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    const std::string value(text != nullptr ? text : "",
                            static_cast<size_t>(sqlite3_column_bytes(statement, i)));
    for (const VksColumn& column : kVksColumns) {
      if (name != column.name) continue;
      record.*column.field = value;
      any = true;
    }
  }
  return any;
}

// One attempt of a prepared statement: bind, step to the end, collect rows.
int runPreparedOnce(sqlite3* db, const char* statementText, const std::vector<std::string>& params,
                    StatementGuard& guard, std::vector<VksRecord>* out) {
  if (guard.statement == nullptr) {
    int rc = sqlite3_prepare_v2(db, statementText, -1, &guard.statement, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  sqlite3_reset(guard.statement);
  for (size_t i = 0; i < params.size(); ++i) {
    // An empty text binds as '' (never NULL): data() is never null.
    int rc = sqlite3_bind_text(guard.statement, static_cast<int>(i + 1), params[i].data(),
                               static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return rc;
  }
  for (;;) {
    int rc = sqlite3_step(guard.statement);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    if (out == nullptr) continue;
    VksRecord record;
    if (readRecord(guard.statement, record)) out->push_back(record);
  }
}

// Runs attempts of a statement under the busy rule: a busy result is followed
// by a sleep and another attempt, kAttempts in all. A failure is logged with
// the statement as written (placeholders, never bound values).
template <class Attempt>
int withBusyRetries(sqlite3* db, const char* runner, const char* statement, int* outSqliteResult,
                    Attempt attempt) {
  int rc = SQLITE_OK;
  std::string message;
  for (int i = 0; i < kAttempts; ++i) {
    {
      zel::os::InsideForkGate inside(sqliteGate());
      rc = attempt();
      if (rc != SQLITE_OK) message = sqlite3_errmsg(db);
    }
    if (rc == SQLITE_OK) return VKD_OK;
    if ((rc & 0xFF) != SQLITE_BUSY) break;
    busyPause(db, kBusySleepMicros, true);
  }
  logger()->logWarn(kTag, "Error could not %s. error :%d errorMsg: %s", runner, rc,
                    message.c_str());
  logger()->logWarn(kTag, "Sql Query Failed %s.", statement);
  if (outSqliteResult != nullptr) *outSqliteResult = rc & 0xFF;
  return vkd_mapSqliteResult(rc);
}

// Deletes the store file and whatever journal SQLite left beside it, so a
// stale journal is never applied to the new file: a journal that cannot be
// deleted keeps the store file too.
bool deleteStoreFiles(const std::string& path) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    if (!utilDeleteFileIfExitsAtPath(path + suffix)) return false;
  }
  return utilDeleteFileIfExitsAtPath(path);
}

// Creates the store file empty with its final mode before SQLite opens it,
// so it is never readable by others, not even for a moment.
void createPrivateFile(const std::string& path) {
  int fd = zel::os::systemCalls().open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd >= 0) close(fd);
}

// Reads the leading decimal digits of a text; none gives 0.
long leadingNumber(const std::string& text) {
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The write probe: proves what writing and removing a dummy record would (the
// file can be written, and so can its folder, where the journal goes) without
// writing anything, so opening a store commits nothing.
int probeWritable(VkdSession* session, const std::string& path) {
  NativeString folder = path;
  if (!utilDeleteLastPathComponent(folder)) return VKD_FAILED;
  if (folder.empty()) folder = ".";
  bool readOnly = false;
  {
    zel::os::InsideForkGate inside(sqliteGate());
    readOnly = sqlite3_db_readonly(session->db, "main") != 0;
  }
  if (readOnly || zel::os::systemCalls().access(folder.c_str(), W_OK | X_OK) != 0) {
    logger()->logWarn(kTag, "VKS db file or its folder is not writable");
    session->lastSqliteResult = SQLITE_READONLY;
    return VKD_ACCESS_DENIED;
  }
  return VKD_OK;
}

// Which file a path names, from lstat: its device and inode.
struct FileIdentity {
  dev_t device = 0;    // the file system
  ino_t inode = 0;     // the file on it
  bool known = false;  // something was at the path
};

FileIdentity identityOf(int statResult, const struct stat& info) {
  FileIdentity identity;
  if (statResult != 0) return identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.known = true;
  return identity;
}

FileIdentity identityAt(const std::string& path) {
  struct stat info {};
  return identityOf(zel::os::systemCalls().lstat(path.c_str(), &info), info);
}

// The store file's own descriptors are O_PATH ones: they read no data, and
// closing them never drops the POSIX locks that SQLite connections of this
// process hold on the same file, as closing any other descriptor would.
int openPathOnly(const std::string& path) {
  return zel::os::systemCalls().open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
}

// Lets go of the file the last open held for its repair.
void releaseHeldFile(VkdSession* session) {
  if (session->heldFile >= 0) close(session->heldFile);
  session->heldFile = -1;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// A link at the store's path is never followed, dangling or not: a file
// created or changed through it would lie outside the user's store folder.
bool refuseLink(VkdSession* session, const std::string& path) {
  struct stat info {};
  if (zel::os::systemCalls().lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
    return false;
  logger()->logWarn(kTag, "VKS db path is a symbolic link, it is not opened");
  session->lastSqliteResult = SQLITE_CANTOPEN;
  return true;
}

// The path SQLite opens: the store's folder with its links resolved, then the
// file's own name, so that SQLite's refusal of links meets only the file.
bool resolvedStorePath(const std::string& path, const NativeString& folder, std::string& out) {
  if (folder.empty()) {
    out = path;
    return true;
  }
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return false;
  out = std::string(real) + path.substr(folder.size());
  std::free(real);
  return true;
}

// How long an open or a repair waits for the store lock: as long as the
// busy rule waits for the database, in short steps.
const int64_t kStoreLockWaitMicros = kAttempts * (kBusyTimeoutMicros + kBusySleepMicros);
const int64_t kStoreLockStepMicros = 10000;

// An flock on a lock file beside the store for one scope. Every open holds
// it shared until it knows whether the file is usable, and a repair holds it
// exclusive, so no process has the store file open while a repair deletes
// it: a connection to a deleted store file would take the journal of the
// new file at the same path for its own, roll it back into the deleted file
// and remove it under the new file's writer. The wait is bounded, since a
// child forked while the lock was held holds it until it ends or execs. The
// lock file stays: a removed one would let two processes hold two different locks.
class StoreFileLock {
 public:
  enum State {
    kHeld,         // the lock is held
    kUnavailable,  // no lock file (no folder yet, or one that cannot be written)
    kTimedOut,     // another holder kept it through the whole wait
  };

  // operation: LOCK_SH or LOCK_EX.
  StoreFileLock(const std::string& storePath, int operation) {
    fd = zel::os::systemCalls().open((storePath + ".lock").c_str(),
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return;
    const int64_t start = zel::os::nowMicros();
    for (;;) {
      if (flock(fd, operation | LOCK_NB) == 0) {
        state = kHeld;
        return;
      }
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EWOULDBLOCK && zel::os::nowMicros() - start >= kStoreLockWaitMicros)
        state = kTimedOut;
      if (error != EWOULDBLOCK || state == kTimedOut) break;
      busyPause(nullptr, kStoreLockStepMicros, true);
    }
    release();
  }
  ~StoreFileLock() { release(); }
  StoreFileLock(const StoreFileLock&) = delete;
  StoreFileLock& operator=(const StoreFileLock&) = delete;

  State result() const { return state; }

  // Lets go of the lock before the scope ends.
  void release() {
    if (fd >= 0) close(fd);  // closing releases the lock
    fd = -1;
  }

 private:
  int fd = -1;                 // the open lock file, locked; -1 when not held
  State state = kUnavailable;  // how the lock was taken
};

// After a failed open: a file that SQLite reports as damaged, or whose schema
// is unusable, is given up and made anew; every other failure (busy, full
// disk, I/O error, access) keeps it. The repair holds the store lock exclusive
// and deletes the file only while the path still names the file found
// damaged. When another process's repair replaced the file under this open
// (which then meets the damage or an I/O error), the new file is opened.
int recoverFromFailedOpen(VkdSession* session, const std::string& path, int code) {
  const bool damaged = session->schemaUnusable || isDamagedResult(session->lastSqliteResult);
  // The file the open read, still held, so no new file can take its inode.
  struct stat heldInfo {};
  const FileIdentity opened =
      session->heldFile >= 0
          ? identityOf(zel::os::systemCalls().fstat(session->heldFile, &heldInfo), heldInfo)
          : FileIdentity();
  if (!damaged && !(opened.known && !sameFile(opened, identityAt(path)))) {
    releaseHeldFile(session);
    return session->lastSqliteResult == SQLITE_BUSY ? VKD_BUSY : code;
  }
  StoreFileLock lock(path, LOCK_EX);
  if (lock.result() != StoreFileLock::kHeld) {
    logger()->logWarn(kTag, "Failed in locking vks db for its repair");
    releaseHeldFile(session);
    return code;
  }
  const FileIdentity now = identityAt(path);
  releaseHeldFile(session);
  if (!now.known) return vkd_initDbWithPath(session, path, true);
  if (!sameFile(now, opened)) return vkd_initDbWithPath(session, path, false);
  if (!damaged || !deleteStoreFiles(path)) return code;
  logger()->logInfo(kTag,
                    "Deleted vks.db file with incorrect permissions now recreating one with "
                    "default permissions");
  return vkd_initDbWithPath(session, path, true);
}

// The schema check of an existing store: the statements the store runs on
// vks_meta and vks_data are prepared, never run, so the open writes nothing.
// A table or column they name that is missing makes the schema unusable.
int checkSchemaUsable(VkdSession* session) {
  const std::string statements[] = {"SELECT value FROM vks_meta WHERE key = ?", insertStatement()};
  zel::os::InsideForkGate inside(sqliteGate());
  for (const std::string& statement : statements) {
    StatementGuard guard;
    const int rc =
        sqlite3_prepare_v2(session->db, statement.c_str(), -1, &guard.statement, nullptr);
    if (rc == SQLITE_OK) continue;
    session->lastSqliteResult = rc & 0xFF;
    if ((rc & 0xFF) != SQLITE_ERROR) return vkd_mapSqliteResult(rc);
    logger()->logWarn(kTag, "VKS db schema is not usable: %s", sqlite3_errmsg(session->db));
    session->schemaUnusable = true;
    return VKD_FAILED;
  }
  return VKD_OK;
}

// SQLite's busy handler: short sleeps on the OS layer's clock until
// kBusyTimeoutMicros have passed since the wait began (count 0).
int waitWhileBusy(void* context, int count) {
  VkdSession* session = static_cast<VkdSession*>(context);
  const int64_t now = zel::os::nowMicros();
  if (count == 0) session->busySince = now;
  const int64_t left = kBusyTimeoutMicros - (now - session->busySince);
  if (left <= 0) return 0;
  const size_t steps = sizeof(kBusyStepsMicros) / sizeof(kBusyStepsMicros[0]);
  const int64_t step = kBusyStepsMicros[std::min(static_cast<size_t>(count), steps - 1)];
  busyPause(session->db, std::min(left, step), false);
  return 1;
}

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

// Points SQLite's unix file system calls at the OS layer, once, before the
// first connection. That table is process-wide in SQLite; with the real calls
// in force every user of SQLite in the process sees the same calls as before.
void routeSqliteFileCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    zel::os::InsideForkGate inside(sqliteGate());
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

}  // namespace

const VksColumn kVksColumns[4] = {
    {"domain", "varchar(25)", &VksRecord::domain},
    {"subDomain", "varchar(25)", &VksRecord::subDomain},
    {"key", "varchar(100)", &VksRecord::key},
    {"value", "TEXT", &VksRecord::value},
};

bool vkd_isColumnName(const std::string& name) {
  for (const VksColumn& column : kVksColumns) {
    if (name == column.name) return true;
  }
  return false;
}

VkdSession::~VkdSession() {
  releaseHeldFile(this);
  if (db == nullptr) return;
  if (vkd_closeSession(this) != VKD_OK) {
    // Statements are never left open, so this only defers the close.
    zel::os::InsideForkGate inside(sqliteGate());
    sqlite3_close_v2(db);
  }
  db = nullptr;
}

int vkd_mapSqliteResult(int sqliteResult) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return VKD_OK;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return VKD_ACCESS_DENIED;
    case SQLITE_BUSY:
      return VKD_BUSY;
    case SQLITE_NOMEM:
      return VKD_NO_MEMORY;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
      return VKD_IO_OR_DAMAGED;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return VKD_NOT_FOUND;
    case SQLITE_CONSTRAINT:
      return VKD_CONSTRAINT;
    default:
      return VKD_FAILED;
  }
}

int sqlGeneralDataCallback(void* context, int columnCount, char** values, char** /*columnNames*/) {
  if (context == nullptr || columnCount <= 0 || values == nullptr) return 0;
  std::string* out = static_cast<std::string*>(context);
  for (int i = 0; i < columnCount; ++i) *out = values[i] != nullptr ? values[i] : "";
  return 0;
}

int executeGeneralSQLQuery(sqlite3* db, const char* statement, std::string* out,
                           int* outSqliteResult) {
  if (db == nullptr || statement == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments to executeGeneralSQLQuery");
    return VKD_INVALID_ARGUMENT;
  }
  const std::string before = out != nullptr ? *out : std::string();
  return withBusyRetries(db, "executeGeneralSQLQuery", statement, outSqliteResult, [&] {
    if (out != nullptr) *out = before;  // rows of a busy attempt do not count
    return sqlite3_exec(db, statement, sqlGeneralDataCallback, out, nullptr);
  });
}

int executeVksDataSQLQuery(sqlite3* db, const char* statement,
                           const std::vector<std::string>& params, std::vector<VksRecord>* out,
                           int* outSqliteResult) {
  if (db == nullptr || statement == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments to executeVksDataSQLQuery");
    return VKD_INVALID_ARGUMENT;
  }
  const size_t rowsBefore = out != nullptr ? out->size() : 0;
  StatementGuard guard;
  return withBusyRetries(db, "executeVksDataSQLQuery", statement, outSqliteResult, [&] {
    if (out != nullptr) out->resize(rowsBefore);  // rows of a failed attempt do not count
    return runPreparedOnce(db, statement, params, guard, out);
  });
}

int setFileAttributesToDefault(const std::string& path) {
  if (path.empty()) {
    logger()->logInfo(kTag, "Invalid arguments to setFileAttributesToDefault");
    return -1;
  }
  // The mode changes on the file found here, never through a link: the
  // descriptor names the file itself, and the chmod reaches it through it.
  const int fd = openPathOnly(path);
  struct stat info {};
  if (fd < 0 || zel::os::systemCalls().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    logger()->logInfo(kTag, "File Path :%s does not exist", path.c_str());
    return 0;
  }
  // A chmod that changes nothing would still write the inode.
  int result = 0;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if ((info.st_mode & 07777) != kFileMode &&
      zel::os::systemCalls().chmod(self.c_str(), kFileMode) != 0) {
    logger()->logInfo(kTag, "Failed to set default attributes for File :%s error:%d ", path.c_str(),
                      errno);
    result = -1;
  }
  close(fd);
  return result;
}

VkdSqliteSpan::VkdSqliteSpan() NO_THREAD_SAFETY_ANALYSIS { sqliteGate().enter(); }

VkdSqliteSpan::~VkdSqliteSpan() NO_THREAD_SAFETY_ANALYSIS { sqliteGate().leave(); }

bool vkd_isSessionOpen(VkdSession* session) { return session != nullptr && session->db != nullptr; }

int vkd_openSession(VkdSession* session, const std::string& path) {
  if (session == nullptr) return VKD_INVALID_ARGUMENT;
  if (session->db != nullptr) {
    logger()->logInfo(kTag, "VKS db session is already initialized in vkd_openSession");
    return VKD_OK;
  }
  NativeString nativePath;
  if (!utilConvertStringToNativeString(path, nativePath)) {
    logger()->logInfo(kTag, "Failed in converting vks db path from string to wide");
    return VKD_FAILED;
  }
  if (refuseLink(session, path)) return VKD_ACCESS_DENIED;
  // Without a lock file (no folder yet, or one that cannot be written) the
  // open goes on unlocked: there is no store file for a repair to delete.
  // A lock held through the whole wait counts as a busy database.
  StoreFileLock openLock(path, LOCK_SH);
  if (openLock.result() == StoreFileLock::kTimedOut) {
    logger()->logWarn(kTag, "VKS db stayed locked for its repair, it is not opened");
    session->lastSqliteResult = SQLITE_BUSY;
    return VKD_BUSY;
  }
  int code;
  if (utilFileExistsAtPath(nativePath)) {
    // A mode that cannot be tightened is logged there; the open decides.
    static_cast<void>(setFileAttributesToDefault(path));
    code = vkd_initDbWithPath(session, path, false);
    // Another process's repair removes the file just before it makes it anew:
    // a file gone between the two looks is opened as a missing store is.
    if (code != VKD_OK && !utilFileExistsAtPath(nativePath))
      code = vkd_initDbWithPath(session, path, true);
  } else {
    code = vkd_initDbWithPath(session, path, true);
  }
  // The file is known usable or closed again: the repair may take the lock.
  openLock.release();
  if (code != VKD_OK) return recoverFromFailedOpen(session, path, code);

  code = probeWritable(session, path);
  if (code == VKD_OK) return VKD_OK;
  if (closeConnection(session->db) != SQLITE_OK) return VKD_NOT_OPEN;
  session->db = nullptr;
  return recoverFromFailedOpen(session, path, code);
}

int vkd_initDbWithPath(VkdSession* session, const std::string& path, bool create) {
  if (session == nullptr || path.empty()) return VKD_INVALID_ARGUMENT;
  session->lastSqliteResult = 0;
  session->schemaUnusable = false;
  releaseHeldFile(session);
  NativeString nativePath;
  if (!utilConvertStringToNativeString(path, nativePath)) {
    logger()->logWarn(kTag, "Failed while converting dbPath from string to NativeString");
    return VKD_FAILED;
  }
  if (refuseLink(session, nativePath)) return VKD_ACCESS_DENIED;
  const bool exists = utilFileExistsAtPath(nativePath);
  if (!exists && !create) {
    logger()->logWarn(kTag, "database is not present at path:%s", path.c_str());
    return VKD_NO_FILE;
  }
  NativeString folder = nativePath;
  if (!utilDeleteLastPathComponent(folder)) {
    logger()->logError(kTag, "Failed in removing db name from its path");
    return VKD_NO_FILE;
  }
  if (!exists && !folder.empty() &&
      !utilCreateDirectoryRecursive(folder.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                                    kFolderMode)) {
    logger()->logError(kTag, "Failed in directory creation at path");
    return VKD_NO_FILE;
  }
  std::string openPath;
  if (!resolvedStorePath(nativePath, folder, openPath)) {
    logger()->logError(kTag, "Failed in directory creation at path");
    return VKD_NO_FILE;
  }
  if (!exists) createPrivateFile(openPath);

  routeSqliteFileCalls();
  // The file about to be opened, held until the open has succeeded, so that a
  // repair can tell it from a file another process made anew.
  session->heldFile = openPathOnly(openPath);
  struct stat heldInfo {};
  const FileIdentity before =
      session->heldFile >= 0
          ? identityOf(zel::os::systemCalls().fstat(session->heldFile, &heldInfo), heldInfo)
          : FileIdentity();
  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  std::string message;
  {
    zel::os::InsideForkGate inside(sqliteGate());
    rc = sqlite3_open_v2(
        openPath.c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    if (rc != SQLITE_OK) {
      message = sqlite3_errmsg(db);
      sqlite3_close(db);  // a handle is made even when the open fails
    }
  }
  if (rc != SQLITE_OK) {
    logger()->logWarn(kTag, "Failed in opening vks database error:%d  errorMsg:%s", rc,
                      message.c_str());
    session->lastSqliteResult = rc & 0xFF;
    return vkd_mapSqliteResult(rc);
  }
  session->db = db;
  // SQLite opened the held file only when the path named it before and after.
  if (!sameFile(before, identityAt(openPath))) releaseHeldFile(session);
  int handlerSet = SQLITE_OK;
  {
    zel::os::InsideForkGate inside(sqliteGate());
    handlerSet = sqlite3_busy_handler(db, waitWhileBusy, session);
  }
  if (handlerSet != SQLITE_OK) {
    logger()->logWarn(kTag, "Failed in setting timeout for the database");
  }
  int code = vkd_createUpdateDb(session);
  if (code != VKD_OK) {
    if (closeConnection(db) != SQLITE_OK) {
      logger()->logWarn(kTag, "Failed in closing sqlite db in vkd_initDbWithPath");
    } else {
      session->db = nullptr;
    }
    return code;
  }
  releaseHeldFile(session);
  return VKD_OK;
}

int vkd_closeSession(VkdSession* session) {
  if (session == nullptr || session->db == nullptr) return VKD_OK;
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    rc = closeConnection(session->db);
    if (rc == SQLITE_OK) {
      session->db = nullptr;
      return VKD_OK;
    }
    if ((rc & 0xFF) != SQLITE_BUSY) break;
    busyPause(session->db, kBusySleepMicros, true);
  }
  logger()->logWarn(kTag, "Failed to close vks database");
  return vkd_mapSqliteResult(rc);
}

namespace {

// Ends the transaction of the open's reads. It wrote nothing, so there is
// nothing to undo; a failure shows in the connection's next statement.
void endReadTransaction(VkdSession* session) {
  static_cast<void>(executeGeneralSQLQuery(session->db, "ROLLBACK", nullptr));
}

}  // namespace

int vkd_createUpdateDb(VkdSession* session) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_createUpdateDb");
    return VKD_NOT_OPEN;
  }
  // The open's reads and a new file's schema as one span: a fork does not
  // come between their statements, only into a busy pause.
  VkdSqliteSpan span;
  // The table count and the version check read under one shared lock
  // instead of taking it once per statement.
  int code = executeGeneralSQLQuery(session->db, "BEGIN", nullptr, &session->lastSqliteResult);
  if (code != VKD_OK) return VKD_FAILED;
  std::string count;
  if (executeGeneralSQLQuery(session->db, "select count(*) from sqlite_master", &count,
                             &session->lastSqliteResult) != VKD_OK) {
    logger()->logWarn(kTag, "Failed in fetching table count of vks database");
    endReadTransaction(session);
    return VKD_FAILED;
  }
  const bool empty = count == "0";
  if (!empty) code = checkSchemaUsable(session);
  if (!empty && code == VKD_OK) code = vkd_updateVKDSchema(session);
  endReadTransaction(session);
  if (empty) return vkd_createVKDSchema(session);
  return code;
}

namespace {

std::string indexStatement(size_t index) {
  return std::string("CREATE INDEX IF NOT EXISTS ") + kIndexes[index][0] + " ON vks_data ( " +
         kIndexes[index][1] + " )";
}

}  // namespace

int vkd_createVKDSchema(VkdSession* session) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_createVKDSchema");
    return VKD_NOT_OPEN;
  }
  const std::string quotedName = std::string("\"") + kCreateTransactionName + "\"";
  const std::string begin = "BEGIN TRANSACTION " + quotedName;
  const std::string end = "END TRANSACTION " + quotedName;
  const std::string rollback = "ROLLBACK TRANSACTION " + quotedName;
  struct Step {
    std::string statement;  // a fixed statement
    const char* failure;    // its WARN line, or null
  };
  const Step steps[] = {
      {begin, "Failed in begin db create transaction"},
      {createDataTableStatement(), "Failed in create vks_data table creation"},
      {"CREATE TABLE IF NOT EXISTS vks_meta ( key varchar(25), value TEXT, constraint pk PRIMARY "
       "KEY (key) )",
       "Failed in create vks_meta table creation"},
      {indexStatement(0), "Failed in create vks_data index on key"},
      {indexStatement(1), "Failed in create vks_data index on domain"},
      {indexStatement(2), "Failed in create vks_data index on sub domain"},
      {std::string("INSERT OR REPLACE INTO vks_meta (key,value) VALUES ('schema_version','") +
           kCurrentSchemaVersion + "')",
       nullptr},
      {std::string("INSERT OR REPLACE INTO vks_meta (key,value) VALUES "
                   "('schema_compatibility_version','") +
           kCurrentSchemaVersion + "')",
       nullptr},
      {end, "Failed in end vks db creation"},
  };
  for (const Step& step : steps) {
    int code = executeGeneralSQLQuery(session->db, step.statement.c_str(), nullptr,
                                      &session->lastSqliteResult);
    if (code == VKD_OK) continue;
    if (step.failure != nullptr) logger()->logWarn(kTag, "%s", step.failure);
    // A failed commit leaves the transaction open; it is rolled back too, so
    // the connection is never left inside it. The step's failure is the
    // result: a failed rollback too ends with the caller closing the connection.
    static_cast<void>(executeGeneralSQLQuery(session->db, rollback.c_str(), nullptr));
    return code;
  }
  return VKD_OK;
}

int vkd_getVkdSchemaVersion(VkdSession* session, std::string* schemaVersion,
                            std::string* compatibilityVersion) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_getVkdSchemaVersion");
    return VKD_NOT_OPEN;
  }
  int code =
      executeGeneralSQLQuery(session->db, "SELECT value FROM vks_meta WHERE key='schema_version'",
                             schemaVersion, &session->lastSqliteResult);
  if (code != VKD_OK) return code;
  return executeGeneralSQLQuery(
      session->db, "SELECT value FROM vks_meta WHERE key='schema_compatibility_version'",
      compatibilityVersion, &session->lastSqliteResult);
}

int vkd_updateVKDSchema(VkdSession* session) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_updateVKDSchema");
    return VKD_NOT_OPEN;
  }
  std::string schemaVersion;
  std::string compatibilityVersion;
  int code = vkd_getVkdSchemaVersion(session, &schemaVersion, &compatibilityVersion);
  if (code != VKD_OK) {
    logger()->logWarn(kTag, "Failed in retreiving the current db version");
    return code;
  }
  if (leadingNumber(schemaVersion) >= 1 && leadingNumber(compatibilityVersion) >= 1) {
    logger()->logInfo(kTag,
                      "Schema version and schema compatibility version are same or greater than "
                      "current\n");
  } else {
    logger()->logInfo(kTag,
                      "Db version is less than the version expected by library, functionality "
                      "not implemented yet");
  }
  return VKD_OK;
}

int vkd_setValueWithFields(VkdSession* session, const std::string& domain,
                           const std::string& subDomain, const std::string& key,
                           const std::string& value) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_setValueWithFields");
    return VKD_NOT_OPEN;
  }
  if (domain.empty() || subDomain.empty() || key.empty()) {
    logger()->logWarn(kTag, "Invalid arguments to vkd_setValueWithFields");
    return VKD_INVALID_ARGUMENT;
  }
  return executeVksDataSQLQuery(session->db, insertStatement().c_str(),
                                {domain, subDomain, key, value}, nullptr,
                                &session->lastSqliteResult);
}

int vkd_deleteRecordsWithFields(VkdSession* session, const std::string& domain,
                                const std::string& subDomain, const std::string& key) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_deleteRecordsWithFields");
    return VKD_NOT_OPEN;
  }
  if (domain.empty() || subDomain.empty()) {
    logger()->logWarn(kTag, "Invalid arguments to vkd_deleteRecordsWithFields");
    return VKD_INVALID_ARGUMENT;
  }
  // An empty key adds no condition: every key of the pair goes.
  std::string statement = "DELETE FROM vks_data";
  std::vector<std::string> params;
  if (vkd_createWhereClause(domain, subDomain, key, &statement, &params) != VKD_OK)
    return VKD_FAILED;
  return executeVksDataSQLQuery(session->db, statement.c_str(), params, nullptr,
                                &session->lastSqliteResult);
}

int vkd_createWhereClause(const std::string& domain, const std::string& subDomain,
                          const std::string& key, std::string* statement,
                          std::vector<std::string>* params) {
  if (domain.empty() && subDomain.empty() && key.empty()) {
    logger()->logDebug(kTag,
                       "since all where clauses are empty, not required to create where clause");
    return VKD_OK;
  }
  const std::string* const texts[kKeyColumns] = {&domain, &subDomain, &key};
  const char* joiner = " WHERE ";
  for (size_t i = 0; i < kKeyColumns; ++i) {
    if (texts[i]->empty()) continue;
    statement->append(joiner).append(kVksColumns[i].name).append(" = ?");
    params->push_back(*texts[i]);
    joiner = " AND ";
  }
  return VKD_OK;
}

int vkd_getRecordsWithFields(VkdSession* session, const std::vector<std::string>& columnNames,
                             const std::string& domain, const std::string& subDomain,
                             const std::string& key, std::vector<VksRecord>* out) {
  if (columnNames.empty() || out == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments to vkd_getRecordsWithFields");
    return VKD_INVALID_ARGUMENT;
  }
  std::string statement = "SELECT ";
  for (size_t i = 0; i < columnNames.size(); ++i) {
    // Only the fixed column names reach the statement text.
    if (!vkd_isColumnName(columnNames[i])) {
      logger()->logWarn(kTag, "Invalid arguments to vkd_getRecordsWithFields");
      return VKD_INVALID_ARGUMENT;
    }
    if (i > 0) statement += ", ";
    statement += columnNames[i];
  }
  statement += " FROM vks_data";
  std::vector<std::string> params;
  if (vkd_createWhereClause(domain, subDomain, key, &statement, &params) != VKD_OK)
    return VKD_FAILED;
  sqlite3* db = session != nullptr ? session->db : nullptr;
  int* lastResult = session != nullptr ? &session->lastSqliteResult : nullptr;
  return executeVksDataSQLQuery(db, statement.c_str(), params, out, lastResult);
}

int vkd_executeTransactionStatement(VkdSession* session, const std::string& prefix,
                                    const std::string& name) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_beginTransaction");
    return VKD_NOT_OPEN;
  }
  if (name.empty() || prefix.empty() || name.find('"') != std::string::npos) {
    logger()->logWarn(kTag, "Invalid arguments to vkd begin transaction");
    return VKD_INVALID_ARGUMENT;
  }
  const std::string statement = prefix + "\"" + name + "\"";
  return executeGeneralSQLQuery(session->db, statement.c_str(), nullptr,
                                &session->lastSqliteResult);
}

int vkd_beginTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "BEGIN TRANSACTION ", name);
}

int vkd_rollbackTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "ROLLBACK TRANSACTION ", name);
}

int vkd_endTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "END TRANSACTION ", name);
}
