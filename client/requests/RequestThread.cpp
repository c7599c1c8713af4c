#include "client/requests/RequestThread.h"

#include <exception>
#include <memory>

#include "base/logging/Logger.h"
#include "base/os/BoundaryGuard.h"
#include "base/platform/PlatformUtils.h"
#include "client/requests/RequestData.h"
#include "client/requests/WorkflowTable.h"
#include "client/session/ZELLibData.h"

using zel::os::NativeThreadFunction;
using zel::requests::RequestWorkflow;
using zel::requests::requestWorkflowFor;

namespace {

const char* const kTag = "ZELLib";

Logger* logger() { return Logger::getInstance(); }

// The session whose callback the thread is running; null outside callbacks.
thread_local const ZELLibData* tCallbackSession = nullptr;
// Host callbacks this thread has called so far.
thread_local unsigned long tCallbacksCalled = 0;

// Marks the thread as inside a callback of a session for the guard's life.
class CallbackScope {
 public:
  explicit CallbackScope(const ZELLibData* inSession) : previous(tCallbackSession) {
    tCallbackSession = inSession;
  }
  ~CallbackScope() { tCallbackSession = previous; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  const ZELLibData* previous;  // the mark before, put back at the end
};

// The end of a worker's request, also when the thread exits or is
// cancelled inside the workflow: release the pool, count the request out.
class RequestEnd {
 public:
  explicit RequestEnd(ZELLibData* inSession)
      : session(inSession), pool(utilCreateAutoreleasePool()) {}
  ~RequestEnd() {
    utilReleaseAutoreleasePool(pool);
    if (session != nullptr)
      session->decrementRequestCount();
    else
      logger()->logWarn(kTag, "Unable to convert ZELRef into valid ZELLibData object!");
  }
  RequestEnd(const RequestEnd&) = delete;
  RequestEnd& operator=(const RequestEnd&) = delete;

 private:
  ZELLibData* session;  // the request's session; not owned
  void* pool;           // the thread's autorelease pool
};

// Called inside the boundary guard's handler, so the exception is current.
void reportCallbackException() {
  const char* const withText =
      "Exception happenend while invoking client callback function, error: %s";
  try {
    throw;
  } catch (char* text) {
    logger()->logFatal(kTag, withText, text != nullptr ? text : "");
  } catch (const std::exception& error) {
    logger()->logFatal(kTag, withText, error.what());
  } catch (...) {
    logger()->logFatal(kTag, "Exception happenened while invoking client callback function!");
  }
}

}  // namespace

int processRequestInThread(ZELLibData* inSession, NativeThreadFunction inStart,
                           RequestData* inRequest) {
  std::unique_ptr<RequestData> request(inRequest);
  // Counted before the thread exists, so a release meanwhile waits for it.
  if (inSession != nullptr) inSession->incrementRequestCount();
  NativeThread thread;
  if (thread.create(inStart, request.get(), nullptr)) {
    request.release();  // the worker owns it now
    return USER_AUTH_SUCCESS;
  }
  if (inSession != nullptr) inSession->decrementRequestCount();
  logger()->logWarn(kTag, "Unable to create NativeThread in ZELLib for processing client request!");
  return ZEL_ERROR_FAILURE;
}

void runRequestThread(void* inRequest) {
  logger()->logDebug(kTag, "Running new thread for ZELLib request...");
  if (inRequest == nullptr) {
    logger()->logWarn(kTag, "Context is empty while running a new thread for ZELLib request!");
    return;
  }
  // Destroyed last, after the request is counted out.
  std::unique_ptr<RequestData> request(static_cast<RequestData*>(inRequest));
  RequestEnd end(request->session);
  RequestWorkflow workflow = requestWorkflowFor(request->requestType);
  if (workflow == nullptr) {
    logger()->logWarn(kTag,
                      "Unknown requestType detected in the RequestData while processing ZELLib "
                      "request in a thread!");
    return;
  }
  // A workflow that throws must still let its request be counted out.
  const unsigned long calledBefore = tCallbacksCalled;
  bool finished = zel::os::guardBoundaryVoid([&] { workflow(request.get()); });
  if (finished) return;
  logger()->logError(kTag, "Exception while processing ZELLib request in a thread!");
  // The host still hears of its request once.
  if (tCallbacksCalled == calledBefore)
    invokeClientCallbackFn(request->session, request->callback, ZEL_ERROR_FAILURE, std::string());
}

bool invokeClientCallbackFn(ZELLibData* inSession, ZELCallbackFn inCallback, int inStatus,
                            const std::string& inText) {
  void* context = nullptr;
  if (inSession == nullptr)
    logger()->logWarn(kTag,
                      "ZELRef is empty while involking client callback function, unable to get "
                      "the client context!");
  else
    context = inSession->getClientContext();
  if (inCallback == nullptr) {
    logger()->logWarn(kTag, "Unable to detect callbackFn while invoking client callback function!");
    return false;
  }
  logger()->logInfo(kTag, "Invoking client callback function with response and status : %d",
                    inStatus);
  CallbackScope scope(inSession);
  ++tCallbacksCalled;
  return zel::os::guardBoundary(
      false,
      [&] {
        inCallback(inStatus, inText.c_str(), context);
        return true;
      },
      reportCallbackException);
}

namespace zel::requests {

bool isInCallbackOfSession(const ZELLibData* inSession) {
  return inSession != nullptr && tCallbackSession == inSession;
}

}  // namespace zel::requests
