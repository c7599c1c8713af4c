#include "store/VksLib.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/logging/Logger.h"
#include "base/os/BoundaryGuard.h"
#include "base/os/Text.h"
#include "base/platform/PlatformUtils.h"
#include "store/CancelPoint.h"
#include "store/CryptEngine.h"

using zel::logging::LogCall;

namespace {

const char kTag[] = "VKS";
const char kCryptTag[] = "CryptEngine";
const char kSetTransactionName[] = "setValueTransaction";
const char kStoreFileBelowAppData[] = "/Vexil/ZUMI/vks.db";

Logger* logger() { return Logger::getInstance(); }

// Runs the body of an interface function with the caller's cancellation
// deferred to the store's busy sleeps; an exception (only an allocation
// failure can raise one) becomes a log line and the failure result, while a
// cancelled or exiting thread unwinds on through.
template <class Result, class Body>
Result guarded(const char* operation, Result failure, Body body) {
  zel::store::DeferredCancellation deferred;
  return zel::os::guardBoundary(failure, body, [operation] {
    logger()->logError(kTag, "Unexpected failure in %s", operation);
  });
}

// The texts of the argument checks a record operation starts with.
struct Preamble {
  LogCall entryLevel;         // level of the entry line; null for none
  const char* entryLine;      // logged before anything else
  LogCall nullLevel;          // level of the null-pointer line
  const char* nullLine;       // a required pointer is null
  const char* emptyLines[3];  // an empty domain, subDomain or (given) key
  const char* notOpenLine;    // WARN: the handle's database is not open
};

bool noExtraCheck() { return true; }

// The checks of every record operation, in their order: the entry line, the
// required pointers (pointersGiven), empty texts (a null key is not given),
// the operation's own check, then the handle's database. VKS_OK or the
// failure result.
template <class ExtraCheck = bool (*)()>
int checkArguments(const Preamble& texts, VksLibRef* ref, bool pointersGiven, const char* domain,
                   const char* subDomain, const char* key, ExtraCheck extraCheck = noExtraCheck) {
  if (texts.entryLevel != nullptr) (logger()->*texts.entryLevel)(kTag, "%s", texts.entryLine);
  if (ref == nullptr || !pointersGiven) {
    (logger()->*texts.nullLevel)(kTag, "%s", texts.nullLine);
    return VKS_INVALID_ARGUMENT;
  }
  const char* const given[3] = {domain, subDomain, key};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr && *given[i] == '\0') {
      logger()->logWarn(kTag, "%s", texts.emptyLines[i]);
      return VKS_INVALID_ARGUMENT;
    }
  }
  if (!extraCheck()) return VKS_INVALID_ARGUMENT;
  if (!vkd_isSessionOpen(&ref->dbSession)) {
    logger()->logWarn(kTag, "%s", texts.notOpenLine);
    return VKS_FAILED;
  }
  return VKS_OK;
}

const Preamble kReadPreamble = {
    &Logger::logTrace,
    "Performing get value for Key ...in vks_getValueForKey",
    &Logger::logWarn,
    "Invalid arguments in get value for key...in vks_getValueForKey",
    {"Invalid domain to getValForKey", "Invalid sub domain to getValForKey",
     "Invalid key to getValForKey"},
    "VKS db is not initialized, can not proceed for getValForKey"};

const Preamble kWritePreamble = {
    &Logger::logTrace,
    "Performing set value for key ...",
    &Logger::logError,
    "Invalid arguments in set value for key...",
    {"Invalid domain to setValForKey", "Invalid sub domain to setValForKey",
     "Invalid key to setValForKey"},
    "VKS db is not initialized, can not proceed for setValForKey"};

const Preamble kListPreamble = {
    &Logger::logInfo,
    "Performing vks_getRecords...",
    &Logger::logError,
    "Invalid arguments to vks_getRecords...",
    {"Invalid domain to vks_getRecordsForFields", "Invalid subDomain to vks_getRecordsForFields",
     "Invalid key to vks_getRecordsForFields"},
    "VKS db is not initialized, can not proceed for vks_getRecordsForFields"};

const Preamble kDeletePreamble = {
    nullptr,
    nullptr,
    &Logger::logError,
    "Invalid arguments to vks_deleteRecordForFields...",
    {"Invalid domain to vks_deleteRecordForFields",
     "Invalid subDomain to vks_deleteRecordForFields", "Invalid key to vks_deleteRecordForFields"},
    "VKS db is not initialized, can not proceed for vks_deleteRecordForFields"};

// Frees every record of a list and the list itself.
void freeRecordList(VksRecordData** list) {
  for (VksRecordData** record = list; *record != nullptr; ++record) {
    std::free((*record)->domain);
    std::free((*record)->subDomain);
    std::free((*record)->key);
    std::free((*record)->value);
    std::free(*record);
  }
  std::free(list);
}

// The record field of each column, in the order of kVksColumns.
char* VksRecordData::*const kRecordDataFields[4] = {
    &VksRecordData::domain, &VksRecordData::subDomain, &VksRecordData::key, &VksRecordData::value};

// Copies the non-empty fields of one row into a record of a listing; false
// (with a FATAL line) when a copy fails.
bool copyRecordFields(const VksRecord& row, VksRecordData* record, int index) {
  for (size_t i = 0; i < 4; ++i) {
    const VksColumn& column = kVksColumns[i];
    const std::string& source = row.*column.field;
    if (source.empty()) continue;
    if (!_vks_copyDataBuffer(&(record->*kRecordDataFields[i]), source)) {
      logger()->logFatal(kTag, "Failed in copying %s to recordData in vks_getRecords", column.name);
      return false;
    }
    logger()->logTrace(kTag, "Copied %s data at record index :%d in vks_getRecords", column.name,
                       index);
  }
  return true;
}

// The handle's keys in the order reads and writes try them, with their
// lines. Reads try the rows that have read lines; the last of them is the
// fallback, whose misses end the read. A write takes the first key that is
// not empty.
struct StoreKey {
  std::string VksLibRef::*key;  // the handle's key
  LogCall readMissLevel;        // level of a read's empty and failed lines; null: never reads
  const char* readEmptyLine;    // a read finds the key empty
  const char* initFailedLine;   // ERROR: the engine did not take the key
  const char* decryptLine;      // the key does not decrypt the value
  LogCall writeEmptyLevel;      // level of writeEmptyLine
  const char* writeEmptyLine;   // a write finds the key empty; null: no line
};

const StoreKey kStoreKeys[] = {
    {&VksLibRef::key1, &Logger::logWarn, "key1 is empty",
     "Failed to initialize crypt Engine in vks_getValueForKey for key1",
     "Failed to decrypt in vks_getValueForKey using Key1", &Logger::logWarn,
     "PrimaryKey is empty, trying Fallback Key"},
    {&VksLibRef::key2, &Logger::logError, "key2 is empty",
     "Failed to initialize crypt Engine in vks_getValueForKey for key2",
     "Failed to decrypt in vks_getValueForKey using Key2", &Logger::logError,
     "FallbackKey is empty, using DefaultKey"},
    {&VksLibRef::defaultKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The fallback: the last key a read tries.
const StoreKey& kFallbackKey = kStoreKeys[1];

// Decrypts a stored value with the primary key, else with the fallback key;
// the default key never reads. The primary key's misses are WARN lines and
// go on to the fallback, the fallback's are ERROR lines and end the read.
// VKS_OK with outPlain set; VKS_FAILED when the fallback key is empty or the
// engine takes no key; VKS_RECORD_UNREADABLE when neither key decrypts it.
int decryptWithFallback(const VksLibRef& ref, const std::string& stored, std::string& outPlain) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  for (const StoreKey& row : kStoreKeys) {
    if (row.readMissLevel == nullptr) break;
    const bool fallback = &row == &kFallbackKey;
    const std::string& key = ref.*row.key;
    if (key.empty()) {
      (logger()->*row.readMissLevel)(kTag, "%s", row.readEmptyLine);
      if (fallback) return VKS_FAILED;
      continue;
    }
    if (!engine.init(0, key)) {
      logger()->logError(kTag, "%s", row.initFailedLine);
      return VKS_FAILED;
    }
    if (engine.decrypt(stored, outPlain) == CRYPT_OK) return VKS_OK;
    (logger()->*row.readMissLevel)(kTag, "%s", row.decryptLine);
  }
  return VKS_RECORD_UNREADABLE;
}

// The key a write encrypts with: the first that is not empty, each empty one
// before it logged; null when all are empty.
const std::string* writeKeyOf(const VksLibRef& ref) {
  for (const StoreKey& row : kStoreKeys) {
    const std::string& key = ref.*row.key;
    if (!key.empty()) return &key;
    if (row.writeEmptyLine != nullptr)
      (logger()->*row.writeEmptyLevel)(kTag, "%s", row.writeEmptyLine);
  }
  return nullptr;
}

int readValue(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
              char** buffer, size_t* size, bool decrypt) {
  const int ready = checkArguments(kReadPreamble, ref, domain && subDomain && key && size, domain,
                                   subDomain, key);
  if (ready != VKS_OK) return ready;
  std::vector<VksRecord> rows;
  if (vkd_getRecordsWithFields(&ref->dbSession, {"value"}, domain, subDomain, key, &rows) !=
      VKD_OK) {
    logger()->logWarn(kTag, "Failed in getting records for fields in vks_getValueForKey");
    return VKS_FAILED;
  }
  if (rows.empty()) {
    logger()->logInfo(kTag, "No Record found for the input fields in vks_getValueForKey");
    return VKS_NO_RECORD;
  }
  // The decrypted text is wiped before its memory goes back.
  const std::string& stored = rows.front().value;
  std::string plain;
  const zel::os::WipedOnExit wiped{&plain};
  const bool decrypting = !stored.empty() && decrypt;
  if (decrypting) {
    const int decrypted = decryptWithFallback(*ref, stored, plain);
    if (decrypted == VKS_RECORD_UNREADABLE) {
      logger()->logInfo(kTag, "Deleting record with fields domain:%s subDomain:%s key:%s", domain,
                        subDomain, key);
      // The read fails either way; a record that stays is removed by the
      // next read, and the delete logs its own failure.
      static_cast<void>(vkd_deleteRecordsWithFields(&ref->dbSession, domain, subDomain, key));
    }
    if (decrypted != VKS_OK) return decrypted;
  }
  const std::string& value = decrypting ? plain : stored;

  // The value is carried with its length: a decrypted value may hold NUL bytes.
  const size_t length = value.size();
  if (buffer == nullptr || *buffer == nullptr) {
    *size = length + 1;
    logger()->logInfo(kTag, "returning size of value as:%zu in vks_getValueForKey", *size);
    return VKS_OK;
  }
  if (*size > length) {
    std::memcpy(*buffer, value.data(), length);
    std::memset(*buffer + length, 0, *size - length);
    logger()->logInfo(kTag,
                      "Successfully retreived value from vks domain:%s subdomain:%s key:%s in "
                      "vks_getValueForKey",
                      domain, subDomain, key);
    return VKS_OK;
  }
  logger()->logError(kTag, "Insufficient buffer size...in vks_getValueForKey");
  *size = length + 1;
  return VKS_BUFFER_TOO_SMALL;
}

// Ends the write's transaction after its end failed: the end's failure is
// the result, the rollback only keeps the handle usable for later writes.
void abandonWriteTransaction(VkdSession* session) {
  static_cast<void>(vkd_rollbackTransaction(session, kSetTransactionName));
}

int writeValue(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
               const char* value) {
  const int ready = checkArguments(kWritePreamble, ref, domain && subDomain && key && value, domain,
                                   subDomain, key);
  if (ready != VKS_OK) return ready;

  std::string stored;
  if (*value != '\0') {
    const std::string* writeKey = writeKeyOf(*ref);
    CryptEngine engine(0, CryptEngine::sharedKey);
    // With no key of its own the handle would encrypt under whatever key
    // another operation left behind, which no read of this handle can undo.
    if (writeKey == nullptr || !engine.init(0, *writeKey)) {
      logger()->logError(kTag, "Failed to initialize crypt Engine in vks_setValueForKey");
      return VKS_FAILED;
    }
    std::string plain = value;
    const zel::os::WipedOnExit wiped{&plain};
    if (engine.encrypt(plain, stored) != CRYPT_OK) {
      logger()->logError(kTag, "failed to encrypt in vks_setValueForKey");
      return VKS_FAILED;
    }
  }

  VkdSession* session = &ref->dbSession;
  // A fork does not come between the transaction's statements; one that
  // gives way to a fork is rolled back and the transaction runs again.
  zel::store::TransactionRound round(session, kSetTransactionName);
  for (;;) {
    if (vkd_beginTransaction(session, kSetTransactionName) != VKD_OK) {
      logger()->logError(kTag, "Failed in begin set transaction in vks_setValueForKey");
      return VKS_FAILED;
    }
    if (vkd_setValueWithFields(session, domain, subDomain, key, stored) != VKD_OK) {
      if (round.rolledBackForFork()) continue;
      logger()->logError(kTag, "Failed in setting value for key in vks_setValueForKey");
      if (vkd_rollbackTransaction(session, kSetTransactionName) != VKD_OK) {
        logger()->logError(kTag, "Failed in rollback set transaction in vks_setValueForKey");
      }
      return VKS_WRITE_FAILED;
    }
    if (vkd_endTransaction(session, kSetTransactionName) == VKD_OK) break;
    if (round.rolledBackForFork()) continue;
    logger()->logError(kTag, "Failed in end set transaction in vks_setValueForKey");
    abandonWriteTransaction(session);
    return VKS_FAILED;
  }
  logger()->logInfo(kTag,
                    "Successfully updated vks.db for fields domain:%s subdomain:%s key:%s in "
                    "vks_setValueForKey",
                    domain, subDomain, key);
  return VKS_OK;
}

int listRecords(VksLibRef* ref, const char* fieldName, const char* domain, const char* subDomain,
                const char* key, VksRecordData*** list) {
  const int ready = checkArguments(
      kListPreamble, ref, fieldName && domain && subDomain && list, domain, subDomain, key, [&] {
        // Only a column of the record reaches the select list.
        if (*fieldName != '\0' && vkd_isColumnName(fieldName)) return true;
        logger()->logWarn(kTag, "Invalid fieldname to vks_getRecordsForFields");
        return false;
      });
  if (ready != VKS_OK) return ready;
  if (ref->records != nullptr) {
    logger()->logDebug(kTag,
                       "Freeing already allocated buffer to libref records in vks_getRecords");
    // It fails only for an empty list, which a handle never keeps.
    static_cast<void>(_vks_freeRecordData(&ref->records));
    ref->records = nullptr;
  }

  std::vector<VksRecord> rows;
  if (vkd_getRecordsWithFields(&ref->dbSession, {fieldName}, domain, subDomain,
                               key != nullptr ? key : "", &rows) != VKD_OK) {
    logger()->logWarn(kTag, "Failed in getting records for fields in vks_getRecords");
    return VKS_FAILED;
  }
  if (rows.empty()) {
    logger()->logInfo(kTag, "No Record found for the input fields in vks_getRecords");
    return VKS_NO_RECORD;
  }

  VksRecordData** records =
      static_cast<VksRecordData**>(std::calloc(rows.size() + 1, sizeof(VksRecordData*)));
  if (records == nullptr) {
    logger()->logFatal(kTag, "Failed in memory allocation to record list in vks_getRecords");
    return VKS_FAILED;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    records[i] = static_cast<VksRecordData*>(std::calloc(1, sizeof(VksRecordData)));
    if (records[i] == nullptr) {
      logger()->logFatal(kTag, "Failed in memory allocation to record list in vks_getRecords");
      freeRecordList(records);
      return VKS_FAILED;
    }
    if (!copyRecordFields(rows[i], records[i], static_cast<int>(i))) {
      freeRecordList(records);
      return VKS_FAILED;
    }
  }
  ref->records = records;
  *list = records;
  logger()->logTrace(kTag, "Data provided successfully datacount:%d in vks_getRecords",
                     static_cast<int>(rows.size()));
  return VKS_OK;
}

int deleteRecords(VksLibRef* ref, const char* domain, const char* subDomain, const char* key) {
  const int ready =
      checkArguments(kDeletePreamble, ref, domain && subDomain, domain, subDomain, key);
  if (ready != VKS_OK) return ready;
  const char* keyText = key != nullptr ? key : "";
  if (vkd_deleteRecordsWithFields(&ref->dbSession, domain, subDomain, keyText) != VKD_OK) {
    logger()->logError(kTag, "Failed in deleting records for fields in vks_deleteRecordForFields");
    return VKS_DELETE_FAILED;
  }
  logger()->logInfo(kTag,
                    "Successfully deleted records in vks.db for domain:%s subDomain:%s key:%s "
                    "vks_deleteRecordForFields",
                    domain, subDomain, keyText);
  return VKS_OK;
}

}  // namespace

bool getPrefsFilePath(std::string& path) {
  NativeString folder;
  if (!utilGetUserAppDataFolder(folder)) {
    logger()->logError(kTag, "failed to get user specific Folder path ...");
    return false;
  }
  std::string folderText;
  if (!utilConvertToString(folder.c_str(), folderText)) {
    logger()->logError(kTag,
                       "failed to convert user specific Folder path from nativestring to string ");
    return false;
  }
  path = folderText + kStoreFileBelowAppData;
  return true;
}

int getDefaultPrefsFilePath(const char* path, std::string& out) {
  if (path != nullptr) {
    out = path;
    return VKS_OK;
  }
  if (!getPrefsFilePath(out)) {
    logger()->logError(kTag, "failed in getting default prefsFilePath ");
    return VKS_FAILED;
  }
  return VKS_OK;
}

VksLibRef* vks_createLibRef(const char* path) {
  return guarded<VksLibRef*>("vks_createLibRef", nullptr, [&]() -> VksLibRef* {
    Logger::getInstance()->configure(Logger::kVerbosityInfo, "VKS", nullptr);
    std::unique_ptr<VksLibRef> ref(new (std::nothrow) VksLibRef);
    if (!ref) {
      logger()->logError(kTag, "Failed in creating VKS Refrence in vks_createLibRef");
      return nullptr;
    }
    if (getDefaultPrefsFilePath(path, ref->dbPath) != VKS_OK) {
      logger()->logError(kTag, "Failed to get pref file path...in vks_createLibRef");
      return nullptr;
    }
    if (vkd_openSession(&ref->dbSession, ref->dbPath) != VKD_OK) {
      logger()->logError(kTag, "Failed opening vks database session in vks_createLibRef");
      return nullptr;
    }
    CryptEngine engine(0, CryptEngine::sharedKey);
    if (!engine.generateKeyFromHDDSerialNumber(ref->key1)) {
      logger()->logWarn(kCryptTag, "Failed in key1 generation");
    }
    if (!engine.generateKeyFromMachineSignature(ref->key2)) {
      logger()->logError(kCryptTag, "Failed in key2 generation");
    }
    if (!engine.generateDefaultKey(ref->defaultKey)) {
      logger()->logError(kCryptTag, "Failed in key generation");
    }
    logger()->logInfo(kTag, "Successfully opened vks session, db location:%s in vks_createLibRef",
                      ref->dbPath.c_str());
    return ref.release();
  });
}

int vks_freeLibRef(VksLibRef** ref) {
  return guarded("vks_freeLibRef", static_cast<int>(VKS_FAILED), [&]() -> int {
    if (ref == nullptr || *ref == nullptr) {
      logger()->logInfo(kTag, "Released VKS refrence successfully in vks_freeLibRef");
      return VKS_OK;
    }
    if (vkd_closeSession(&(*ref)->dbSession) != VKD_OK) {
      logger()->logError(kTag,
                         "Failed in closing vks db session, vks can not be released in "
                         "vks_freeLibRef");
      return VKS_FAILED;
    }
    // It fails only for an empty list, which a handle never keeps.
    if ((*ref)->records != nullptr) static_cast<void>(_vks_freeRecordData(&(*ref)->records));
    delete *ref;
    *ref = nullptr;
    logger()->logInfo(kTag, "Released VKS refrence successfully in vks_freeLibRef");
    return VKS_OK;
  });
}

int vks_getValueForKey(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
                       char** buffer, size_t* size, bool decrypt) {
  return guarded("vks_getValueForKey", static_cast<int>(VKS_FAILED),
                 [&] { return readValue(ref, domain, subDomain, key, buffer, size, decrypt); });
}

int vks_setValueForKey(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
                       const char* value) {
  return guarded("vks_setValueForKey", static_cast<int>(VKS_FAILED),
                 [&] { return writeValue(ref, domain, subDomain, key, value); });
}

int vks_getRecords(VksLibRef* ref, const char* fieldName, const char* domain, const char* subDomain,
                   const char* key, VksRecordData*** list) {
  return guarded("vks_getRecords", static_cast<int>(VKS_FAILED),
                 [&] { return listRecords(ref, fieldName, domain, subDomain, key, list); });
}

int vks_deleteRecordForFields(VksLibRef* ref, const char* domain, const char* subDomain,
                              const char* key) {
  return guarded("vks_deleteRecordForFields", static_cast<int>(VKS_FAILED),
                 [&] { return deleteRecords(ref, domain, subDomain, key); });
}

bool _vks_copyDataBuffer(char** destination, const std::string& source) {
  if (source.empty()) {
    logger()->logWarn(kTag, "Source Buffer is empty in _vks_copyDataBuffer");
    return false;
  }
  if (*destination != nullptr) {
    logger()->logWarn(kTag, "Destination buffer already has some data in _vks_copyDataBuffer");
    return false;
  }
  char* copy = static_cast<char*>(std::calloc(source.size() + 1, 1));
  if (copy == nullptr) {
    logger()->logFatal(kTag,
                       "Failed in allocating memory to destination buffer in _vks_copyDataBuffer");
    return false;
  }
  *destination = copy;
  if (!utilSafeStringCopy(copy, source.size() + 1, source.c_str())) {
    logger()->logFatal(kTag, "Failed in copying sourceBuffer to destinationBuffer");
    return false;
  }
  return true;
}

bool _vks_freeRecordData(VksRecordData*** list) {
  if (list == nullptr || *list == nullptr || (*list)[0] == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments to _vks_freeRecordData");
    return false;
  }
  freeRecordList(*list);
  *list = nullptr;
  logger()->logDebug(kTag, "Freed allocated memory to the record buffer");
  return true;
}
