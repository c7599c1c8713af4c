/*
 * Holds one session's tokens, proxy credentials and request count behind a single native mutex,
 * and turns status codes into names. Getters return copies and setters replace a whole set at
 * once, so a reader never sees half of an update. The name table is filled in the constructor and
 * read without the mutex.
 */
#include "client/ZELLibData.h"

#include <utility>

#include "base/logging/Logger.h"
#include "client/StatusCodes.h"

namespace {

const char kTag[] = "ZELLibData";

// Holds a NativeMutex for one scope.
class NativeMutexGuard {
 public:
  explicit NativeMutexGuard(NativeMutex& inMutex) : held(inMutex) { held.lock(); }
  ~NativeMutexGuard() { held.unlock(); }
  NativeMutexGuard(const NativeMutexGuard&) = delete;
  NativeMutexGuard& operator=(const NativeMutexGuard&) = delete;

 private:
  NativeMutex& held;  // the locked mutex
};

}  // namespace

ZELLibData::ZELLibData() : requestCount(0), clientContext(nullptr) {
  initErrorCodeMap();
  // Must come before the first guard, which locks this mutex.
  mutex.init();
  NativeMutexGuard guard(mutex);
  requestCount = 0;
}

ZELLibData::~ZELLibData() {
  // No other thread may still be using the session at this point.
  mutex.destroy();
  clientContext = nullptr;
}

void ZELLibData::initErrorCodeMap() {
  for (std::size_t i = 0; i < kStatusCodeRowCount; ++i)
    errorCodeMap.emplace(kStatusCodeRows[i].code, kStatusCodeRows[i].name);
}

bool ZELLibData::getErrorCodeName(int inCode, std::string& outName) const {
  auto row = errorCodeMap.find(inCode);
  // A table row wins over the range rule: 503 gives HTTP_ERROR_503 only if the table has no row
  // for it. Codes outside 401 to 599 without a row get the generic name.
  if (row != errorCodeMap.end()) {
    outName = row->second;
  } else if (inCode >= 401 && inCode <= 599) {
    outName = "HTTP_ERROR_" + std::to_string(inCode);
  } else {
    Logger::getInstance()->logWarn(
        kTag, "errorCode does not exists in the error map, return generic error ");
    outName = "ZEL_ERROR_FAILURE";
  }
  return true;
}

int ZELLibData::getRequestCount() const {
  NativeMutexGuard guard(mutex);
  return requestCount;
}

void ZELLibData::incrementRequestCount() {
  NativeMutexGuard guard(mutex);
  ++requestCount;
}

void ZELLibData::decrementRequestCount() {
  NativeMutexGuard guard(mutex);
  --requestCount;
}

ZELSessionTokens ZELLibData::getTokens() const {
  NativeMutexGuard guard(mutex);
  return tokens;
}

void ZELLibData::setTokens(const ZELSessionTokens& inTokens) {
  // Copy outside the lock so that an allocation failure leaves the fields whole.
  ZELSessionTokens copy = inTokens;
  NativeMutexGuard guard(mutex);
  tokens = std::move(copy);
}

ZELProxyCredentials ZELLibData::getProxyCredentials() const {
  NativeMutexGuard guard(mutex);
  return proxy;
}

void ZELLibData::setProxyCredentials(const ZELProxyCredentials& inCredentials) {
  ZELProxyCredentials copy = inCredentials;
  NativeMutexGuard guard(mutex);
  proxy = std::move(copy);
}
