// The client's records in the store: user keys, default users, the device
// id, proxy credentials and the removal of a user's records, checked across
// processes and against the sqlite3 and md5sum tools.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/Logger.h"
#include "base/os/SystemCalls.h"
#include "client/records/ClientRecords.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "store/CryptEngine.h"
#include "support/LogReader.h"
#include "support/TestEnvironment.h"
#include "tests/client/ClientTestSupport.h"

namespace {

using clienttest::runProbe;
using clienttest::sqlite;
using zeltest::shellQuote;

// md5sum prints the digest, then spacing, a dash that stands for standard input, and a newline; tr
// strips these and leaves the 32 hex digits. printf %s adds no newline of its own, which would
// otherwise be hashed along with the text.
std::string md5sumOf(const std::string& inText) {
  return zeltest::runCommand("printf %s " + shellQuote(inText) + " | md5sum | tr -d ' \\n-'");
}

// A failed hash is recorded as a test failure but does not end the test: the caller goes on with
// the key as the call left it, which for an empty GUID is the empty string.
std::string userKey(const std::string& inGuid) {
  std::string key;
  EXPECT_TRUE(getHashOfUserGuid(inGuid, key));
  return key;
}

// Writes a profile record as the profile helpers do, under the user key.
void storeProfile(const std::string& inGuid) {
  // A failed ASSERT leaves just this helper, not the calling test, which then runs on without the
  // profile. The helper has to return void for the ASSERT macros to compile.
  ZELLib_VKSWrapper store;
  ASSERT_TRUE(store.VKSCreateLibRef());
  ASSERT_TRUE(store.VKSSetValueForKey("ZELLib", "SignInUsers", userKey(inGuid),
                                      "<UserData><UserID>" + inGuid + "</UserID></UserData>"));
}

// The list is taken by value, so the caller's copy keeps its order. Sorting makes comparisons
// independent of the order in which the store returns records.
std::vector<std::string> sorted(std::vector<std::string> inList) {
  std::sort(inList.begin(), inList.end());
  return inList;
}

// The result code is dropped, so a failed fetch shows up only as a list that differs from the
// expected one.
std::vector<std::string> signedInKeys() {
  std::vector<std::string> keys;
  // A store without profiles gives 63 and leaves the list empty.
  static_cast<void>(fetchSignInUserIDList(keys));
  return sorted(keys);
}

std::string defaultUserOf(const std::string& inClientId) {
  std::string guid = "<none>";
  return fetchDefaultUserGUIDForClientID(inClientId, guid) == 0 ? guid : "<none>";
}

// The digest from the md5sum tool serves as an independent reference. The first two GUIDs differ
// in letter case alone, which the comparison after the loop relies on, so they must stay at
// positions 0 and 1.
TEST(ClientRecords, UserKeyIsLowerCaseMd5OfTheGuid) {
  const std::string guids[] = {
      "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
      "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
      "user@example.test",
      "g",
      "guid with blanks and \"quotes\" and 'apostrophes'",
      "gr\xc3\xbc\xc3\x9f-\xe2\x82\xac",
  };
  std::vector<std::string> keys;
  for (const std::string& guid : guids) {
    SCOPED_TRACE(guid);
    std::string key = userKey(guid);
    EXPECT_EQ(key, md5sumOf(guid));
    EXPECT_EQ(key.size(), 32u);
    keys.push_back(key);
  }
  // GUIDs are taken byte for byte: a change of case is another user.
  EXPECT_NE(keys[0], keys[1]);
  // An empty GUID has no key. The call must report this and leave the output alone instead of
  // handing out the digest of empty text.
  std::string untouched = "kept";
  EXPECT_FALSE(getHashOfUserGuid("", untouched));
  EXPECT_EQ(untouched, "kept");
}

TEST(ClientRecords, ToLowerCaseChangesOnlyAsciiCapitals) {
  // The punctuation sits right outside the letter ranges: @ and [ enclose A to Z, the backquote
  // and { enclose a to z, so a bound that is off by one shows. The bytes from 0x80 up must
  // survive, or UTF-8 text would be damaged.
  std::string text = "AZaz09-@[`{\xc3\x84\xff";
  EXPECT_TRUE(toLowerCase(text));
  EXPECT_EQ(text, "azaz09-@[`{\xc3\x84\xff");
}

TEST(ClientRecords, ProfileRecordIsFiledUnderTheMd5OfTheGuid) {
  const std::string guid = "A1B2C3D4-0000-4000-8000-ABCDEF012345";
  storeProfile(guid);
  // The table is read with plain SQL, past the library, so this checks the key as it is really
  // filed. A second profile row would add to the output and fail the comparison.
  EXPECT_EQ(sqlite("SELECT key FROM vks_data WHERE domain='ZELLib' AND subDomain='SignInUsers';"),
            md5sumOf(guid));
  EXPECT_EQ(signedInKeys(), std::vector<std::string>{md5sumOf(guid)});
}

// The probe prints the result code on its first line and then the values, one per line. "69"
// followed by an empty line therefore means no record was found and no GUID was delivered.
TEST(ClientRecords, DefaultUsersPersistAcrossProcesses) {
  EXPECT_EQ(setDefaultUserForClient("client.a", "G-ONE"), 0);
  EXPECT_EQ(setDefaultUserForClient("client.b", "G-ONE"), 0);
  EXPECT_EQ(setDefaultUserForClient("client.c", "G-TWO"), 0);
  EXPECT_EQ(runProbe("get-default client.a"), "0\nG-ONE\n");
  EXPECT_EQ(runProbe("get-default client.c"), "0\nG-TWO\n");
  EXPECT_EQ(runProbe("get-default client.zzz"), "69\n\n");
  // The order of the clients is not fixed, so both orders pass.
  std::string clients = runProbe("clients-of G-ONE");
  EXPECT_TRUE(clients == "0\nclient.a\nclient.b\n" || clients == "0\nclient.b\nclient.a\n")
      << clients;
  // The user is compared with regard to case. Since default-user records exist, a user that none
  // of them names gives 0 and an empty list, not an error.
  EXPECT_EQ(runProbe("clients-of g-one"), "0\n");

  // A new default replaces the client's earlier one, written by another process.
  EXPECT_EQ(runProbe("set-default client.a G-TWO"), "0\n");
  EXPECT_EQ(defaultUserOf("client.a"), "G-TWO");
  std::vector<std::string> ofTwo;
  // client.a has moved over to G-TWO and joins client.c; client.b still belongs to G-ONE and must
  // not appear.
  EXPECT_EQ(fetchClientsWithUserAsDefault("G-TWO", ofTwo), 0);
  EXPECT_EQ(sorted(ofTwo), (std::vector<std::string>{"client.a", "client.c"}));

  EXPECT_EQ(removeDefaultUserForClient("client.a"), 0);
  EXPECT_EQ(runProbe("get-default client.a"), "69\n\n");
  // Removing a record that is already gone counts as success, so a caller may repeat the removal.
  EXPECT_EQ(removeDefaultUserForClient("client.a"), 0);
  EXPECT_EQ(defaultUserOf("client.c"), "G-TWO");
}

// The order of the checks matters: the lookups that expect 69 and 1 for a missing record need a
// store without default-user records, so the only successful write comes after them.
TEST(ClientRecords, DefaultUserLookupsAndArgumentChecks) {
  std::string guid = "unchanged";
  EXPECT_EQ(fetchDefaultUserGUIDForClientID("nobody", guid), 69);
  EXPECT_EQ(guid, "unchanged");
  EXPECT_EQ(fetchDefaultUserGUIDForClientID("", guid), 1);
  EXPECT_EQ(setDefaultUserForClient("", "G"), 1);
  EXPECT_EQ(setDefaultUserForClient("client", ""), 1);
  // An empty argument gives 2 here and in the lookup of a user's clients, but 1 in the setter and
  // in the lookup of a client's default user.
  EXPECT_EQ(removeDefaultUserForClient(""), 2);
  std::vector<std::string> clients;
  EXPECT_EQ(fetchClientsWithUserAsDefault("", clients), 2);
  // No default-user record at all, then records that name somebody else.
  EXPECT_EQ(fetchClientsWithUserAsDefault("G", clients), 1);
  EXPECT_EQ(setDefaultUserForClient("client", "OTHER"), 0);
  EXPECT_EQ(fetchClientsWithUserAsDefault("G", clients), 0);
  EXPECT_TRUE(clients.empty());
  std::vector<std::string> keys;
  // The default-user record written above does not count as a profile, so the list of signed-in
  // users still reports 63.
  EXPECT_EQ(fetchSignInUserIDList(keys), 63);
}

TEST(ClientRecords, AHostsControlCharactersInAKeyCannotForgeLogLines) {
  clienttest::enableLogging();
  // Written raw, the carriage return and line feed would end the log line and let the rest pass
  // for a FATAL entry of its own. In the expected line each of them appears as a backslash and a
  // letter.
  const std::string clientId = "c\r\n[FATAL] forged";
  ASSERT_EQ(setDefaultUserForClient(clientId, "G"), 0);
  ASSERT_EQ(removeDefaultUserForClient(clientId), 0);
  // One deletion line, the client id escaped inside it.
  EXPECT_EQ(clienttest::countLogLines("Successfully deleted records from vks for domain:ZELLib "
                                      "subDomain:RZServiceMap key:c\\r\\n[FATAL] forged"),
            1);
}

TEST(ClientRecords, DeviceIdPersistsAcrossProcesses) {
  std::string deviceId = "unchanged";
  // 72 stands for a missing device id, and the output keeps its earlier text.
  EXPECT_EQ(fetchDeviceIDFromLocalStore(deviceId), 72);
  EXPECT_EQ(deviceId, "unchanged");
  EXPECT_EQ(runProbe("set-device-id dev-4711"), "0\n");
  EXPECT_EQ(fetchDeviceIDFromLocalStore(deviceId), 0);
  EXPECT_EQ(deviceId, "dev-4711");
  // An empty id is refused before it can overwrite the stored one, as the next read confirms.
  EXPECT_EQ(storeDeviceIdInLocalStore(""), 1);
  EXPECT_EQ(fetchDeviceIDFromLocalStore(deviceId), 0);
  EXPECT_EQ(deviceId, "dev-4711");
  EXPECT_EQ(storeDeviceIdInLocalStore("dev-0815"), 0);
  EXPECT_EQ(runProbe("get-device-id"), "0\ndev-0815\n");
  // A count of 1 shows two things at once: the second store replaced the row instead of adding
  // another, and the value in the file is not the plain id.
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE domain='ZELLib' AND subDomain='Default' "
                   "AND key='deviceID' AND value<>'dev-0815';"),
            "1");
}

TEST(ClientRecords, ProxyCredentialsPersistAcrossProcesses) {
  std::string userName;
  std::string password;
  EXPECT_FALSE(getProxyCredentialsFromLocalStore(userName, password));
  EXPECT_FALSE(setProxyCredentialsInLocalStore("", "secret"));
  // The apostrophe, blank and double quotes would upset a statement or an output put together
  // without care; the probe has to print them back unchanged.
  EXPECT_TRUE(setProxyCredentialsInLocalStore("proxy-user", "pa'ss \"word\""));
  EXPECT_EQ(runProbe("get-proxy"), "1\nproxy-user\npa'ss \"word\"\n");
  // An empty password is stored as such and read back as a complete pair.
  EXPECT_EQ(runProbe("set-proxy other ''"), "1\n");
  EXPECT_TRUE(getProxyCredentialsFromLocalStore(userName, password));
  EXPECT_EQ(userName, "other");
  EXPECT_EQ(password, "");
  // Values are stored encrypted, never as the plain text.
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE value LIKE '%other%';"), "0");
}

// The user name is stored directly, since the setter writes both parts. The handle is closed at
// the end of the inner block, before the getter runs. The getter then fills in the name, finds no
// password and returns false with the password output untouched.
TEST(ClientRecords, ProxyUserNameWithoutPasswordIsNoCompletePair) {
  {
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSSetValueForKey("ZUMI", "ProxyCredentials", "ProxyUsername", "only"));
  }
  std::string userName;
  std::string password = "unchanged";
  EXPECT_FALSE(getProxyCredentialsFromLocalStore(userName, password));
  EXPECT_EQ(userName, "only");
  EXPECT_EQ(password, "unchanged");
}

// A trigger in the store file makes every write of the password fail.
void failPasswordWrites() {
  // The triggers are kept in the store file, so they bind each connection, the library's and the
  // probe's included. Both kinds are needed, since a first password arrives as an insert and a
  // later one may arrive as an update. RAISE(ABORT) undoes the refused statement and makes it
  // fail. The table must exist before a trigger can be created on it, so callers store something
  // first.
  sqlite(
      "CREATE TRIGGER failPasswordInsert BEFORE INSERT ON vks_data WHEN NEW.key='ProxyPassword' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER failPasswordUpdate BEFORE UPDATE ON vks_data WHEN NEW.key='ProxyPassword' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
}

// The user name is written before the password. When the password is refused, the setter has to
// put the earlier name back, or new-user would be paired with old-password.
TEST(ClientRecords, FailedPasswordWriteKeepsTheEarlierPair) {
  ASSERT_TRUE(setProxyCredentialsInLocalStore("old-user", "old-password"));
  failPasswordWrites();
  EXPECT_FALSE(setProxyCredentialsInLocalStore("new-user", "new-password"));
  EXPECT_EQ(runProbe("get-proxy"), "1\nold-user\nold-password\n");
}

TEST(ClientRecords, FailedFirstPasswordWriteLeavesNoUserName) {
  // Any record will do here: it creates the store and its table, which the triggers need, without
  // leaving a proxy record behind.
  storeProfile("make-the-store");
  failPasswordWrites();
  EXPECT_FALSE(setProxyCredentialsInLocalStore("new-user", "new-password"));
  // With no earlier name to restore, undoing means deleting the new one; the domain must end up
  // without a single row.
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE domain='ZUMI';"), "0");
  std::string userName;
  std::string password;
  EXPECT_FALSE(getProxyCredentialsFromLocalStore(userName, password));
  EXPECT_EQ(userName, "");
}

TEST(ClientRecords, FailedPasswordWriteRestoresALoneUserName) {
  {
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSSetValueForKey("ZUMI", "ProxyCredentials", "ProxyUsername", "only"));
  }
  failPasswordWrites();
  EXPECT_FALSE(setProxyCredentialsInLocalStore("new-user", "new-password"));
  // The probe prints 0 for an incomplete pair, then the restored name and an empty password.
  EXPECT_EQ(runProbe("get-proxy"), "0\nonly\n\n");
}

// The store locked by another connection from the end of a helper's open
// until its next read has given up, on a clock that only the store's busy
// sleeps move: that read fails as busy, the writes after it go through.
namespace busyread {

sqlite3* locker = nullptr;              // the other connection
bool locked = false;                    // it holds the store locked
int64_t now = 0;                        // the clock
// In microseconds: 6 x (2,000,000 + 500,000) = 15,000,000. If the store's waiting times or number
// of attempts change, this value has to follow, or the lock ends too early or too late.
const int64_t kReadGivesUp = 15000000;  // six attempts of 2 s and 0.5 s

// Stands in for the access call. The real call runs first and its result is passed on, so the open
// behaves as usual. Paths other than the store's folder take no lock. Once the lock has been
// released, a further open of the same store would take it again.
int lockAfterOpen(const char* path, int mode) {
  // The folder's access check is the last step of a store's open.
  const int result = zel::os::realSystemCalls().access(path, mode);
  if (!locked && std::string(path) + "/vks.db" == clienttest::storePath()) {
    // The flag is set only when the exclusive transaction really began, so sleep never commits one
    // that does not exist.
    locked = sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    now = 0;
  }
  return result;
}
// Time stands still between sleeps, so the 15 seconds of waiting pass without the test taking that
// long.
int64_t clock() { return now; }
void sleep(int64_t micros) {
  now += micros;
  // The comparison is not for equality because a sleep may step past the limit. Committing inside
  // the sleep that reaches it frees the store for the writes that follow the abandoned read.
  if (locked && now >= kReadGivesUp) {
    // A commit that failed would leave the store locked: the writes the
    // test expects to go through would fail and tell it.
    static_cast<void>(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr));
    locked = false;
  }
}

}  // namespace busyread

TEST(ClientRecords, FailedPasswordWriteAfterABusyReadUndoesNothing) {
  // The earlier pair and the triggers have to be in place before the calls are swapped, since an
  // open of the store under the replaced calls would take the lock.
  ASSERT_TRUE(setProxyCredentialsInLocalStore("old-user", "old-password"));
  failPasswordWrites();
  ASSERT_EQ(sqlite3_open_v2(clienttest::storePath().c_str(), &busyread::locker,
                            SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // Starts from the real calls and replaces three, so the rest of the store's system access stays
  // genuine.
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.access = busyread::lockAfterOpen;
  calls.nowMicros = busyread::clock;
  calls.sleepMicros = busyread::sleep;
  {
    // The inner block ends the replacement before the probe and the checks run.
    zel::os::ScopedSystemCalls scope(calls);
    EXPECT_FALSE(setProxyCredentialsInLocalStore("new-user", "new-password"));
  }
  // The store has to be unlocked by now, or the probe below could not read it.
  EXPECT_FALSE(busyread::locked);
  sqlite3_close(busyread::locker);
  // The earlier user name was not known, so none was put back or deleted:
  // the new one stays, as after two plain writes, with the earlier password.
  EXPECT_EQ(runProbe("get-proxy"), "1\nnew-user\nold-password\n");
}

TEST(ClientRecords, RemovingAUserLeavesOtherUsersAlone) {
  storeProfile("G-ONE");
  storeProfile("G-TWO");
  ASSERT_EQ(setDefaultUserForClient("client.a", "G-ONE"), 0);
  ASSERT_EQ(setDefaultUserForClient("client.b", "G-ONE"), 0);
  ASSERT_EQ(setDefaultUserForClient("client.c", "G-TWO"), 0);
  // g-one differs from the removed user in case alone and must keep its default record.
  ASSERT_EQ(setDefaultUserForClient("client.d", "g-one"), 0);
  ASSERT_EQ(storeDeviceIdInLocalStore("dev-1"), 0);
  ASSERT_TRUE(setProxyCredentialsInLocalStore("proxy", "pw"));

  // The removal runs in another process, while most of the checks run in this one, so they see
  // what reached the file.
  EXPECT_EQ(runProbe("remove-user G-ONE"), "0\n");

  EXPECT_EQ(signedInKeys(), std::vector<std::string>{md5sumOf("G-TWO")});
  EXPECT_EQ(defaultUserOf("client.a"), "<none>");
  EXPECT_EQ(defaultUserOf("client.b"), "<none>");
  EXPECT_EQ(defaultUserOf("client.c"), "G-TWO");
  EXPECT_EQ(defaultUserOf("client.d"), "g-one");
  std::string deviceId;
  EXPECT_EQ(fetchDeviceIDFromLocalStore(deviceId), 0);
  EXPECT_EQ(deviceId, "dev-1");
  EXPECT_EQ(runProbe("get-proxy"), "1\nproxy\npw\n");
}

// The removal of a user's records on stores of each kind; lines at WARN
// only where it fails.
TEST(ClientRecords, RemovalOfAUsersRecordsCaseByCase) {
  clienttest::enableLogging();
  // Replaces a stored value with text that the store cannot decrypt.
  const std::string unreadable = "00112233445566778899AABBCCDDEEFF";
  struct Case {
    const char* name;                                           // what the store holds
    std::vector<std::pair<std::string, std::string>> defaults;  // client id, default user
    const char* unreadableClient;          // a client whose record no key reads
    int result;                            // the removal's result
    std::vector<std::string> clientsLeft;  // default-user records left after it
  };
  // 62 covers two cases. Without any default-user record the listing itself fails, although the
  // profile has been removed. With an unreadable record the search stops there: client.a is
  // missing afterwards because the failed read dropped it, and client.b remains because it was not
  // reached. Records of other users alone are a success.
  const Case cases[] = {
      {"no default-user record at all", {}, nullptr, 62, {}},
      {"the user is the default of two clients",
       {{"client.a", "G-ONE"}, {"client.b", "G-ONE"}, {"client.c", "G-TWO"}},
       nullptr,
       0,
       {"client.c"}},
      {"an unreadable record first in the list",
       {{"client.a", "G-OTHER"}, {"client.b", "G-ONE"}},
       "client.a",
       62,
       {"client.b"}},
      {"records of other users only", {{"client.x", "G-TWO"}}, nullptr, 0, {"client.x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an emptied table. The log is not emptied, which is why the warnings
    // are counted before the removal and compared afterwards.
    clienttest::sqlite("DELETE FROM vks_data;");
    storeProfile("G-ONE");
    storeProfile("G-TWO");
    for (const auto& entry : c.defaults)
      ASSERT_EQ(setDefaultUserForClient(entry.first, entry.second), 0);
    // The value is spoiled after the setter has run, since the setter would write a readable one.
    if (c.unreadableClient != nullptr) {
      clienttest::sqlite("UPDATE vks_data SET value='" + unreadable + "' WHERE key='" +
                         c.unreadableClient + "';");
    }
    const int warningsBefore = clienttest::countLogLines("[WARN]");
    EXPECT_EQ(removeUserDataFromLocalStore("G-ONE"), c.result);
    // The profile goes first, whatever follows.
    EXPECT_EQ(signedInKeys(), std::vector<std::string>{md5sumOf("G-TWO")});
    std::vector<std::string> left;
    // The clients are visited in the order used by clientsLeft, so the two lists can be compared
    // without sorting. Counting rows by SQL avoids the library's read, which would itself delete
    // an unreadable record.
    for (const char* client : {"client.a", "client.b", "client.c", "client.x"}) {
      if (clienttest::sqlite("SELECT count(*) FROM vks_data WHERE subDomain='RZServiceMap' AND "
                             "key='" +
                             std::string(client) + "';") == "1")
        left.push_back(client);
    }
    EXPECT_EQ(left, c.clientsLeft);
    if (c.result == 0) {
      EXPECT_EQ(clienttest::countLogLines("[WARN]"), warningsBefore);
    }
  }
  EXPECT_EQ(removeUserDataFromLocalStore(""), 1);
}

// A missing profile does not stop the removal: it still goes on to the default-user records and
// reports success.
TEST(ClientRecords, RemovingAUserWithoutProfileClearsItsDefaults) {
  ASSERT_EQ(setDefaultUserForClient("client.a", "G-ONE"), 0);
  ASSERT_EQ(setDefaultUserForClient("client.b", "G-TWO"), 0);
  EXPECT_EQ(removeUserDataFromLocalStore("G-ONE"), 0);
  EXPECT_EQ(defaultUserOf("client.a"), "<none>");
  EXPECT_EQ(defaultUserOf("client.b"), "G-TWO");
}

TEST(ClientRecords, RemovalStopsWhenTheProfileCannotBeDeleted) {
  storeProfile("G-ONE");
  ASSERT_EQ(setDefaultUserForClient("client.a", "G-ONE"), 0);
  // The trigger is limited to profile rows, so default-user records could still be deleted. That
  // client.a keeps its default therefore shows that the removal ended at the profile.
  sqlite(
      "CREATE TRIGGER keepProfiles BEFORE DELETE ON vks_data WHEN OLD.subDomain='SignInUsers' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(removeUserDataFromLocalStore("G-ONE"), 66);
  EXPECT_EQ(signedInKeys(), std::vector<std::string>{md5sumOf("G-ONE")});
  EXPECT_EQ(defaultUserOf("client.a"), "G-ONE");
}

// client.a comes before client.b in the listing, so the unreadable record is met before the one to
// be removed.
TEST(ClientRecords, RemovalStopsAtADefaultRecordThatCannotBeRead) {
  storeProfile("G-ONE");
  ASSERT_EQ(setDefaultUserForClient("client.a", "G-OTHER"), 0);
  ASSERT_EQ(setDefaultUserForClient("client.b", "G-ONE"), 0);
  sqlite("UPDATE vks_data SET value='00112233445566778899AABBCCDDEEFF' WHERE key='client.a';");
  EXPECT_EQ(removeUserDataFromLocalStore("G-ONE"), 62);
  // The profile is gone already; the user's default record is left behind.
  EXPECT_TRUE(signedInKeys().empty());
  EXPECT_EQ(defaultUserOf("client.b"), "G-ONE");
}

// What the writer and the readers of the race below have done, each side
// going on until the other has done its part.
struct RaceProgress {
  std::mutex lock;                  // guards the fields below
  std::condition_variable changed;  // a count moved or the race stopped
  int commits = 0;                  // values the writer has replaced
  int reads = 0;                    // reads the readers have finished
  bool stopped = false;             // a side could not go on
};

TEST(ClientRecords, AValueReplacedBetweenItsSizeProbeAndItsReadIsReadAgain) {
  const std::string shortValue = "s";
  // Far longer than the short value, so a read sized for one meets the other.
  const std::string longValue(70000, 'L');
  {
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSSetValueForKey("ZELLib", "Default", "deviceID", shortValue));
  }
  // The replacements the readers go on reading through; the deadline only
  // guards against a hang.
  constexpr int kCommits = 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  RaceProgress progress;
  const auto stop = [&progress] {
    std::lock_guard<std::mutex> guard(progress.lock);
    progress.stopped = true;
    progress.changed.notify_all();
  };
  std::atomic<int> failed{0};
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    ZELLib_VKSWrapper store;
    if (!store.VKSCreateLibRef()) {
      ++failed;
      return stop();
    }
    for (int i = 1; i <= kCommits; ++i) {
      if (!store.VKSSetValueForKey("ZELLib", "Default", "deviceID",
                                   i % 2 ? longValue : shortValue)) {
        ++failed;
        return stop();
      }
      std::unique_lock<std::mutex> guard(progress.lock);
      progress.commits = i;
      progress.changed.notify_all();
      // Room for the readers: the next commit comes once a read has ended
      // after this one.
      const int readsAtCommit = progress.reads;
      if (!progress.changed.wait_until(
              guard, deadline,
              [&] { return progress.reads > readsAtCommit || progress.stopped; }) ||
          progress.stopped)
        break;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      ZELLib_VKSWrapper store;
      if (!store.VKSCreateLibRef()) {
        ++failed;
        return stop();
      }
      for (;;) {
        std::string value;
        if (!store.VKSGetValueForKey("ZELLib", "Default", "deviceID", value))
          ++failed;
        else if (value != shortValue && value != longValue)
          ++wrong;
        std::lock_guard<std::mutex> guard(progress.lock);
        ++progress.reads;
        progress.changed.notify_all();
        if (progress.commits >= kCommits || progress.stopped ||
            std::chrono::steady_clock::now() >= deadline)
          return;
      }
    });
  }
  writer.join();
  stop();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(progress.commits, kCommits) << "the writer did not make its commits in time";
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

// Rewrites the stored value of (domain, subDomain, key) through the C API.
void replaceStoredValue(const std::string& inKey, const std::string& inStored) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(clienttest::storePath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "UPDATE vks_data SET value=? WHERE key=?", -1, &statement, nullptr),
      SQLITE_OK);
  sqlite3_bind_text(statement, 1, inStored.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, inKey.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// A value of 200 KB, stored under the primary key or under the fallback key
// alone, is read back in two steps (its size, then the value), each with
// its lines, and no ERROR line.
TEST(ClientRecords, ALongValueIsReadInTwoStepsWithTheirLines) {
  clienttest::enableLogging();
  ASSERT_TRUE(zeltest::writeFile(zeltest::logsFolder() + "/Silvo.trace", ""));
  clienttest::enableLogging();
  // Encrypted under the fallback key, the value must not pass for one under
  // the primary key (a wrong key gives valid padding once in 256 tries).
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string key1;
  std::string key2;
  ASSERT_TRUE(engine.generateKeyFromHDDSerialNumber(key1));
  ASSERT_TRUE(engine.generateKeyFromMachineSignature(key2));
  std::string value(200 * 1000, 'v');
  std::string underKey2;
  for (char last = 'a';; ++last) {
    value.back() = last;
    std::string plain;
    ASSERT_TRUE(engine.init(0, key2));
    ASSERT_EQ(engine.encrypt(value, underKey2), CRYPT_OK);
    ASSERT_TRUE(engine.init(0, key1));
    if (engine.decrypt(underKey2, plain) != CRYPT_OK) break;
  }
  const std::string probeLine =
      "returning size of value as:" + std::to_string(value.size() + 1) + " in vks_getValueForKey";
  const std::string performing = "Performing get value for Key ...in vks_getValueForKey";
  const std::string key1Miss = "Failed to decrypt in vks_getValueForKey using Key1";
  const std::string cipherMiss =
      "Failed in error: StreamTransformationFilter: invalid PKCS #7 block padding found";
  const std::string storeRead =
      "Successfully retreived value from vks domain:ZELLib subdomain:Default key:deviceID in "
      "vks_getValueForKey";
  const std::string wrapperRead =
      "Successfully retreived value from database for domain:ZELLib subDomain:Default "
      "key:deviceID";
  using Lines = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    bool underFallbackKey;  // rewritten under the fallback key alone
    Lines lines;            // the read's lines, level and message
  } kCases[] = {
      {"under the primary key",
       false,
       {{"TRACE", performing},
        {"INFO", probeLine},
        {"TRACE", performing},
        {"INFO", storeRead},
        {"DEBUG", wrapperRead}}},
      {"under the fallback key",
       true,
       {{"TRACE", performing},
        {"WARN", cipherMiss},
        {"WARN", key1Miss},
        {"INFO", probeLine},
        {"TRACE", performing},
        {"WARN", cipherMiss},
        {"WARN", key1Miss},
        {"INFO", storeRead},
        {"DEBUG", wrapperRead}}},
  };
  for (const auto& testCase : kCases) {
    SCOPED_TRACE(testCase.what);
    ZELLib_VKSWrapper store;
    ASSERT_TRUE(store.VKSCreateLibRef());
    ASSERT_TRUE(store.VKSSetValueForKey("ZELLib", "Default", "deviceID", value));
    if (testCase.underFallbackKey) replaceStoredValue("deviceID", underKey2);
    const std::string log = Logger::getInstance()->logFilePath();
    const size_t before = zeltest::readLines(log).size();
    std::string back;
    ASSERT_TRUE(store.VKSGetValueForKey("ZELLib", "Default", "deviceID", back));
    EXPECT_EQ(back, value);
    const std::vector<std::string> after = zeltest::readLines(log);
    Lines lines;
    for (size_t at = before; at < after.size(); ++at) {
      zeltest::LogLine line;
      ASSERT_TRUE(zeltest::parseLogLine(after[at], line)) << after[at];
      lines.emplace_back(line.level, line.message);
    }
    EXPECT_EQ(lines, testCase.lines);
  }
}

TEST(ClientRecords, ValueThatCannotBeDecryptedIsDroppedOnRead) {
  ASSERT_EQ(setDefaultUserForClient("client.a", "G-ONE"), 0);
  sqlite("UPDATE vks_data SET value='00112233445566778899AABBCCDDEEFF' WHERE key='client.a';");
  std::string guid = "unchanged";
  // The unreadable record is reported as a missing one, with the output untouched, and its row is
  // deleted by the same read. The second fetch gives the same code for a row that is really gone.
  EXPECT_EQ(fetchDefaultUserGUIDForClientID("client.a", guid), 69);
  EXPECT_EQ(guid, "unchanged");
  EXPECT_EQ(sqlite("SELECT count(*) FROM vks_data WHERE key='client.a';"), "0");
  EXPECT_EQ(fetchDefaultUserGUIDForClientID("client.a", guid), 69);
}

}  // namespace
