// The database layer against the sqlite3 CLI: the file's schema and modes,
// repair of damaged files, opening without commits, and rows written,
// selected and deleted as data.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include "StoreTestSupport.h"
#include "base/logging/Logger.h"
#include "store/VkdSession.h"
#include "support/LogReader.h"
#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

using storetest::freshStorePath;
using zeltest::sqliteQuery;

namespace {

// Compared character for character with what the CLI's .schema prints, so spacing, statement order
// and the missing final newline matter. The open cases below also run it as SQL, to prepare files
// that already have the right tables.
const char kSchema[] =
    "CREATE TABLE vks_data ( domain varchar(25), subDomain varchar(25), key varchar(100), value "
    "TEXT, PRIMARY KEY (domain, subDomain, key) );\n"
    "CREATE TABLE vks_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) );\n"
    "CREATE INDEX vks_key_index ON vks_data ( key );\n"
    "CREATE INDEX vks_domain_index ON vks_data ( domain );\n"
    "CREATE INDEX vks_subdomain_index ON vks_data ( subdomain );";

// Gives 0 when the path can't be examined, so a missing file fails a comparison with 0600 instead
// of stopping the test. The mask drops the file type and keeps the permission bits with setuid,
// setgid and sticky. A link is followed, so the answer is then the target's mode.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Cuts at the last slash, so "/a/b/c.db" gives "/a/b" and a second call gives "/a". A path without
// a slash comes back whole.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The database header's change counter, which every commit raises.
std::string changeCounter(const std::string& path) { return zeltest::readFile(path).substr(24, 4); }

class VkdSessionTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so the tests may use the session
  // without checking that it is open.
  void SetUp() override {
    path = freshStorePath();
    ASSERT_EQ(vkd_openSession(&session, path), VKD_OK);
  }

  // An empty domain, subDomain or key puts no condition on that column. The result is checked with
  // EXPECT, so a failed read is reported and the caller still gets whatever rows were filled in.
  std::vector<VksRecord> select(const std::vector<std::string>& columns, const std::string& domain,
                                const std::string& subDomain, const std::string& key) {
    std::vector<VksRecord> rows;
    EXPECT_EQ(vkd_getRecordsWithFields(&session, columns, domain, subDomain, key, &rows), VKD_OK);
    return rows;
  }

  std::string path;    // the store file
  VkdSession session;  // open on it
};

}  // namespace

TEST_F(VkdSessionTest, FirstOpenMakesPrivateFoldersAndExactlyTheSchema) {
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(folderOf(path)), 0700u);            // ZUMI
  EXPECT_EQ(modeOf(folderOf(folderOf(path))), 0700u);  // Vexil
  // The CLI is a separate process with its own connection, so it shows what has been committed to
  // the file, not what this session merely holds.
  EXPECT_EQ(sqliteQuery(path, ".schema"), kSchema);
  EXPECT_EQ(sqliteQuery(path, "SELECT key, value FROM vks_meta ORDER BY key"),
            "schema_compatibility_version|1\nschema_version|1");
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"), "0");  // the probe left nothing
  EXPECT_EQ(sqliteQuery(path, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(vkd_openSession(&session, path), VKD_OK);  // already open: nothing happens
}

// Puts a row in the file first, so that an open which rebuilt the store would be noticed by the
// row's absence. The mode is then loosened behind the layer's back to show that opening restores
// it.
TEST_F(VkdSessionTest, ReopeningTightensTheModeAndCommitsNothing) {
  ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "k", "v"), VKD_OK);
  ASSERT_EQ(vkd_closeSession(&session), VKD_OK);
  EXPECT_FALSE(vkd_isSessionOpen(&session));
  // Closing a session that is already closed counts as success.
  EXPECT_EQ(vkd_closeSession(&session), VKD_OK);
  chmod(path.c_str(), 0666);
  // Read after the close and before the next open, so the comparison below covers just the open
  // and close in between. The chmod changes no byte of the file.
  const std::string counter = changeCounter(path);

  VkdSession again;
  ASSERT_EQ(vkd_openSession(&again, path), VKD_OK);
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_EQ(vkd_closeSession(&again), VKD_OK);
  EXPECT_EQ(changeCounter(path), counter);  // opening committed nothing
  EXPECT_EQ(sqliteQuery(path, "SELECT domain, subDomain, key, value FROM vks_data"), "d|s|k|v");
  struct stat info {};
  // SQLite keeps its rollback journal beside the database under this suffix; one left here would
  // mean a transaction had been started and not finished.
  EXPECT_NE(stat((path + "-journal").c_str(), &info), 0);
}

TEST(VkdSessionRepair, FileOfRandomBytesIsRebuilt) {
  const std::string path = freshStorePath();
  // The folder has to be made first, because the shell's redirection creates the file but not its
  // folders. Random bytes don't begin with SQLite's header text, so SQLite takes the file for
  // something other than a database.
  zeltest::runCommand("mkdir -p " + zeltest::shellQuote(folderOf(path)) +
                      " && head -c 8192 /dev/urandom > " + zeltest::shellQuote(path));
  VkdSession session;
  ASSERT_EQ(vkd_openSession(&session, path), VKD_OK);
  EXPECT_EQ(sqliteQuery(path, ".schema"), kSchema);
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "k", "v"), VKD_OK);
}

// What an open makes of each thing it may find at the store's path: whether
// it opens, whether the file was made anew, where a record written then
// lands, and the modes afterwards.
TEST(VkdSessionOpen, EachFileFoundAtThePath) {
  const std::string storeSchema = std::string(kSchema) + "\n";
  struct Case {
    const char* name;     // what lies at the path
    std::string make;     // shell commands making it, with $F the path and $T a target
    int result;           // the open's result
    bool madeAnew;        // the file was deleted and created anew
    const char* logLine;  // a line the open logs, or null
  };
  // A missing table or column leads to a rebuild, while version rows of "0" and an empty file,
  // which SQLite accepts as an empty database, are kept in place. Links are refused whether or not
  // their target exists. For example, vks_data with the column name instead of key is rebuilt, and
  // the log quotes SQLite's message about the missing column.
  const Case cases[] = {
      {"tables but no vks_meta",
       "sqlite3 \"$F\" 'CREATE TABLE other (x); INSERT INTO other VALUES (42);'", VKD_OK, true,
       "VKS db schema is not usable: no such table: vks_meta"},
      {"no vks_data",
       "sqlite3 \"$F\" \"CREATE TABLE vks_meta ( key varchar(25), value TEXT, constraint pk "
       "PRIMARY "
       "KEY (key) ); INSERT INTO vks_meta VALUES ('schema_version', '1'), "
       "('schema_compatibility_version', '1');\"",
       VKD_OK, true, "VKS db schema is not usable: no such table: vks_data"},
      {"vks_data with other columns",
       "sqlite3 \"$F\" \"CREATE TABLE vks_meta ( key varchar(25), value TEXT, constraint pk "
       "PRIMARY "
       "KEY (key) ); CREATE TABLE vks_data (domain, subDomain, name, value);\"",
       VKD_OK, true, "VKS db schema is not usable: table vks_data has no column named key"},
      {"version rows of \"0\"",
       "sqlite3 \"$F\" \"" + std::string(kSchema) +
           " INSERT INTO vks_meta VALUES ('schema_version', '0'), "
           "('schema_compatibility_version', '0');\"",
       VKD_OK, false,
       "Db version is less than the version expected by library, functionality not implemented "
       "yet"},
      {"a zero-byte file", ": > \"$F\" && chmod 0644 \"$F\"", VKD_OK, false, nullptr},
      {"a dangling link", "ln -s \"$T\" \"$F\"", VKD_ACCESS_DENIED, false,
       "VKS db path is a symbolic link, it is not opened"},
      {"a link to a 0644 file",
       "sqlite3 \"$T\" \"" + std::string(kSchema) +
           "\" && chmod 0644 \"$T\" && ln -s \"$T\" \"$F\"",
       VKD_ACCESS_DENIED, false, "VKS db path is a symbolic link, it is not opened"},
  };
  Logger::getInstance()->configure(Logger::kVerbosityInfo, "VKS", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = freshStorePath();
    // Lies one folder above the store's own, so a link to it leads out of that folder: for
    // .../Vexil/ZUMI/file it is .../Vexil/elsewhere.db.
    const std::string target = folderOf(folderOf(path)) + "/elsewhere.db";
    // F and T are set as commands of their own, joined by &&. Written as a prefix to the next
    // command they would be set too late, since the shell expands "$F" in its arguments first.
    zeltest::runCommand("mkdir -p " + zeltest::shellQuote(folderOf(path)) +
                        " && F=" + zeltest::shellQuote(path) + " T=" + zeltest::shellQuote(target) +
                        " && " + c.make);
    struct stat found {};
    // lstat looks at the link itself, so a dangling link is still found here and its own inode is
    // the one remembered.
    ASSERT_EQ(lstat(path.c_str(), &found), 0);
    const std::string log = Logger::getInstance()->logFilePath();
    // The log may already hold rebuild lines from earlier cases, so only the growth over this
    // count belongs to the open under test.
    const int rebuiltBefore = zeltest::countLinesContaining(log, storetest::kRebuiltLine);

    VkdSession session;
    EXPECT_EQ(vkd_openSession(&session, path), c.result);
    if (c.logLine != nullptr) {
      EXPECT_GE(zeltest::countLinesContaining(log, c.logLine), 1);
    }
    EXPECT_EQ(zeltest::countLinesContaining(log, storetest::kRebuiltLine) - rebuiltBefore,
              c.madeAnew ? 1 : 0);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    if (c.result != VKD_OK) {
      // Nothing was opened or made through the link, and its target is as it was.
      EXPECT_FALSE(vkd_isSessionOpen(&session));
      EXPECT_TRUE(S_ISLNK(after.st_mode));
      EXPECT_EQ(after.st_ino, found.st_ino);
      struct stat targetInfo {};
      // Succeeds for the link to a real file and fails for the dangling one, so one branch checks
      // both link cases.
      if (stat(target.c_str(), &targetInfo) == 0) {
        EXPECT_EQ(targetInfo.st_mode & 07777, 0644u);
        EXPECT_EQ(sqliteQuery(target, "SELECT count(*) FROM vks_data"), "0");
      } else {
        EXPECT_EQ(errno, ENOENT);  // the dangling link's target was not created
      }
      continue;
    }
    // A file made anew may get the freed inode again; its schema tells it apart.
    if (!c.madeAnew) {
      EXPECT_EQ(after.st_ino, found.st_ino);
    }
    // Read back by path through the CLI: a session still attached to a deleted file would take the
    // write, but the row would not show up here. The single expected row also shows that nothing
    // else is in vks_data.
    ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "k", "v"), VKD_OK);
    EXPECT_EQ(sqliteQuery(path, "SELECT domain, subDomain, key, value FROM vks_data"), "d|s|k|v");
    if (c.madeAnew) {
      // The whole schema must match, so a leftover such as the table other from the first case
      // would fail here.
      EXPECT_EQ(sqliteQuery(path, ".schema"), kSchema);
    }
    EXPECT_EQ(modeOf(path), 0600u);
  }
}

// An empty vks_meta is accepted, unlike a missing one, which has the file rebuilt.
TEST(VkdSessionRepair, MissingVersionRowsStillOpen) {
  const std::string path = freshStorePath();
  {
    // The inner scope ends this session's life before the CLI changes the file, so the open below
    // starts from a new session.
    VkdSession session;
    ASSERT_EQ(vkd_openSession(&session, path), VKD_OK);
  }
  sqliteQuery(path, "DELETE FROM vks_meta");
  VkdSession session;
  EXPECT_EQ(vkd_openSession(&session, path), VKD_OK);
  // A marker value tells a string left alone from one set to empty: with no version row the call
  // still returns VKD_OK and does not write to it.
  std::string version = "unchanged";
  std::string compatibility = "unchanged";
  EXPECT_EQ(vkd_getVkdSchemaVersion(&session, &version, &compatibility), VKD_OK);
  EXPECT_EQ(version, "unchanged");
}

// The keys hold quotes, SQL text and the wildcards of LIKE and GLOB. Pasted into a statement they
// would break it or match too much; compared as patterns, "%_*" could match its neighbours.
// Exactly one row for each key rules that out.
TEST_F(VkdSessionTest, RowsAreStoredFoundAndDeletedExactlyAsGiven) {
  const std::vector<std::string> keys = {"plain", "a' OR 'a'='a", "''",
                                         "x\"; DROP TABLE vks_data;--", "%_*"};
  for (const std::string& key : keys) {
    ASSERT_EQ(vkd_setValueWithFields(&session, "dom'ain", "sub", key, "value of " + key), VKD_OK);
  }
  // Same domain, subDomain and key as a row from the loop, so the count for this domain stays at
  // five. The next line uses the key "plain" again under another domain, which makes a separate
  // row.
  ASSERT_EQ(vkd_setValueWithFields(&session, "dom'ain", "sub", "plain", ""), VKD_OK);  // replaces
  ASSERT_EQ(vkd_setValueWithFields(&session, "other", "sub", "plain", "other value"), VKD_OK);

  for (const std::string& key : keys) {
    std::vector<VksRecord> rows = select({"key", "value"}, "dom'ain", "sub", key);
    ASSERT_EQ(rows.size(), 1u) << key;
    EXPECT_EQ(rows[0].key, key);
    EXPECT_EQ(rows[0].value, key == "plain" ? "" : "value of " + key);
  }
  // Tells an empty text from NULL, which would give "null" as its type and no length. The domain
  // condition leaves out the row of the same key under "other".
  EXPECT_EQ(sqliteQuery(path,
                        "SELECT typeof(value), length(value) FROM vks_data WHERE key='plain' AND "
                        "domain<>'other'"),
            "text|0");
  // An empty key selects all five keys of the domain; with the one row under "other", the
  // unconditioned select below finds six.
  EXPECT_EQ(select({"key"}, "dom'ain", "sub", "").size(), keys.size());
  EXPECT_EQ(select({"domain"}, "", "", "").size(), keys.size() + 1);  // no condition: every row
  std::vector<VksRecord> keyOnly = select({"key"}, "other", "sub", "");
  ASSERT_EQ(keyOnly.size(), 1u);
  EXPECT_EQ(keyOnly[0].key, "plain");
  // The stored value is "other value"; the field is empty because the column was not selected.
  EXPECT_TRUE(keyOnly[0].value.empty());

  // Run as SQL, this key's condition would be true for each row; taken as data it removes one row
  // and leaves four.
  EXPECT_EQ(vkd_deleteRecordsWithFields(&session, "dom'ain", "sub", "a' OR 'a'='a"), VKD_OK);
  EXPECT_EQ(select({"key"}, "dom'ain", "sub", "").size(), keys.size() - 1);
  // Deleting a key that isn't there is a success, not an error.
  EXPECT_EQ(vkd_deleteRecordsWithFields(&session, "dom'ain", "sub", "missing"), VKD_OK);
  EXPECT_EQ(vkd_deleteRecordsWithFields(&session, "dom'ain", "sub", ""), VKD_OK);  // every key
  EXPECT_EQ(sqliteQuery(path, "SELECT domain, key, value FROM vks_data"),
            "other|plain|other value");
}

TEST_F(VkdSessionTest, RowsWhoseFirstSelectedColumnIsNullAreSkipped) {
  Logger::getInstance()->configure(Logger::kVerbosityInfo, "VKS", nullptr);
  // Inserted through the CLI because the layer's setter is given a string for the value, and an
  // empty one is stored as empty text, as the test above shows.
  sqliteQuery(path, "INSERT INTO vks_data VALUES ('d', 's', 'k', NULL)");
  // The same row is read twice with the columns swapped. With value first, its NULL drops the row
  // and logs a line; with key first the row is kept and the NULL value reads as an empty string.
  EXPECT_TRUE(select({"value", "key"}, "d", "s", "k").empty());
  std::vector<VksRecord> rows = select({"key", "value"}, "d", "s", "k");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "k");
  EXPECT_TRUE(rows[0].value.empty());
  EXPECT_NE(zeltest::readFile(Logger::getInstance()->logFilePath())
                .find("Invalid arguments to sqlVksDataCallback"),
            std::string::npos);
}

TEST_F(VkdSessionTest, RefusesBadArgumentsWithoutTouchingTheDatabase) {
  std::vector<VksRecord> rows;
  EXPECT_EQ(vkd_getRecordsWithFields(&session, {}, "d", "s", "k", &rows), VKD_INVALID_ARGUMENT);
  // Column names are checked against known ones, since a name can't be bound as a parameter. The
  // check minds case: "Value" is refused where "value" is accepted.
  EXPECT_EQ(vkd_getRecordsWithFields(&session, {"value FROM vks_meta --"}, "d", "s", "", &rows),
            VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_getRecordsWithFields(&session, {"Value"}, "d", "s", "", &rows),
            VKD_INVALID_ARGUMENT);
  // An empty subDomain here and an empty domain in the delete below are refused, though a select
  // takes either as no condition.
  EXPECT_EQ(vkd_setValueWithFields(&session, "d", "", "k", "v"), VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_deleteRecordsWithFields(&session, "", "s", "k"), VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_beginTransaction(&session, ""), VKD_INVALID_ARGUMENT);
  // Refused like the empty name, so the quote in it can't end a quoted name and start a second
  // statement.
  EXPECT_EQ(vkd_beginTransaction(&session, "x\"; DROP TABLE vks_data; --"), VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_executeTransactionStatement(&session, "", "name"), VKD_INVALID_ARGUMENT);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(setFileAttributesToDefault(""), -1);
  // A missing file counts as success, while an empty path is an error.
  EXPECT_EQ(setFileAttributesToDefault(path + ".missing"), 0);

  VkdSession closed;
  // Without an open connection, writing and beginning a transaction give VKD_NOT_OPEN, but a
  // select reports VKD_INVALID_ARGUMENT. Callers can't rely on one code for a closed session.
  EXPECT_EQ(vkd_setValueWithFields(&closed, "d", "s", "k", "v"), VKD_NOT_OPEN);
  EXPECT_EQ(vkd_getRecordsWithFields(&closed, {"key"}, "d", "s", "", &rows), VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_beginTransaction(&closed, "t"), VKD_NOT_OPEN);
  EXPECT_EQ(vkd_initDbWithPath(&closed, "", true), VKD_INVALID_ARGUMENT);
  EXPECT_EQ(vkd_initDbWithPath(&closed, path + ".missing", false), VKD_NO_FILE);
  // Two tables, three named indexes and the two indexes SQLite makes for the primary keys: 2 + 3 +
  // 2 = 7. A table dropped or added by the calls above would change the count.
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM sqlite_master"), "7");
}

TEST_F(VkdSessionTest, CloseRefusedAsBusyKeepsTheConnection) {
  sqlite3_stmt* pending = nullptr;  // an unfinalized statement makes every close busy
  // Prepared directly on the connection, so it is a statement the layer didn't make.
  ASSERT_EQ(sqlite3_prepare_v2(session.db, "SELECT 1", -1, &pending, nullptr), SQLITE_OK);
  EXPECT_EQ(vkd_closeSession(&session), VKD_BUSY);
  // The refused close must leave the session holding its connection; otherwise the second close,
  // after the statement is finalized, would have nothing to close.
  EXPECT_TRUE(vkd_isSessionOpen(&session));
  sqlite3_finalize(pending);
  EXPECT_EQ(vkd_closeSession(&session), VKD_OK);
  EXPECT_FALSE(vkd_isSessionOpen(&session));
}

// The selects a session keeps prepared hold no lock between reads, so
// another process writes at once (the CLI waits for no lock), and never keep
// the connection from closing; more kinds of select than are kept still read.
TEST_F(VkdSessionTest, KeptSelectsHoldNoLockBetweenReadsAndLetTheSessionClose) {
  ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "k", "old"), VKD_OK);
  // Six different selects, two of them the same columns in another order, to go past the number
  // that is kept.
  const std::vector<std::vector<std::string>> columnSets = {
      {"value"}, {"key"}, {"domain"}, {"subDomain"}, {"key", "value"}, {"value", "key"}};
  // The second round runs the same selects after another process has changed the row, so a select
  // prepared earlier has to return the new value and not what it read before.
  for (int round = 0; round < 2; ++round) {
    for (const auto& columns : columnSets) EXPECT_EQ(select(columns, "d", "s", "k").size(), 1u);
    // Starts at -1 so that a call which did not set it fails the check. A select left unfinished
    // would hold a shared lock, and the CLI's UPDATE would end with an error.
    int exitCode = -1;
    sqliteQuery(path, "UPDATE vks_data SET value = 'new" + std::to_string(round) + "'", &exitCode);
    EXPECT_EQ(exitCode, 0) << round;
    std::vector<VksRecord> rows = select({"value"}, "d", "s", "k");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value, "new" + std::to_string(round));
  }
  // Selects prepared by the session itself must not cause the busy result that a foreign statement
  // causes in the test above.
  EXPECT_EQ(vkd_closeSession(&session), VKD_OK);
  EXPECT_FALSE(vkd_isSessionOpen(&session));
}

// The second transaction takes the same name as the one rolled back, so a rollback has to leave
// the name free for use. The CLI sees "kept" only once the end has really committed it.
TEST_F(VkdSessionTest, TransactionsCommitAndRollBack) {
  ASSERT_EQ(vkd_beginTransaction(&session, "setValueTransaction"), VKD_OK);
  ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "gone", "v"), VKD_OK);
  ASSERT_EQ(vkd_rollbackTransaction(&session, "setValueTransaction"), VKD_OK);
  ASSERT_EQ(vkd_beginTransaction(&session, "setValueTransaction"), VKD_OK);
  ASSERT_EQ(vkd_setValueWithFields(&session, "d", "s", "kept", "v"), VKD_OK);
  ASSERT_EQ(vkd_endTransaction(&session, "setValueTransaction"), VKD_OK);
  EXPECT_EQ(sqliteQuery(path, "SELECT key FROM vks_data"), "kept");
}

// The expected codes are written as numbers, so a renumbered constant fails here. Extended results
// carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 255 is 5,
// SQLITE_BUSY, so both give 14. SQLITE_LOCKED gives 12, not the busy code.
TEST(VkdResultMapping, SqliteResultsMapToLayerCodes) {
  struct Case {
    int sqliteResult;  // SQLite's result, primary or extended
    int layerCode;     // the layer's code for it
  };
  for (const Case& c : {Case{SQLITE_OK, 0},
                        Case{SQLITE_ROW, 0},
                        Case{SQLITE_DONE, 0},
                        Case{SQLITE_PERM, 11},
                        Case{SQLITE_READONLY, 11},
                        Case{SQLITE_CANTOPEN, 11},
                        Case{SQLITE_AUTH, 11},
                        Case{SQLITE_BUSY, 14},
                        Case{SQLITE_BUSY_SNAPSHOT, 14},
                        Case{SQLITE_NOMEM, 3},
                        Case{SQLITE_IOERR, 4},
                        Case{SQLITE_IOERR_FSYNC, 4},
                        Case{SQLITE_CORRUPT, 4},
                        Case{SQLITE_FULL, 4},
                        Case{SQLITE_NOTADB, 4},
                        Case{SQLITE_NOTFOUND, 8},
                        Case{SQLITE_EMPTY, 8},
                        Case{SQLITE_CONSTRAINT, 6},
                        Case{SQLITE_CONSTRAINT_PRIMARYKEY, 6},
                        Case{SQLITE_ERROR, 12},
                        Case{SQLITE_ABORT, 12},
                        Case{SQLITE_LOCKED, 12},
                        Case{SQLITE_MISUSE, 12}}) {
    EXPECT_EQ(vkd_mapSqliteResult(c.sqliteResult), c.layerCode) << c.sqliteResult;
  }
}
