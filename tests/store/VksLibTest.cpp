// The vks_ interface: stored values against openssl and the sqlite3 CLI, the
// size probe, key choice and fallback, the removal of records no key reads,
// listings, deletes and a table of awkward records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "StoreTestSupport.h"
#include "base/logging/Logger.h"
#include "store/CryptEngine.h"
#include "store/VksLib.h"
#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

using storetest::freshStorePath;
using storetest::opensslDecrypt;
using storetest::opensslEncrypt;
using storetest::readValue;
using storetest::storedValue;
using zeltest::fromHex;
using zeltest::sqliteQuery;
using zeltest::sqlTextLiteral;

namespace {

// Thirty-two bytes, the size AES-256 takes. The key starts with 0x00, so code that handled it as a
// C string would see an empty key and the openssl comparisons would fail.
const std::string kKeyWithZeros =
    fromHex("0001007000000f7f00770000010203047071727300000000000a0b0c0d0e0f00");
const std::string kOtherKey =
    fromHex("0a0b0c0d707172730000000001020304747576770f0e0d0c7c7d7e7f00000000");
// Never set as key1 or key2 in these tests, so a record encrypted under it is one that reads
// cannot decrypt.
const std::string kForeignKey =
    fromHex("7f7f7f7f0000000070707070010101017e7e7e7e0202020203030303040404ff");

// Reads the whole log at each call, so a match shows that the text is somewhere in it, not which
// call wrote it.
bool logContains(const std::string& text) {
  return zeltest::readFile(Logger::getInstance()->logFilePath()).find(text) != std::string::npos;
}

// Gives each test a store file and a handle of its own. The handle's key fields are open to
// change, and tests overwrite or clear them to decide which key a call finds.
class VksLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = freshStorePath();
    ref = vks_createLibRef(path.c_str());
    // A fatal failure here skips the test body but still runs TearDown, which then passes a null
    // handle; vks_freeLibRef accepts that.
    ASSERT_NE(ref, nullptr);
  }
  void TearDown() override { EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK); }

  // The value travels as a C string and would end at its first NUL byte, so a value containing
  // NULs has to be put in with insertRow.
  int set(const std::string& key, const std::string& value) {
    return vks_setValueForKey(ref, "dom", "sub", key.c_str(), value.c_str());
  }
  int get(const std::string& key, std::string& out, bool decrypt = true) {
    return readValue(ref, "dom", "sub", key, out, decrypt);
  }
  // Puts a row into the file with the sqlite3 CLI.
  void insertRow(const std::string& key, const std::string& stored) {
    // The key is quoted by sqlTextLiteral, but stored goes between the quotes as it is and must
    // contain no single quote. The row comes from another process while ref is open, so the handle
    // has to see outside changes.
    sqliteQuery(path, "INSERT OR REPLACE INTO vks_data VALUES ('dom', 'sub', " +
                          sqlTextLiteral(key) + ", '" + stored + "')");
  }

  std::string path;          // the store file
  VksLibRef* ref = nullptr;  // a handle on it
};

}  // namespace

TEST_F(VksLibTest, StoredValuesDecryptWithOpensslForEveryLength) {
  // The library takes the key from the handle at each call, so replacing it after opening is
  // enough and openssl can be given the same bytes.
  ref->key1 = kKeyWithZeros;
  // The lengths cover the empty value, both sides of the 16-byte AES block (15, 16, 17) and values
  // of several blocks.
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 32u, 1000u}) {
    SCOPED_TRACE(length);
    std::string plain;
    // Repeats the 50 characters from 'A' to 'r'; none is NUL, so the whole text passes through the
    // C string interface.
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('A' + i % 50);
    const std::string key = "len" + std::to_string(length);
    ASSERT_EQ(set(key, plain), VKS_OK);
    const std::string stored = storedValue(path, "dom", "sub", key);
    if (length == 0) {
      EXPECT_EQ(stored, "");
      // storedValue also gives "" when there is no row, so typeof shows that the row exists and
      // holds empty text, not NULL.
      EXPECT_EQ(sqliteQuery(path, "SELECT typeof(value) FROM vks_data WHERE key='len0'"), "text");
    } else {
      // Padding adds 1 to 16 bytes, so there are length / 16 + 1 blocks of 32 hex digits each: 15
      // gives 32 digits, 16 gives 64 and 1000 gives 63 * 32 = 2016.
      EXPECT_EQ(stored.size(), 32 * (length / 16 + 1));
      EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      EXPECT_EQ(opensslDecrypt("aes-256-cbc", kKeyWithZeros, stored), plain);
    }
    // Starts non-empty so that a read which leaves the output untouched fails for the empty value
    // too.
    std::string back = "x";
    ASSERT_EQ(get(key, back), VKS_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(VksLibTest, DerivedKeysProtectValuesAndOpensslRowsReadBack) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string key1;
  std::string key2;
  std::string defaultKey;
  // A separate engine derives the keys again. They must equal the handle's, because a value can
  // only be read later if the same machine yields the same key each time.
  ASSERT_TRUE(engine.generateKeyFromHDDSerialNumber(key1));
  ASSERT_TRUE(engine.generateKeyFromMachineSignature(key2));
  ASSERT_TRUE(engine.generateDefaultKey(defaultKey));
  EXPECT_EQ(ref->key1, key1);
  EXPECT_EQ(ref->key2, key2);
  EXPECT_EQ(ref->defaultKey, defaultKey);

  ASSERT_EQ(set("token", "secret-token"), VKS_OK);
  // Decrypting with key1 alone shows that a write uses the first key when it is set, although the
  // handle holds three.
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", key1, storedValue(path, "dom", "sub", "token")),
            "secret-token");

  insertRow("fromOpenssl", opensslEncrypt("aes-256-cbc", key1, "written outside"));
  std::string back;
  ASSERT_EQ(get("fromOpenssl", back), VKS_OK);
  EXPECT_EQ(back, "written outside");
}

TEST_F(VksLibTest, SizeProbeAndBuffers) {
  ASSERT_EQ(set("k", "hello"), VKS_OK);
  size_t size = 0;
  // A null buffer makes the call a size probe: "hello" needs 5 bytes plus the terminating NUL,
  // hence 6.
  EXPECT_EQ(vks_getValueForKey(ref, "dom", "sub", "k", nullptr, &size, true), VKS_OK);
  EXPECT_EQ(size, 6u);
  char* none = nullptr;
  // Reset so that the 6 expected next cannot be left over from the first probe. A pointer to a
  // null buffer counts as a probe as well.
  size = 0;
  EXPECT_EQ(vks_getValueForKey(ref, "dom", "sub", "k", &none, &size, true), VKS_OK);
  EXPECT_EQ(size, 6u);

  char buffer[10];
  // The filler shows which bytes a call writes.
  memset(buffer, '#', sizeof(buffer));
  char* into = buffer;
  size = 5;  // exactly the length: too small
  EXPECT_EQ(vks_getValueForKey(ref, "dom", "sub", "k", &into, &size, true), VKS_BUFFER_TOO_SMALL);
  // A refused read still reports the size needed and leaves the buffer alone, so the caller can
  // retry with 6 bytes.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(buffer, 10), std::string(10, '#'));
  size = 8;
  EXPECT_EQ(vks_getValueForKey(ref, "dom", "sub", "k", &into, &size, true), VKS_OK);
  EXPECT_EQ(size, 8u);
  // The call fills all 8 bytes it was offered: 5 letters, then zeros. Size stays 8 and the two
  // bytes past it keep their filler. The explicit length 10 is needed because the literal contains
  // NULs.
  EXPECT_EQ(std::string(buffer, 10), std::string("hello\0\0\0##", 10));

  ASSERT_EQ(set("empty", ""), VKS_OK);
  size = 0;
  EXPECT_EQ(vks_getValueForKey(ref, "dom", "sub", "empty", nullptr, &size, true), VKS_OK);
  // Even an empty value needs one byte, for its terminator.
  EXPECT_EQ(size, 1u);
  std::string raw;
  ASSERT_EQ(get("k", raw, false), VKS_OK);
  EXPECT_EQ(raw, storedValue(path, "dom", "sub", "k"));  // decrypt false: the stored hex
  EXPECT_EQ(get("missing", raw), VKS_NO_RECORD);

  // A second write to the same domain, subDomain and key replaces the value.
  ASSERT_EQ(set("k", "second"), VKS_OK);
  ASSERT_EQ(get("k", raw), VKS_OK);
  EXPECT_EQ(raw, "second");
}

TEST_F(VksLibTest, DecryptedValuesKeepTheirNulBytes) {
  ref->key1 = kKeyWithZeros;
  // The length 5 is given explicitly; without it the string would stop after "a".
  const std::string plain("a\0b\0c", 5);
  insertRow("nul", opensslEncrypt("aes-256-cbc", kKeyWithZeros, plain));
  std::string back;
  ASSERT_EQ(get("nul", back), VKS_OK);
  EXPECT_EQ(back, plain);
}

TEST_F(VksLibTest, ReadFallsBackToTheSecondKeyAndRemovesWhatNoKeyReads) {
  ref->key1 = kKeyWithZeros;
  ASSERT_EQ(set("k", "written under the old primary key"), VKS_OK);
  // Moves the old primary key to second place, as after a change of keys. The read fails with
  // key1, logs that, and succeeds with key2.
  ref->key1 = kOtherKey;
  ref->key2 = kKeyWithZeros;
  std::string back;
  ASSERT_EQ(get("k", back), VKS_OK);
  EXPECT_EQ(back, "written under the old primary key");
  EXPECT_TRUE(logContains("Failed to decrypt in vks_getValueForKey using Key1"));

  insertRow("foreign", opensslEncrypt("aes-256-cbc", kForeignKey, "written under another key"));
  // Once both keys have failed, the read itself deletes the record. The caller learns this from
  // VKS_RECORD_UNREADABLE; the next read finds nothing and returns VKS_NO_RECORD.
  EXPECT_EQ(get("foreign", back), VKS_RECORD_UNREADABLE);
  EXPECT_TRUE(logContains("Failed to decrypt in vks_getValueForKey using Key2"));
  EXPECT_TRUE(logContains("Deleting record with fields domain:dom subDomain:sub key:foreign"));
  EXPECT_EQ(storedValue(path, "dom", "sub", "foreign"), "");
  EXPECT_EQ(get("foreign", back), VKS_NO_RECORD);
}

TEST_F(VksLibTest, ReadWithoutKeysFailsAndKeepsTheRecord) {
  ASSERT_EQ(set("k", "v"), VKS_OK);
  // With no key to try, a failed read says nothing about the record, so it must stay. defaultKey
  // is left as it was, and the read still fails.
  ref->key1.clear();
  ref->key2.clear();
  std::string back;
  EXPECT_EQ(get("k", back), VKS_FAILED);
  EXPECT_TRUE(logContains("key2 is empty"));
  EXPECT_NE(storedValue(path, "dom", "sub", "k"), "");
}

TEST_F(VksLibTest, WritesFallBackThroughTheKeysAndNeedOne) {
  // Writes take the first key that is not empty, in the order key1, key2, defaultKey. The log
  // names the step taken, and openssl confirms which key encrypted the value.
  ref->key1.clear();
  ref->key2 = kOtherKey;
  ASSERT_EQ(set("fallback", "v2"), VKS_OK);
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", kOtherKey, storedValue(path, "dom", "sub", "fallback")),
            "v2");
  EXPECT_TRUE(logContains("PrimaryKey is empty, trying Fallback Key"));

  ref->key2.clear();
  ref->defaultKey = kForeignKey;
  ASSERT_EQ(set("default", "v3"), VKS_OK);
  EXPECT_TRUE(logContains("FallbackKey is empty, using DefaultKey"));
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", kForeignKey, storedValue(path, "dom", "sub", "default")),
            "v3");

  // With no key at all nothing is written (no stale key of another operation is used).
  ref->defaultKey.clear();
  EXPECT_EQ(set("none", "v4"), VKS_FAILED);
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data WHERE key='none'"), "0");

  // Reads never try the default key.
  ref->key1 = kKeyWithZeros;
  // Both keys are set but neither encrypted this record, so it is unreadable; with both empty the
  // result would be VKS_FAILED.
  ref->key2 = kOtherKey;
  std::string back;
  EXPECT_EQ(get("default", back), VKS_RECORD_UNREADABLE);
}

TEST_F(VksLibTest, ListingsBelongToTheHandle) {
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(set(key, "value"), VKS_OK);
  // Same domain but another subDomain, so it must not show up in the listing below.
  ASSERT_EQ(vks_setValueForKey(ref, "dom", "elsewhere", "z", "value"), VKS_OK);
  VksRecordData** list = nullptr;
  ASSERT_EQ(vks_getRecords(ref, "key", "dom", "sub", nullptr, &list), VKS_OK);
  ASSERT_NE(list, nullptr);
  // The handle owns the listing. The caller must not free it, and may use it only until the next
  // vks_getRecords call on the handle.
  EXPECT_EQ(list, ref->records);
  std::vector<std::string> keys;
  // The array has no count; a null pointer ends it.
  for (VksRecordData** record = list; *record != nullptr; ++record) {
    keys.push_back((*record)->key);
    // Only the requested field is filled in, so the others must not be read as strings.
    EXPECT_EQ((*record)->domain, nullptr);
    EXPECT_EQ((*record)->subDomain, nullptr);
    EXPECT_EQ((*record)->value, nullptr);
  }
  // Sorted first because the test does not depend on the order of the listing.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

  VksRecordData** second = nullptr;
  ASSERT_EQ(vks_getRecords(ref, "value", "dom", "sub", "b", &second), VKS_OK);  // frees the first
  ASSERT_NE(second[0], nullptr);
  EXPECT_EQ(second[1], nullptr);
  // Listings give the value as stored, in encrypted hex; only vks_getValueForKey decrypts.
  EXPECT_EQ(std::string(second[0]->value), storedValue(path, "dom", "sub", "b"));

  // A marker address that is never dereferenced. It shows that the output pointer is not written
  // when no record matches, though the handle's previous listing is dropped all the same.
  VksRecordData** untouched = reinterpret_cast<VksRecordData**>(0x1);
  EXPECT_EQ(vks_getRecords(ref, "key", "dom", "nothing", nullptr, &untouched), VKS_NO_RECORD);
  EXPECT_EQ(untouched, reinterpret_cast<VksRecordData**>(0x1));
  EXPECT_EQ(ref->records, nullptr);

  // The field argument must be a known column name; text that would redirect the query to another
  // table is refused.
  EXPECT_EQ(vks_getRecords(ref, "key FROM vks_meta --", "dom", "sub", nullptr, &list),
            VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getRecords(ref, "", "dom", "sub", nullptr, &list), VKS_INVALID_ARGUMENT);
  // A null key lists the whole pair, while an empty key is an error, so an empty string cannot
  // widen the request by accident.
  EXPECT_EQ(vks_getRecords(ref, "key", "dom", "sub", "", &list), VKS_INVALID_ARGUMENT);
}

TEST_F(VksLibTest, DeletesOneKeyOrEveryKeyOfThePair) {
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(set(key, "value"), VKS_OK);
  ASSERT_EQ(vks_setValueForKey(ref, "dom", "elsewhere", "a", "value"), VKS_OK);
  EXPECT_EQ(vks_deleteRecordForFields(ref, "dom", "sub", "a"), VKS_OK);
  EXPECT_EQ(vks_deleteRecordForFields(ref, "dom", "sub", "missing"), VKS_OK);
  // An empty key is refused and deletes nothing: of the four rows only "a" in "sub" is gone, which
  // leaves 3. Deleting a missing key counts as success.
  EXPECT_EQ(vks_deleteRecordForFields(ref, "dom", "sub", ""), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"), "3");
  EXPECT_EQ(vks_deleteRecordForFields(ref, "dom", "sub", nullptr), VKS_OK);
  // The CLI separates columns with "|", so this is the single row left, in the other subDomain.
  EXPECT_EQ(sqliteQuery(path, "SELECT subDomain, key FROM vks_data"), "elsewhere|a");
}

TEST_F(VksLibTest, RefusesInvalidArguments) {
  size_t size = 0;
  char* none = nullptr;
  VksRecordData** list = nullptr;
  // Each refused call here has exactly one bad argument. A null key in listings and deletes, and a
  // pointer to a null buffer in reads, are valid and not the cause.
  EXPECT_EQ(vks_getValueForKey(nullptr, "d", "s", "k", &none, &size, true), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getValueForKey(ref, "d", "s", "k", &none, nullptr, true), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getValueForKey(ref, "", "s", "k", &none, &size, true), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getValueForKey(ref, "d", "s", "", &none, &size, true), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "k", nullptr), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_setValueForKey(ref, "d", "", "k", "v"), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getRecords(ref, nullptr, "d", "s", nullptr, &list), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_getRecords(ref, "key", "d", "s", nullptr, nullptr), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_deleteRecordForFields(ref, nullptr, "s", nullptr), VKS_INVALID_ARGUMENT);
  EXPECT_EQ(vks_deleteRecordForFields(ref, "d", "", nullptr), VKS_INVALID_ARGUMENT);
  VksLibRef* empty = nullptr;
  EXPECT_EQ(vks_freeLibRef(&empty), VKS_OK);
  EXPECT_EQ(vks_freeLibRef(nullptr), VKS_OK);
}

TEST(VksLibDefaultPath, NullPathUsesTheUsersPrivateStoreFile) {
  VksLibRef* ref = vks_createLibRef(nullptr);
  ASSERT_NE(ref, nullptr);
  const std::string expected = zeltest::testHome() + "/.local/share/Vexil/ZUMI/vks.db";
  EXPECT_EQ(ref->dbPath, expected);
  EXPECT_EQ(vks_setValueForKey(ref, "d", "s", "k", "v"), VKS_OK);
  EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
  // Freeing also clears the caller's pointer, so a second call with it does nothing.
  EXPECT_EQ(ref, nullptr);
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves the store to its owner, and 0700 on the folder
  // keeps other users from everything below it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((zeltest::testHome() + "/.local/share/Vexil").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(logContains("Successfully opened vks session, db location:" + expected));
}

TEST(VksLibAwkwardRecords, RoundTripAsData) {
  struct Record {
    std::string domain;     // record identity, first part
    std::string subDomain;  // second part
    std::string key;        // third part
    std::string value;      // the value
  };
  // Quotes, SQL text and printf directives must come back as plain data. The big value is
  // 1,048,576 bytes plus "end", so a cut tail would show, and the last key is 300 characters long.
  const std::vector<Record> records = {
      {"ZELLib", "SignInUsers", "it's", "value with 'quotes' and \"double quotes\""},
      {"ZELLib", "SignInUsers", "'); DROP TABLE vks_data;--", "'); DROP TABLE vks_data;--"},
      {"'); DROP TABLE vks_data;--", "x' OR '1'='1", "k", "v"},
      {"100%", "%s%n%d", "%x%%", "50% off %s %n"},
      {"ZELLib", "Default", "empty", ""},
      {"ZELLib", "Big", "one MiB", std::string(1 << 20, 'm') + "end"},
      {"Grüße", "日本語", "ключ", "değer ✓ \xF0\x9F\x94\x91"},
      {"d", "s", std::string(300, 'k'), "long key"},
  };
  const std::string path = freshStorePath();
  for (const Record& r : records) {
    // A new handle for each record, so every value has to outlast the handle that wrote it.
    VksLibRef* ref = vks_createLibRef(path.c_str());
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(vks_setValueForKey(ref, r.domain.c_str(), r.subDomain.c_str(), r.key.c_str(),
                                 r.value.c_str()),
              VKS_OK);
    ASSERT_EQ(vks_freeLibRef(&ref), VKS_OK);
  }
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"), std::to_string(records.size()));
  VksLibRef* ref = vks_createLibRef(path.c_str());
  ASSERT_NE(ref, nullptr);
  for (const Record& r : records) {
    // Cut to 40 characters to keep the 300-character key out of failure messages.
    SCOPED_TRACE(r.key.substr(0, 40));
    EXPECT_EQ(
        sqliteQuery(path, "SELECT count(*) FROM vks_data WHERE domain=" + sqlTextLiteral(r.domain) +
                              " AND subDomain=" + sqlTextLiteral(r.subDomain) +
                              " AND key=" + sqlTextLiteral(r.key)),
        "1");
    std::string back = "x";
    ASSERT_EQ(readValue(ref, r.domain, r.subDomain, r.key, back), VKS_OK);
    EXPECT_EQ(back, r.value);
    VksRecordData** list = nullptr;
    ASSERT_EQ(vks_getRecords(ref, "key", r.domain.c_str(), r.subDomain.c_str(), nullptr, &list),
              VKS_OK);
    // Two records share ZELLib and SignInUsers, so the key is searched for in the listing, not
    // expected at a fixed place.
    bool listed = false;
    for (VksRecordData** record = list; *record != nullptr; ++record)
      listed |= r.key == (*record)->key;
    EXPECT_TRUE(listed);
  }
  EXPECT_EQ(vks_deleteRecordForFields(ref, "'); DROP TABLE vks_data;--", "x' OR '1'='1", nullptr),
            VKS_OK);
  // Only the one record of that pair goes, 8 - 1 = 7; the quote and OR text in its names matched
  // nothing else.
  EXPECT_EQ(sqliteQuery(path, "SELECT count(*) FROM vks_data"), std::to_string(records.size() - 1));
  EXPECT_EQ(vks_freeLibRef(&ref), VKS_OK);
}
