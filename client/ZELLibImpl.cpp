#include "client/ZELLibImpl.h"

#include <unistd.h>

#include <memory>
#include <new>

#include "base/logging/Logger.h"
#include "client/records/ClientRecords.h"
#include "client/session/ZELLibData.h"

namespace {

const char kTag[] = "ZELLib";
// How long releaseRef sleeps between two looks at the request count.
const useconds_t kReleasePollMicroseconds = 200 * 1000;

Logger* logger() { return Logger::getInstance(); }

// Creates a session on inServerURL; inKind names the create operation in the
// log lines ("ZELLib" or "ZELLib Ex").
ZELRef createSession(void* clientContext, const std::string& inServerURL, const char* inKind) {
  Logger* log = logger();
  log->configure(4, "ZELLib", nullptr);
  log->logInfo(kTag, "Creating %s instance ...", inKind);
  try {
    std::unique_ptr<ZELLibData> session(new ZELLibData());
    session->setClientContext(clientContext);
    session->setServerURL(inServerURL);
    ZELProxyCredentials proxy;
    if (!getProxyCredentialsFromLocalStore(proxy.proxyUserName, proxy.proxyPassword))
      log->logInfo(kTag,
                   "Failed get proxy credentials from local store while creating %s instance ...",
                   inKind);
    // A partial read still gives the session what it found.
    session->setProxyCredentials(proxy);
    return session.release();
  } catch (const std::bad_alloc&) {
    log->logWarn(kTag, "Failed in creating %s instance ...", inKind);
    return nullptr;
  }
}

}  // namespace

bool getServiceBaseURL(bool isProduction, std::string& outURL) {
  outURL = std::string("https://") + (isProduction ? ZEL_PRODUCTION_HOST : ZEL_PREPRODUCTION_HOST);
  return true;
}

ZELRef ZELLibImpl::createRef(void* clientContext, bool isProduction) {
  std::string serverURL;
  getServiceBaseURL(isProduction, serverURL);
  return createSession(clientContext, serverURL, "ZELLib");
}

ZELRef ZELLibImpl::createRefEx(void* clientContext, const char* host) {
  std::string serverURL;
  if (host != nullptr)
    serverURL = std::string("https://") + host;
  else
    getServiceBaseURL(true, serverURL);
  return createSession(clientContext, serverURL, "ZELLib Ex");
}

int ZELLibImpl::releaseRef(ZELRef* ioRef) {
  Logger* log = logger();
  log->logInfo(kTag, "Releasing ZELLib instance ...");
  if (ioRef == nullptr || *ioRef == nullptr) {
    log->logWarn(kTag, "ZELRef is invalid during 'ZEL_ReleaseRef'");
    return ZEL_ERROR_FAILURE;
  }
  // A request is counted until its callback has returned; no lock is held
  // while sleeping.
  while ((*ioRef)->getRequestCount() != 0) usleep(kReleasePollMicroseconds);
  delete *ioRef;
  *ioRef = nullptr;
  return USER_AUTH_SUCCESS;
}
