#include "client/session/ZELLibData.h"

#include <unordered_map>
#include <utility>

#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "client/session/StatusCodes.h"

using zel::os::NativeMutexLock;
using zel::session::kStatusCodeRowCount;
using zel::session::kStatusCodeRows;
using zel::session::ZELProxyCredentials;
using zel::session::ZELSessionTokens;

namespace {

const char kTag[] = "ZELLibData";

// What the registry knows of one session.
struct SessionEntry {
  int uses = 0;          // uses begun and not yet ended
  bool claimed = false;  // a release is under way; no new use begins
};

// The sessions of this process, by address.
struct SessionRegistry {
  zel::os::Mutex mutex;  // guards sessions
  std::unordered_map<const ZELLibData*, SessionEntry> sessions GUARDED_BY(mutex);
};

// Built once and never destroyed: a worker thread may still end its request
// while the process exits.
SessionRegistry& liveSessions() {
  static SessionRegistry* registry = [] {
    SessionRegistry* made = new SessionRegistry;
    zel::os::registerForkLock(zel::os::LockRank::kSessionSet, made->mutex);
    return made;
  }();
  return *registry;
}

// Built as the library loads: no fork can find its construction under way.
[[maybe_unused]] SessionRegistry& sessionsAtLoad = liveSessions();

}  // namespace

bool ZELLibData::beginUse(const ZELLibData* inSession) {
  SessionRegistry& registry = liveSessions();
  zel::os::MutexLock guard(registry.mutex);
  auto entry = registry.sessions.find(inSession);
  if (entry == registry.sessions.end() || entry->second.claimed) return false;
  ++entry->second.uses;
  return true;
}

void ZELLibData::endUse(const ZELLibData* inSession) {
  SessionRegistry& registry = liveSessions();
  zel::os::MutexLock guard(registry.mutex);
  auto entry = registry.sessions.find(inSession);
  if (entry != registry.sessions.end() && entry->second.uses > 0) --entry->second.uses;
}

bool ZELLibData::isInUse(const ZELLibData* inSession) {
  SessionRegistry& registry = liveSessions();
  zel::os::MutexLock guard(registry.mutex);
  auto entry = registry.sessions.find(inSession);
  return entry != registry.sessions.end() && entry->second.uses > 0;
}

bool ZELLibData::claimForRelease(const ZELLibData* inSession) {
  SessionRegistry& registry = liveSessions();
  zel::os::MutexLock guard(registry.mutex);
  auto entry = registry.sessions.find(inSession);
  if (entry == registry.sessions.end() || entry->second.claimed) return false;
  entry->second.claimed = true;
  return true;
}

void ZELLibData::returnReleaseClaim(const ZELLibData* inSession) {
  SessionRegistry& registry = liveSessions();
  zel::os::MutexLock guard(registry.mutex);
  auto entry = registry.sessions.find(inSession);
  if (entry != registry.sessions.end()) entry->second.claimed = false;
}

ZELLibData::ZELLibData() : requestCount(0), clientContext(nullptr) {
  {
    SessionRegistry& registry = liveSessions();
    zel::os::MutexLock guard(registry.mutex);
    registry.sessions.emplace(this, SessionEntry());
  }
  initErrorCodeMap();
  // glibc's default mutex initialisation cannot fail.
  static_cast<void>(mutex.init());
  NativeMutexLock guard(mutex);
  requestCount = 0;
}

ZELLibData::~ZELLibData() {
  {
    SessionRegistry& registry = liveSessions();
    zel::os::MutexLock guard(registry.mutex);
    registry.sessions.erase(this);
  }
  // Nothing is left to do with a mutex that will not go.
  static_cast<void>(mutex.destroy());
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

int ZELLibData::getRequestCount() const {
  NativeMutexLock guard(mutex);
  return requestCount;
}

void ZELLibData::incrementRequestCount() {
  NativeMutexLock guard(mutex);
  ++requestCount;
}

void ZELLibData::decrementRequestCount() {
  NativeMutexLock guard(mutex);
  --requestCount;
}

ZELSessionTokens ZELLibData::getTokens() const {
  NativeMutexLock guard(mutex);
  return tokens;
}

void ZELLibData::setTokens(const ZELSessionTokens& inTokens) {
  // Copied before locking, so a failed allocation leaves the fields whole
  // and the lock is held briefly.
  ZELSessionTokens copy = inTokens;
  NativeMutexLock guard(mutex);
  tokens = std::move(copy);
}

ZELProxyCredentials ZELLibData::getProxyCredentials() const {
  NativeMutexLock guard(mutex);
  return proxy;
}

void ZELLibData::setProxyCredentials(const ZELProxyCredentials& inCredentials) {
  ZELProxyCredentials copy = inCredentials;  // as in setTokens
  NativeMutexLock guard(mutex);
  proxy = std::move(copy);  // wipes the password it replaces
}

ZELProxyCredentials ZELLibData::fillProxyCredentials(const std::string& inUserName,
                                                     const std::string& inPassword) {
  std::string userName = inUserName;
  std::string password = inPassword;
  const zel::os::WipedOnExit wiped{&password};  // also a buffer the move hands back
  NativeMutexLock guard(mutex);
  if (proxy.proxyUserName.empty()) {
    proxy.proxyUserName = std::move(userName);
    zel::os::wipeText(proxy.proxyPassword);
    proxy.proxyPassword = std::move(password);
  }
  return proxy;
}

bool updateZELRef(ZELLibData* inSession, const ZELSessionTokens& inRequestTokens) {
  if (inSession == nullptr) {
    Logger::getInstance()->logWarn("ZELLibHelper", "ZELRef is empty while updating ZELRef!");
    return false;
  }
  // One write under the session lock: a reader never sees half of two requests.
  inSession->setTokens(inRequestTokens);
  return true;
}
