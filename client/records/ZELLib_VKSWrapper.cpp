#include "client/records/ZELLib_VKSWrapper.h"

#include <string.h>

#include <cstring>
#include <memory>
#include <new>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/BoundaryGuard.h"
#include "base/os/Text.h"
#include "store/VksLib.h"

using zel::logging::LogCall;

namespace {

const char kTag[] = "ZELLib_VKSWrapper";
// Reads of one value after its size probe, at most: the first, and more
// while a concurrent writer keeps lengthening it.
const int kReadRounds = 5;

Logger* logger() { return Logger::getInstance(); }

}  // namespace

ZELLib_VKSWrapper::~ZELLib_VKSWrapper() {
  // A destructor must not throw: an exception gives the handle up. Nobody
  // takes the result; a failed release has logged its line.
  zel::os::guardBoundary(false, [this] { return VKSFreeLibRef(); });
  if (readBuffer) explicit_bzero(readBuffer.get(), readBufferBytes);
}

// The caller works out inArgumentsValid itself because the required names differ: deletion accepts
// an empty key, reading and writing do not. With no handle, only the handle warning is logged,
// even when the arguments are bad too.
bool ZELLib_VKSWrapper::readyFor(const char* inOperation, bool inArgumentsValid) const {
  if (libRef == nullptr) {
    logger()->logWarn(kTag, "The VKS lib ref is not initialized in %s", inOperation);
    return false;
  }
  if (!inArgumentsValid) {
    logger()->logWarn(kTag, "Invalid arguments in %s", inOperation);
    return false;
  }
  return true;
}

bool ZELLib_VKSWrapper::VKSCreateLibRef() {
  // An existing handle is kept, so a repeated call succeeds without leaking the first one, and a
  // call after a failure tries again.
  if (libRef == nullptr) libRef = vks_createLibRef(nullptr);
  if (libRef == nullptr) {
    logger()->logWarn(kTag, "Failed in VKS create lib ref");
    return false;
  }
  return true;
}

bool ZELLib_VKSWrapper::VKSFreeLibRef() {
  if (libRef == nullptr) return true;
  if (vks_freeLibRef(&libRef) != VKS_OK) {
    logger()->logWarn(kTag, "Failed in VKS free lib ref");
    return false;
  }
  libRef = nullptr;
  return true;
}

bool ZELLib_VKSWrapper::VKSSetValueForKey(const std::string& inDomain,
                                          const std::string& inSubDomain, const std::string& inKey,
                                          const std::string& inValue) {
  if (!readyFor("VKSSetValueForKey", !inDomain.empty() && !inSubDomain.empty() && !inKey.empty()))
    return false;
  if (vks_setValueForKey(libRef, inDomain.c_str(), inSubDomain.c_str(), inKey.c_str(),
                         inValue.c_str()) != VKS_OK) {
    logger()->logInfo(kTag,
                      "Failed in setting value for key in VKSSetValueForKey domain:%s "
                      "subDomain:%s key:%s",
                      inDomain.c_str(), inSubDomain.c_str(), inKey.c_str());
    return false;
  }
  logger()->logDebug(kTag,
                     "Successfully updated value in database for domain:%s subDomain:%s key:%s",
                     inDomain.c_str(), inSubDomain.c_str(), inKey.c_str());
  return true;
}

bool ZELLib_VKSWrapper::VKSGetValueForKey(const std::string& inDomain,
                                          const std::string& inSubDomain, const std::string& inKey,
                                          std::string& outValue, bool* outNoRecord) {
  if (outNoRecord != nullptr) *outNoRecord = false;
  if (!readyFor("VKSGetValueForKey", !inDomain.empty() && !inSubDomain.empty() && !inKey.empty()))
    return false;
  const char* domain = inDomain.c_str();
  const char* subDomain = inSubDomain.c_str();
  const char* key = inKey.c_str();
  // The size probe's failure is an INFO line, the read's a WARN line.
  const auto failed = [&](int inResult, bool inProbe) {
    if (outNoRecord != nullptr)
      *outNoRecord = inResult == VKS_NO_RECORD || inResult == VKS_RECORD_UNREADABLE;
    const LogCall line = inProbe ? &Logger::logInfo : &Logger::logWarn;
    (logger()->*line)(kTag,
                      "Failed in getting value for key in VKSGetValueForKey domain:%s "
                      "subDomain:%s key:%s",
                      domain, subDomain, key);
    return false;
  };
  // First the value's size (its length plus one), then the value itself.
  size_t size = 0;
  int result = vks_getValueForKey(libRef, domain, subDomain, key, nullptr, &size, true);
  if (result != VKS_OK) return failed(result, true);
  // A value a concurrent writer lengthened between the two gives its new
  // size instead, and is read again with that.
  result = VKS_BUFFER_TOO_SMALL;
  for (int round = 0; round < kReadRounds && result == VKS_BUFFER_TOO_SMALL; ++round) {
    if (!holdReadBuffer(size)) return false;
    // The store zeroes what the value leaves of the size; one byte beyond it
    // keeps the text terminated whatever the store writes.
    readBuffer[size] = '\0';
    char* readInto = readBuffer.get();
    result = vks_getValueForKey(libRef, domain, subDomain, key, &readInto, &size, true);
  }
  if (result != VKS_OK) return failed(result, false);
  zel::os::assignWiped(outValue, readBuffer.get(), std::strlen(readBuffer.get()));
  logger()->logDebug(kTag,
                     "Successfully retreived value from database for domain:%s subDomain:%s "
                     "key:%s",
                     domain, subDomain, key);
  return true;
}

bool ZELLib_VKSWrapper::holdReadBuffer(size_t inSize) {
  if (readBufferBytes >= inSize + 1) return true;
  if (readBuffer) explicit_bzero(readBuffer.get(), readBufferBytes);
  readBufferBytes = 0;
  readBuffer.reset(new (std::nothrow) char[inSize + 1]);
  if (!readBuffer) {
    logger()->logFatal(kTag, "Failed in memory allocation in VKSGetValueForKey");
    return false;
  }
  readBufferBytes = inSize + 1;
  return true;
}

bool ZELLib_VKSWrapper::VKSGetKeyList(const std::string& inDomain, const std::string& inSubDomain,
                                      std::vector<std::string>& outKeys, bool* outNoRecords) {
  if (outNoRecords != nullptr) *outNoRecords = false;
  if (!readyFor("VKSGetKeyList", !inDomain.empty() && !inSubDomain.empty())) return false;
  VksRecordData** records = nullptr;
  int result =
      vks_getRecords(libRef, "key", inDomain.c_str(), inSubDomain.c_str(), nullptr, &records);
  if (result != VKS_OK || records == nullptr) {
    if (outNoRecords != nullptr) *outNoRecords = (result == VKS_NO_RECORD);
    logger()->logWarn(kTag, "Failed in getting list of keys in VKSGetKeyList");
    return false;
  }
  // The list belongs to the handle; only the keys are copied out.
  for (VksRecordData** record = records; *record != nullptr; ++record) {
    if ((*record)->key != nullptr) outKeys.push_back((*record)->key);
  }
  logger()->logDebug(kTag, "Successfully retreived UserList in VKSGetKeyList userCount:%d",
                     static_cast<int>(outKeys.size()));
  return true;
}

bool ZELLib_VKSWrapper::VKSDeleteRecordForFields(const std::string& inDomain,
                                                 const std::string& inSubDomain,
                                                 const std::string& inKey) {
  if (!readyFor("VKSDeleteRecordForFields", !inDomain.empty() && !inSubDomain.empty()))
    return false;
  if (vks_deleteRecordForFields(libRef, inDomain.c_str(), inSubDomain.c_str(), inKey.c_str()) !=
      VKS_OK) {
    logger()->logWarn(kTag,
                      "Failed to delete records in VKSDeleteRecordForFields for domain:%s "
                      "subDomain:%s key:%s",
                      inDomain.c_str(), inSubDomain.c_str(), inKey.c_str());
    return false;
  }
  logger()->logInfo(kTag, "Successfully deleted records from vks for domain:%s subDomain:%s key:%s",
                    inDomain.c_str(), inSubDomain.c_str(), inKey.c_str());
  return true;
}
