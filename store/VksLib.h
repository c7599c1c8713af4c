// The plain function interface of the encrypted preferences store: handles
// over one store file whose (domain, subDomain, key) records hold values
// encrypted under keys derived from the machine and the logon user. A handle
// is used by one thread at a time; any number of handles may be open at once
// in threads and processes. Record lists belong to the handle that returned
// them; no exception leaves these functions.
#pragma once

#include <cstddef>
#include <string>

#include "store/VkdSession.h"

// Results of the vks_ functions.
enum VksStatus {
  VKS_OK = 0,                   // success
  VKS_FAILED = -1,              // not open, crypt or database failure, no key, no list, no path
  VKS_INVALID_ARGUMENT = -3,    // null pointer, empty text, or a key given but empty
  VKS_BUFFER_TOO_SMALL = -4,    // the buffer is too small; *size holds the size needed
  VKS_WRITE_FAILED = -6,        // writing the record failed and was rolled back
  VKS_NO_RECORD = -8,           // no record matches
  VKS_DELETE_FAILED = -9,       // the delete failed
  VKS_RECORD_UNREADABLE = -10,  // no key decrypts the stored value; the record was deleted
};

// One record of a listing; each field is its own NUL-terminated allocation,
// or null when empty or not selected.
struct VksRecordData {
  char* domain;     // first part of the record's identity
  char* subDomain;  // second part
  char* key;        // third part
  char* value;      // the stored text
};

// A store handle: one connection and the three keys derived when it opened.
struct VksLibRef {
  VkdSession dbSession;               // this handle's database connection
  std::string dbPath;                 // the store file's path
  VksRecordData** records = nullptr;  // the list of the last vks_getRecords, or null; owned
  std::string key1;        // "PrimaryKey" (32 bytes), from the serial number; may be empty
  std::string key2;        // "FallbackKey", from the machine signature; may be empty
  std::string defaultKey;  // "DefaultKey", from the built-in seed; may be empty
};

// Opens the store file at path (null: the user's store file) and derives the
// keys; null on failure.
[[nodiscard]] VksLibRef* vks_createLibRef(const char* path);
// Closes and destroys the handle and sets *ref to null; -1 (handle kept)
// when the database cannot be closed.
[[nodiscard]] int vks_freeLibRef(VksLibRef** ref);
// Reads one value. With *buffer null (or buffer null) only *size is set, to
// the value's length + 1; else the value and a NUL are copied when *size is
// larger than the length, and the rest of *size bytes is zeroed.
[[nodiscard]] int vks_getValueForKey(VksLibRef* ref, const char* domain, const char* subDomain,
                                     const char* key, char** buffer, size_t* size, bool decrypt);
// Writes one value (may be empty), replacing an existing one.
[[nodiscard]] int vks_setValueForKey(VksLibRef* ref, const char* domain, const char* subDomain,
                                     const char* key, const char* value);
// Lists the one column fieldName ("domain", "subDomain", "key" or "value")
// of the records of (domain, subDomain[, key]); a null key lists every key.
// *list is a null-terminated array owned by the handle until its next listing.
[[nodiscard]] int vks_getRecords(VksLibRef* ref, const char* fieldName, const char* domain,
                                 const char* subDomain, const char* key, VksRecordData*** list);
// Deletes (domain, subDomain, key); a null key deletes every key of the pair.
[[nodiscard]] int vks_deleteRecordForFields(VksLibRef* ref, const char* domain,
                                            const char* subDomain, const char* key);

// The user's store file: <application data folder>/Vexil/ZUMI/vks.db.
[[nodiscard]] bool getPrefsFilePath(std::string& path);
// path when given, else the user's store file; 0 or -1.
[[nodiscard]] int getDefaultPrefsFilePath(const char* path, std::string& out);
// A new NUL-terminated copy of a non-empty source into an empty destination.
[[nodiscard]] bool _vks_copyDataBuffer(char** destination, const std::string& source);
// Frees a record list and sets *list to null.
[[nodiscard]] bool _vks_freeRecordData(VksRecordData*** list);
