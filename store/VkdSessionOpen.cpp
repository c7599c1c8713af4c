// Opening, repairing and closing a VkdSession's connection: the store file
// is made private before SQLite sees it, links are refused, a file that
// SQLite reports as damaged or whose schema is unusable is made anew one
// process at a time, and the file an open found is told from one another
// process's repair made meanwhile by its device and inode.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "base/os/SystemCalls.h"
#include "base/platform/PlatformUtils.h"
#include "store/VkdSession.h"
#include "store/VkdSqlite.h"

using zel::os::libraryGate;
using zel::store::busyPause;
using zel::store::closeConnection;
using zel::store::kAttempts;
using zel::store::kBusySleepMicros;
using zel::store::kBusyTimeoutMicros;
using zel::store::kTag;
using zel::store::routeSqliteFileCalls;
using zel::store::setBusyHandler;

namespace {

// The store file and its folders are private to their owner.
const mode_t kFileMode = 0600;
const mode_t kFolderMode = 0700;

Logger* logger() { return Logger::getInstance(); }

// A file SQLite reports as damaged or as no database at all; the only
// failures for which the store file is given up and created anew.
bool isDamagedResult(int sqliteResult) {
  return sqliteResult == SQLITE_CORRUPT || sqliteResult == SQLITE_NOTADB;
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

// The write probe: proves what writing and removing a dummy record would (the
// file can be written, and so can its folder, where the journal goes) without
// writing anything, so opening a store commits nothing.
VkdResult probeWritable(VkdSession* session, const std::string& path) {
  NativeString folder = path;
  if (!utilDeleteLastPathComponent(folder)) return VKD_FAILED;
  if (folder.empty()) folder = ".";
  bool readOnly = false;
  {
    zel::os::InsideForkGate inside(libraryGate());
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
// and remove it under the new file's writer. The lock belongs to the open
// file, which a forked child shares: the child closes its copy, so only this
// thread's release ends it. The wait is bounded all the same. The lock file
// stays: a removed one would let two processes hold two different locks.
class StoreFileLock {
 public:
  enum State {
    kHeld,         // the lock is held
    kUnavailable,  // no lock file (no folder yet, or one that cannot be written)
    kTimedOut,     // another holder kept it through the whole wait
  };

  // operation: LOCK_SH or LOCK_EX.
  StoreFileLock(const std::string& storePath, int operation) {
    const std::string lockPath = storePath + ".lock";
    fd = zel::os::openParentOnly([&lockPath] {
      return zel::os::systemCalls().open(lockPath.c_str(),
                                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    });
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
    zel::os::closeParentOnly(fd);  // closing releases the lock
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
VkdResult recoverFromFailedOpen(VkdSession* session, const std::string& path, VkdResult code) {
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

// Opens a connection to the file at openPath, holding the file found there
// until the open has succeeded, and reads or creates its schema.
VkdResult connectToFile(VkdSession* session, const std::string& openPath) {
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
    zel::os::InsideForkGate inside(libraryGate());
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
  if (setBusyHandler(db, &session->busyClock) != SQLITE_OK) {
    logger()->logWarn(kTag, "Failed in setting timeout for the database");
  }
  const VkdResult code = vkd_createUpdateDb(session);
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

}  // namespace

VkdSession::~VkdSession() {
  releaseHeldFile(this);
  if (db == nullptr) return;
  if (vkd_closeSession(this) != VKD_OK) {
    // Statements are never left open, so this only defers the close.
    zel::os::InsideForkGate inside(libraryGate());
    sqlite3_close_v2(db);
  }
  db = nullptr;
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

VkdResult vkd_openSession(VkdSession* session, const std::string& path) {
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
  VkdResult code;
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

VkdResult vkd_initDbWithPath(VkdSession* session, const std::string& path, bool create) {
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

  return connectToFile(session, openPath);
}

VkdResult vkd_closeSession(VkdSession* session) {
  if (session == nullptr || session->db == nullptr) return VKD_OK;
  // A kept statement would keep the connection open.
  vkd_finalizeReadStatements(session);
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
