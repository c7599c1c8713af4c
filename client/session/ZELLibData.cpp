#include "client/session/ZELLibData.h"

#include <utility>

#include "base/logging/Logger.h"
#include "client/session/StatusCodes.h"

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

// A copy of a field that inMutex guards.
template <typename Field>
Field readGuarded(NativeMutex& inMutex, const Field& inField) {
  NativeMutexGuard guard(inMutex);
  return inField;
}

// Replaces a field that inMutex guards. The copy is made before locking, so
// a failed allocation leaves the field whole and the lock is held briefly.
template <typename Field>
void writeGuarded(NativeMutex& inMutex, Field& outField, const Field& inValue) {
  Field copy = inValue;
  NativeMutexGuard guard(inMutex);
  outField = std::move(copy);
}

}  // namespace

ZELLibData::ZELLibData() : requestCount(0), clientContext(nullptr) {
  initErrorCodeMap();
  mutex.init();
  NativeMutexGuard guard(mutex);
  requestCount = 0;
}

ZELLibData::~ZELLibData() {
  mutex.destroy();
  clientContext = nullptr;
}

void ZELLibData::initErrorCodeMap() {
  for (std::size_t i = 0; i < kStatusCodeRowCount; ++i)
    errorCodeMap.emplace(kStatusCodeRows[i].code, kStatusCodeRows[i].name);
}

bool ZELLibData::getErrorCodeName(int inCode, std::string& outName) const {
  auto row = errorCodeMap.find(inCode);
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

int ZELLibData::getRequestCount() const { return readGuarded(mutex, requestCount); }

void ZELLibData::incrementRequestCount() {
  NativeMutexGuard guard(mutex);
  ++requestCount;
}

void ZELLibData::decrementRequestCount() {
  NativeMutexGuard guard(mutex);
  --requestCount;
}

ZELSessionTokens ZELLibData::getTokens() const { return readGuarded(mutex, tokens); }

void ZELLibData::setTokens(const ZELSessionTokens& inTokens) {
  writeGuarded(mutex, tokens, inTokens);
}

ZELProxyCredentials ZELLibData::getProxyCredentials() const { return readGuarded(mutex, proxy); }

void ZELLibData::setProxyCredentials(const ZELProxyCredentials& inCredentials) {
  writeGuarded(mutex, proxy, inCredentials);
}
