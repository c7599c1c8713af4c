#include "store/VksLib.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/logging/Logger.h"
#include "base/platform/PlatformUtils.h"
#include "store/CryptEngine.h"

namespace {

const char kTag[] = "VKS";
const char kCryptTag[] = "CryptEngine";
const char kSetTransactionName[] = "setValueTransaction";
const char kStoreFileBelowAppData[] = "/Vexil/ZUMI/vks.db";

Logger* logger() { return Logger::getInstance(); }

// Runs the body of an interface function; an exception (only an allocation
// failure can raise one) becomes a log line and the failure result.
template <class Result, class Body>
Result guarded(const char* operation, Result failure, Body body) {
  try {
    return body();
  } catch (...) {
    logger()->logError(kTag, "Unexpected failure in %s", operation);
    return failure;
  }
}

// One text an operation names, and its WARN line when it is given but empty.
struct NamedText {
  const char* text;          // the caller's text; null counts as not given
  const char* emptyMessage;  // logged when the text is empty
};

// False, with the text's WARN line, at the first given text that is empty.
bool allGivenTextsFilled(std::initializer_list<NamedText> texts) {
  for (const NamedText& named : texts) {
    if (named.text != nullptr && *named.text == '\0') {
      logger()->logWarn(kTag, "%s", named.emptyMessage);
      return false;
    }
  }
  return true;
}

bool isListableField(const char* fieldName) {
  for (const char* field : {"domain", "subDomain", "key", "value"}) {
    if (std::strcmp(fieldName, field) == 0) return true;
  }
  return false;
}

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

// Copies the non-empty fields of one row into a record of a listing; false
// (with a FATAL line) when a copy fails.
bool copyRecordFields(const VksRecord& row, VksRecordData* record, int index) {
  struct Field {
    const std::string* source;  // the row's text
    char** destination;         // the record's field
    const char* name;           // for the TRACE line
    const char* failure;        // the FATAL line
  };
  const Field fields[] = {
      {&row.domain, &record->domain, "domain",
       "Failed in copying domain to recordData in vks_getRecords"},
      {&row.subDomain, &record->subDomain, "subDomain",
       "Failed in copying subDomain to recordData in vks_getRecords"},
      {&row.key, &record->key, "key", "Failed in copying key to recordData in vks_getRecords"},
      {&row.value, &record->value, "value",
       "Failed in copying value to recordData in vks_getRecords"},
  };
  for (const Field& field : fields) {
    if (field.source->empty()) continue;
    if (!_vks_copyDataBuffer(field.destination, *field.source)) {
      logger()->logFatal(kTag, "%s", field.failure);
      return false;
    }
    logger()->logTrace(kTag, "Copied %s data at record index :%d in vks_getRecords", field.name,
                       index);
  }
  return true;
}

// Decrypts a stored value with one key: 0 and out set, the decryption's
// failure code, or -1 when the engine cannot take the key.
int decryptWithKey(CryptEngine& engine, const std::string& key, const std::string& stored,
                   std::string& out) {
  if (!engine.init(0, key)) return -1;
  return engine.decrypt(stored, out);
}

int readValue(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
              char** buffer, size_t* size, bool decrypt) {
  logger()->logTrace(kTag, "Performing get value for Key ...in vks_getValueForKey");
  if (ref == nullptr || domain == nullptr || subDomain == nullptr || key == nullptr ||
      size == nullptr) {
    logger()->logWarn(kTag, "Invalid arguments in get value for key...in vks_getValueForKey");
    return VKS_INVALID_ARGUMENT;
  }
  if (!allGivenTextsFilled({{domain, "Invalid domain to getValForKey"},
                            {subDomain, "Invalid sub domain to getValForKey"},
                            {key, "Invalid key to getValForKey"}})) {
    return VKS_INVALID_ARGUMENT;
  }
  if (!vkd_isSessionOpen(&ref->dbSession)) {
    logger()->logWarn(kTag, "VKS db is not initialized, can not proceed for getValForKey");
    return VKS_FAILED;
  }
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
  std::string value = rows.front().value;

  if (!value.empty() && decrypt) {
    CryptEngine engine(0, CryptEngine::sharedKey);
    std::string plain;
    bool decrypted = false;
    if (ref->key1.empty()) {
      logger()->logWarn(kTag, "key1 is empty");
    } else {
      int result = decryptWithKey(engine, ref->key1, value, plain);
      if (result == -1) {
        logger()->logError(kTag,
                           "Failed to initialize crypt Engine in vks_getValueForKey for key1");
        return VKS_FAILED;
      }
      decrypted = result == 0;
      if (!decrypted) logger()->logWarn(kTag, "Failed to decrypt in vks_getValueForKey using Key1");
    }
    if (!decrypted) {
      if (ref->key2.empty()) {
        logger()->logError(kTag, "key2 is empty");
        return VKS_FAILED;
      }
      int result = decryptWithKey(engine, ref->key2, value, plain);
      if (result == -1) {
        logger()->logError(kTag,
                           "Failed to initialize crypt Engine in vks_getValueForKey for key2");
        return VKS_FAILED;
      }
      if (result != 0) {
        logger()->logError(kTag, "Failed to decrypt in vks_getValueForKey using Key2");
        logger()->logInfo(kTag, "Deleting record with fields domain:%s subDomain:%s key:%s", domain,
                          subDomain, key);
        vkd_deleteRecordsWithFields(&ref->dbSession, domain, subDomain, key);
        return VKS_RECORD_UNREADABLE;
      }
    }
    value = plain;
  }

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

int writeValue(VksLibRef* ref, const char* domain, const char* subDomain, const char* key,
               const char* value) {
  logger()->logTrace(kTag, "Performing set value for key ...");
  if (ref == nullptr || domain == nullptr || subDomain == nullptr || key == nullptr ||
      value == nullptr) {
    logger()->logError(kTag, "Invalid arguments in set value for key...");
    return VKS_INVALID_ARGUMENT;
  }
  if (!allGivenTextsFilled({{domain, "Invalid domain to setValForKey"},
                            {subDomain, "Invalid sub domain to setValForKey"},
                            {key, "Invalid key to setValForKey"}})) {
    return VKS_INVALID_ARGUMENT;
  }
  if (!vkd_isSessionOpen(&ref->dbSession)) {
    logger()->logWarn(kTag, "VKS db is not initialized, can not proceed for setValForKey");
    return VKS_FAILED;
  }

  std::string stored;
  if (*value != '\0') {
    const std::string* writeKey = &ref->key1;
    if (writeKey->empty()) {
      logger()->logWarn(kTag, "PrimaryKey is empty, trying Fallback Key");
      writeKey = &ref->key2;
    }
    if (writeKey->empty()) {
      logger()->logError(kTag, "FallbackKey is empty, using DefaultKey");
      writeKey = &ref->defaultKey;
    }
    CryptEngine engine(0, CryptEngine::sharedKey);
    // With no key of its own the handle would encrypt under whatever key
    // another operation left behind, which no read of this handle can undo.
    if (writeKey->empty() || !engine.init(0, *writeKey)) {
      logger()->logError(kTag, "Failed to initialize crypt Engine in vks_setValueForKey");
      return VKS_FAILED;
    }
    if (engine.encrypt(value, stored) != 0) {
      logger()->logError(kTag, "failed to encrypt in vks_setValueForKey");
      return VKS_FAILED;
    }
  }

  VkdSession* session = &ref->dbSession;
  if (vkd_beginTransaction(session, kSetTransactionName) != VKD_OK) {
    logger()->logError(kTag, "Failed in begin set transaction in vks_setValueForKey");
    return VKS_FAILED;
  }
  if (vkd_setValueWithFields(session, domain, subDomain, key, stored) != VKD_OK) {
    logger()->logError(kTag, "Failed in setting value for key in vks_setValueForKey");
    if (vkd_rollbackTransaction(session, kSetTransactionName) != VKD_OK) {
      logger()->logError(kTag, "Failed in rollback set transaction in vks_setValueForKey");
    }
    return VKS_WRITE_FAILED;
  }
  if (vkd_endTransaction(session, kSetTransactionName) != VKD_OK) {
    logger()->logError(kTag, "Failed in end set transaction in vks_setValueForKey");
    // An open transaction would make every later write of this handle fail.
    vkd_rollbackTransaction(session, kSetTransactionName);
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
  logger()->logInfo(kTag, "Performing vks_getRecords...");
  if (ref == nullptr || fieldName == nullptr || domain == nullptr || subDomain == nullptr ||
      list == nullptr) {
    logger()->logError(kTag, "Invalid arguments to vks_getRecords...");
    return VKS_INVALID_ARGUMENT;
  }
  if (!allGivenTextsFilled({{domain, "Invalid domain to vks_getRecordsForFields"},
                            {subDomain, "Invalid subDomain to vks_getRecordsForFields"},
                            {key, "Invalid key to vks_getRecordsForFields"}})) {
    return VKS_INVALID_ARGUMENT;
  }
  // Only a column of the record reaches the select list.
  if (*fieldName == '\0' || !isListableField(fieldName)) {
    logger()->logWarn(kTag, "Invalid fieldname to vks_getRecordsForFields");
    return VKS_INVALID_ARGUMENT;
  }
  if (!vkd_isSessionOpen(&ref->dbSession)) {
    logger()->logWarn(kTag,
                      "VKS db is not initialized, can not proceed for vks_getRecordsForFields");
    return VKS_FAILED;
  }
  if (ref->records != nullptr) {
    logger()->logDebug(kTag,
                       "Freeing already allocated buffer to libref records in vks_getRecords");
    _vks_freeRecordData(&ref->records);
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
  if (ref == nullptr || domain == nullptr || subDomain == nullptr) {
    logger()->logError(kTag, "Invalid arguments to vks_deleteRecordForFields...");
    return VKS_INVALID_ARGUMENT;
  }
  if (!allGivenTextsFilled({{domain, "Invalid domain to vks_deleteRecordForFields"},
                            {subDomain, "Invalid subDomain to vks_deleteRecordForFields"},
                            {key, "Invalid key to vks_deleteRecordForFields"}})) {
    return VKS_INVALID_ARGUMENT;
  }
  if (!vkd_isSessionOpen(&ref->dbSession)) {
    logger()->logWarn(kTag,
                      "VKS db is not initialized, can not proceed for vks_deleteRecordForFields");
    return VKS_FAILED;
  }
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
    Logger::getInstance()->configure(4, "VKS", nullptr);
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
    if ((*ref)->records != nullptr) _vks_freeRecordData(&(*ref)->records);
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
