#include "store/VkdSession.h"

#include <sqlite3.h>

#include "base/logging/Logger.h"
#include "store/VkdSqlite.h"

using zel::os::libraryGate;
using zel::store::busyPause;
using zel::store::forkGiveUps;
using zel::store::holdsFileLock;
using zel::store::kAttempts;
using zel::store::kBusySleepMicros;
using zel::store::kTag;
using zel::store::stepAsideForFork;

namespace {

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

// Finalizes a prepared statement when it goes out of scope.
class StatementGuard {
 public:
  StatementGuard() = default;
  ~StatementGuard() {
    zel::os::InsideForkGate inside(libraryGate());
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

// One attempt of a statement, prepared on the first: bind, step to the
// end, collect rows.
int runPreparedOnce(sqlite3* db, const char* statementText, const std::vector<std::string>& params,
                    sqlite3_stmt*& ioStatement, std::vector<VksRecord>* out) {
  if (ioStatement == nullptr) {
    int rc = sqlite3_prepare_v2(db, statementText, -1, &ioStatement, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  sqlite3_reset(ioStatement);
  for (size_t i = 0; i < params.size(); ++i) {
    // An empty text binds as '' (never NULL): data() is never null.
    int rc = sqlite3_bind_text(ioStatement, static_cast<int>(i + 1), params[i].data(),
                               static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return rc;
  }
  for (;;) {
    int rc = sqlite3_step(ioStatement);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    if (out == nullptr) continue;
    VksRecord record;
    if (readRecord(ioStatement, record)) out->push_back(record);
  }
}

// Selects a session keeps prepared at most; the texts are made of the
// fixed column names, so a few cover every read.
const size_t kReadStatementsKept = 4;

// The session's slot for a select's statement (null until prepared), or
// null when the session keeps as many as it may.
sqlite3_stmt** readStatementSlot(VkdSession* session, const std::string& statement) {
  for (auto& kept : session->readStatements)
    if (kept.first == statement) return &kept.second;
  if (session->readStatements.size() >= kReadStatementsKept) return nullptr;
  session->readStatements.emplace_back(statement, nullptr);
  return &session->readStatements.back().second;
}

// Statements of this thread that gave way to a fork with their
// transaction's file lock held, for the transaction's rounds.
thread_local unsigned lockHoldingGiveUps = 0;

// Runs attempts of a statement under the busy rule: a busy result is followed
// by a sleep and another attempt, kAttempts in all. A failure is logged with
// the statement as written (placeholders, never bound values). A busy wait
// given up for a fork is no attempt: the fork goes first, then the statement
// runs again; when the transaction holds the file lock, the statement fails
// as busy at once, unlogged, and the transaction's round runs it all again.
template <class Attempt>
VkdResult withBusyRetries(sqlite3* db, const char* runner, const char* statement,
                          int* outSqliteResult, Attempt attempt) {
  int rc = SQLITE_OK;
  std::string message;
  for (int attempts = 0; attempts < kAttempts;) {
    const unsigned giveUpsBefore = forkGiveUps();
    {
      zel::os::InsideForkGate inside(libraryGate());
      rc = attempt();
      if (rc != SQLITE_OK) message = sqlite3_errmsg(db);
    }
    if (rc == SQLITE_OK) return VKD_OK;
    if ((rc & 0xFF) != SQLITE_BUSY) break;
    if (forkGiveUps() != giveUpsBefore) {
      if (!holdsFileLock(db)) {
        stepAsideForFork();
        continue;
      }
      ++lockHoldingGiveUps;
      if (outSqliteResult != nullptr) *outSqliteResult = SQLITE_BUSY;
      return VKD_BUSY;
    }
    busyPause(db, kBusySleepMicros, true);
    ++attempts;
  }
  logger()->logWarn(kTag, "Error could not %s. error :%d errorMsg: %s", runner, rc,
                    message.c_str());
  logger()->logWarn(kTag, "Sql Query Failed %s.", statement);
  if (outSqliteResult != nullptr) *outSqliteResult = rc & 0xFF;
  return vkd_mapSqliteResult(rc);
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

// The schema check of an existing store: the statements the store runs on
// vks_meta and vks_data are prepared, never run, so the open writes nothing.
// A table or column they name that is missing makes the schema unusable.
VkdResult checkSchemaUsable(VkdSession* session) {
  const std::string statements[] = {"SELECT value FROM vks_meta WHERE key = ?", insertStatement()};
  zel::os::InsideForkGate inside(libraryGate());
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

}  // namespace

namespace zel::store {

TransactionRound::TransactionRound(VkdSession* inSession, const char* inName)
    : session(inSession), name(inName), startedAt(lockHoldingGiveUps) {}

bool TransactionRound::rolledBackForFork() {
  if (lockHoldingGiveUps == startedAt) return false;
  // Dropping the lock is what lets the fork pass; a failure shows in the next round.
  static_cast<void>(vkd_rollbackTransaction(session, name));
  // Out of the gate with every depth, an enclosing span's too: the fork goes first.
  stepAsideForFork();
  startedAt = lockHoldingGiveUps;
  return true;
}

}  // namespace zel::store

bool vkd_isSessionOpen(VkdSession* session) { return session != nullptr && session->db != nullptr; }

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

VkdResult vkd_mapSqliteResult(int sqliteResult) {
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

VkdResult executeGeneralSQLQuery(sqlite3* db, const char* statement, std::string* out,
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

VkdResult executeVksDataSQLQuery(sqlite3* db, const char* statement,
                                 const std::vector<std::string>& params,
                                 std::vector<VksRecord>* out, int* outSqliteResult) {
  if (db == nullptr || statement == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments to executeVksDataSQLQuery");
    return VKD_INVALID_ARGUMENT;
  }
  const size_t rowsBefore = out != nullptr ? out->size() : 0;
  StatementGuard guard;
  return withBusyRetries(db, "executeVksDataSQLQuery", statement, outSqliteResult, [&] {
    if (out != nullptr) out->resize(rowsBefore);  // rows of a failed attempt do not count
    return runPreparedOnce(db, statement, params, guard.statement, out);
  });
}

namespace {

// executeVksDataSQLQuery with a statement the session keeps: reset and its
// values unbound after the run, so it holds no lock and no value between reads.
VkdResult executeKeptQuery(VkdSession* session, const std::string& statement,
                           const std::vector<std::string>& params, std::vector<VksRecord>* out) {
  sqlite3_stmt** slot = readStatementSlot(session, statement);
  if (slot == nullptr)
    return executeVksDataSQLQuery(session->db, statement.c_str(), params, out,
                                  &session->lastSqliteResult);
  const size_t rowsBefore = out->size();
  const VkdResult code = withBusyRetries(
      session->db, "executeVksDataSQLQuery", statement.c_str(), &session->lastSqliteResult, [&] {
        out->resize(rowsBefore);  // rows of a failed attempt do not count
        return runPreparedOnce(session->db, statement.c_str(), params, *slot, out);
      });
  if (*slot != nullptr) {
    zel::os::InsideForkGate inside(libraryGate());
    sqlite3_reset(*slot);
    sqlite3_clear_bindings(*slot);
  }
  return code;
}

}  // namespace

void vkd_finalizeReadStatements(VkdSession* session) {
  if (session == nullptr || session->readStatements.empty()) return;
  zel::os::InsideForkGate inside(libraryGate());
  for (auto& kept : session->readStatements) sqlite3_finalize(kept.second);
  session->readStatements.clear();
}

namespace {

// Ends the transaction of the open's reads. It wrote nothing, so there is
// nothing to undo; a failure shows in the connection's next statement.
void endReadTransaction(VkdSession* session) {
  static_cast<void>(executeGeneralSQLQuery(session->db, "ROLLBACK", nullptr));
}

}  // namespace

VkdResult vkd_createUpdateDb(VkdSession* session) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_createUpdateDb");
    return VKD_NOT_OPEN;
  }
  // The open's reads and a new file's schema as one span: a fork does not
  // come between their statements, only into a busy pause.
  zel::store::SqliteSpan span;
  // The table count and the version check read under one shared lock
  // instead of taking it once per statement.
  VkdResult code =
      executeGeneralSQLQuery(session->db, "BEGIN", nullptr, &session->lastSqliteResult);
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

VkdResult vkd_createVKDSchema(VkdSession* session) {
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
  zel::store::TransactionRound round(session, kCreateTransactionName);
  size_t next = 0;
  while (next < sizeof steps / sizeof steps[0]) {
    const Step& step = steps[next++];
    VkdResult code = executeGeneralSQLQuery(session->db, step.statement.c_str(), nullptr,
                                            &session->lastSqliteResult);
    if (code == VKD_OK) continue;
    if (round.rolledBackForFork()) {
      next = 0;  // the whole transaction again, from its begin
      continue;
    }
    if (step.failure != nullptr) logger()->logWarn(kTag, "%s", step.failure);
    // A failed commit leaves the transaction open; it is rolled back too, so
    // the connection is never left inside it. The step's failure is the
    // result: a failed rollback too ends with the caller closing the connection.
    static_cast<void>(executeGeneralSQLQuery(session->db, rollback.c_str(), nullptr));
    return code;
  }
  return VKD_OK;
}

VkdResult vkd_getVkdSchemaVersion(VkdSession* session, std::string* schemaVersion,
                                  std::string* compatibilityVersion) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_getVkdSchemaVersion");
    return VKD_NOT_OPEN;
  }
  VkdResult code =
      executeGeneralSQLQuery(session->db, "SELECT value FROM vks_meta WHERE key='schema_version'",
                             schemaVersion, &session->lastSqliteResult);
  if (code != VKD_OK) return code;
  return executeGeneralSQLQuery(
      session->db, "SELECT value FROM vks_meta WHERE key='schema_compatibility_version'",
      compatibilityVersion, &session->lastSqliteResult);
}

VkdResult vkd_updateVKDSchema(VkdSession* session) {
  if (!vkd_isSessionOpen(session)) {
    logger()->logWarn(kTag, "VKS db is not initialized in vkd_updateVKDSchema");
    return VKD_NOT_OPEN;
  }
  std::string schemaVersion;
  std::string compatibilityVersion;
  VkdResult code = vkd_getVkdSchemaVersion(session, &schemaVersion, &compatibilityVersion);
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

VkdResult vkd_setValueWithFields(VkdSession* session, const std::string& domain,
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

VkdResult vkd_deleteRecordsWithFields(VkdSession* session, const std::string& domain,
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
  vkd_createWhereClause(domain, subDomain, key, &statement, &params);
  return executeVksDataSQLQuery(session->db, statement.c_str(), params, nullptr,
                                &session->lastSqliteResult);
}

VkdResult vkd_createWhereClause(const std::string& domain, const std::string& subDomain,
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

VkdResult vkd_getRecordsWithFields(VkdSession* session, const std::vector<std::string>& columnNames,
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
  vkd_createWhereClause(domain, subDomain, key, &statement, &params);
  if (session != nullptr && session->db != nullptr)
    return executeKeptQuery(session, statement, params, out);
  sqlite3* db = session != nullptr ? session->db : nullptr;
  int* lastResult = session != nullptr ? &session->lastSqliteResult : nullptr;
  return executeVksDataSQLQuery(db, statement.c_str(), params, out, lastResult);
}

VkdResult vkd_executeTransactionStatement(VkdSession* session, const std::string& prefix,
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

VkdResult vkd_beginTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "BEGIN TRANSACTION ", name);
}

VkdResult vkd_rollbackTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "ROLLBACK TRANSACTION ", name);
}

VkdResult vkd_endTransaction(VkdSession* session, const std::string& name) {
  return vkd_executeTransactionStatement(session, "END TRANSACTION ", name);
}
