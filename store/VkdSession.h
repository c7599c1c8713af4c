// The store's SQLite database layer: the file's schema, its opening, checks
// and repair, and the statements that write, select and delete records under
// the busy retry rule. A VkdSession and its connection belong to the one
// thread that holds the store handle; other connections coordinate through
// SQLite's file locks. Query results are handed out as copies. Statements
// and schema are in VkdSession.cpp, the open, repair and file identity in
// VkdSessionOpen.cpp, the way into SQLite in VkdSqlite.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/VkdSqlite.h"

struct sqlite3;
struct sqlite3_stmt;

// Layer result codes (0 is success).
enum VkdResult {
  VKD_OK = 0,                 // success; also nothing to close, or already open
  VKD_NOT_OPEN = 1,           // no connection; or a failed open could not close or delete
  VKD_NO_MEMORY = 3,          // SQLite ran out of memory
  VKD_IO_OR_DAMAGED = 4,      // I/O error, damaged database, disk full, not a database
  VKD_CONSTRAINT = 6,         // constraint violation
  VKD_NOT_FOUND = 8,          // SQLITE_NOTFOUND or SQLITE_EMPTY
  VKD_INVALID_ARGUMENT = 10,  // empty or refused argument, null connection or statement
  VKD_ACCESS_DENIED = 11,     // access denied, read-only, cannot open, not authorised
  VKD_FAILED = 12,            // any other failure (SQL error, failed table count, ...)
  VKD_BUSY = 14,              // the database stayed busy through every attempt
  VKD_NO_FILE = 17,           // the file is missing and not to be created, or no folder
};

// One row of vks_data; a query fills only the fields of the columns it selected.
struct VksRecord {
  std::string domain;     // first part of the record's identity
  std::string subDomain;  // second part
  std::string key;        // third part
  std::string value;      // the stored text (hex of the encrypted value, or empty)
};

// The four columns of vks_data in the table's order: the one place their
// names are spelled, for every statement and every record field.
struct VksColumn {
  const char* name;               // the column's name in the statements
  const char* declaredType;       // its type as the table declares it
  std::string VksRecord::*field;  // the record field it fills
};
extern const VksColumn kVksColumns[4];

// True when name is one of the four column names (exact case).
[[nodiscard]] bool vkd_isColumnName(const std::string& name);

// The connection of one store handle.
struct VkdSession {
  VkdSession() = default;
  ~VkdSession();  // closes a connection that is still held
  VkdSession(const VkdSession&) = delete;
  VkdSession& operator=(const VkdSession&) = delete;

  sqlite3* db = nullptr;            // the SQLite connection; null while closed
  int lastSqliteResult = 0;         // primary SQLite result of the last failed call; 0 when none
  zel::store::BusyClock busyClock;  // the busy handler's clock of this connection
  bool schemaUnusable =
      false;          // the last open found vks_meta or vks_data missing or lacking columns
  int heldFile = -1;  // O_PATH descriptor of the file a failed open found, held so its
                      // inode is not reused before the repair compared it; -1 for none
  // Selects prepared on this connection by their text, reset after each use
  // and finalized before the close; owned.
  std::vector<std::pair<std::string, sqlite3_stmt*>> readStatements;
};

// Opens the store file at path, creating it (folders 0700, file 0600) when
// missing; a file that SQLite reports as damaged or not a database, or whose
// vks_meta or vks_data is missing or lacks columns, is deleted and created
// anew, one process at a time. Any other failure keeps the file. A link at
// path is never followed.
[[nodiscard]] VkdResult vkd_openSession(VkdSession* session, const std::string& path);
// Opens one file and reads or creates its schema; no repair.
[[nodiscard]] VkdResult vkd_initDbWithPath(VkdSession* session, const std::string& path,
                                           bool create);
// Closes the connection (busy retries); on failure it stays held.
[[nodiscard]] VkdResult vkd_closeSession(VkdSession* session);
// Finalizes the selects the session keeps prepared; the close calls it.
void vkd_finalizeReadStatements(VkdSession* session);
[[nodiscard]] bool vkd_isSessionOpen(VkdSession* session);

// Schema: created in an empty database, else its versions are read and logged.
[[nodiscard]] VkdResult vkd_createUpdateDb(VkdSession* session);
[[nodiscard]] VkdResult vkd_createVKDSchema(VkdSession* session);
[[nodiscard]] VkdResult vkd_updateVKDSchema(VkdSession* session);
[[nodiscard]] VkdResult vkd_getVkdSchemaVersion(VkdSession* session, std::string* schemaVersion,
                                                std::string* compatibilityVersion);

// Writes (or replaces) one row; the value may be empty, the rest may not.
[[nodiscard]] VkdResult vkd_setValueWithFields(VkdSession* session, const std::string& domain,
                                               const std::string& subDomain, const std::string& key,
                                               const std::string& value);
// Deletes the rows of (domain, subDomain, key); an empty key deletes every
// key of the pair. Deleting nothing is success.
[[nodiscard]] VkdResult vkd_deleteRecordsWithFields(VkdSession* session, const std::string& domain,
                                                    const std::string& subDomain,
                                                    const std::string& key);
// Appends the selected columns of the matching rows to out; empty fields do
// not restrict. Column names must be among domain, subDomain, key and value.
[[nodiscard]] VkdResult vkd_getRecordsWithFields(
    VkdSession* session, const std::vector<std::string>& columnNames, const std::string& domain,
    const std::string& subDomain, const std::string& key, std::vector<VksRecord>* out);
// Appends " WHERE col = ? AND ..." for the non-empty fields to statement and
// their texts, in order, to params. Always VKD_OK.
VkdResult vkd_createWhereClause(const std::string& domain, const std::string& subDomain,
                                const std::string& key, std::string* statement,
                                std::vector<std::string>* params);

// Transactions; the name is a label in double quotes and may not hold one.
[[nodiscard]] VkdResult vkd_beginTransaction(VkdSession* session, const std::string& name);
[[nodiscard]] VkdResult vkd_rollbackTransaction(VkdSession* session, const std::string& name);
[[nodiscard]] VkdResult vkd_endTransaction(VkdSession* session, const std::string& name);
[[nodiscard]] VkdResult vkd_executeTransactionStatement(VkdSession* session,
                                                        const std::string& prefix,
                                                        const std::string& name);

namespace zel::store {

// The runs of one transaction's statements, inside the library gate so a
// fork does not come between them. A statement that gives up its busy wait
// for a fork while the transaction holds the file lock fails as busy; then
// rolledBackForFork() rolls the transaction back, dropping the lock, steps
// out of the gate so the fork goes first, and the owner runs the transaction
// again from its begin: the fork waits for no other process, and nothing is
// lost. Belongs to the thread that holds the session.
class TransactionRound {
 public:
  // name: the transaction's label, as vkd_rollbackTransaction takes it.
  TransactionRound(VkdSession* session, const char* name);
  TransactionRound(const TransactionRound&) = delete;
  TransactionRound& operator=(const TransactionRound&) = delete;

  // True, once the transaction is rolled back and the fork has passed, when
  // a statement since the last call gave way to a fork with the file lock held.
  [[nodiscard]] bool rolledBackForFork();

 private:
  SqliteSpan span;      // the gate, held for every run
  VkdSession* session;  // the session the transaction runs on
  const char* name;     // its label
  unsigned startedAt;   // the thread's count of lock-holding give-ups at the last check
};

}  // namespace zel::store

// Runs one fixed statement (no outside text in it) under the busy retry
// rule; out, when given, receives the last column of the last row.
// outSqliteResult, when given, receives the primary SQLite result of a failure.
[[nodiscard]] VkdResult executeGeneralSQLQuery(sqlite3* db, const char* statement, std::string* out,
                                               int* outSqliteResult = nullptr);
// Runs one statement with its ? placeholders bound to params, in order, under
// the busy retry rule; rows are appended to out when it is given. Failures are
// logged with the statement's placeholders, never with the bound texts.
[[nodiscard]] VkdResult executeVksDataSQLQuery(sqlite3* db, const char* statement,
                                               const std::vector<std::string>& params,
                                               std::vector<VksRecord>* out,
                                               int* outSqliteResult = nullptr);
// The sqlite3_exec row callback of executeGeneralSQLQuery; always 0.
int sqlGeneralDataCallback(void* context, int columnCount, char** values, char** columnNames);

// The layer code of an SQLite result (extended results count as their primary).
[[nodiscard]] VkdResult vkd_mapSqliteResult(int sqliteResult);

// Makes an existing store file readable and writable by its owner only (0600).
// 0, also when there is no file; -1 on failure.
[[nodiscard]] int setFileAttributesToDefault(const std::string& path);
