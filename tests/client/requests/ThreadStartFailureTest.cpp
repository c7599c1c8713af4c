// A request whose worker thread cannot start. Linked with
// -Wl,--wrap=pthread_create, so the test decides when starting fails.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "client/requests/RequestData.h"
#include "client/requests/RequestThread.h"
#include "client/session/ZELLibData.h"
#include "tests/base/platform/CapturedLog.h"

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

namespace {

std::atomic<bool> gRefuseThreads{false};
std::atomic<int> gCallbacks{0};

void countingCallback(int, const char*, void*) { ++gCallbacks; }

using ThreadStartFailure = platformtest::CapturedLogTest;

TEST_F(ThreadStartFailure, ReturnsOneRestoresTheCountAndDropsTheRecord) {
  ZELLibData session;
  session.incrementRequestCount();  // another request already running
  // The address sanitizer build shows the record is freed, and only once.
  RequestData* request = new RequestData();
  request->session = &session;
  request->callback = countingCallback;
  request->requestType = "KOBLogin";
  gRefuseThreads = true;
  int result = processRequestInThread(&session, runRequestThread, request);
  gRefuseThreads = false;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(session.getRequestCount(), 1);
  EXPECT_EQ(gCallbacks.load(), 0);
  EXPECT_TRUE(
      logged("WARN", "Unable to create NativeThread in ZELLib for processing client request!"));
  session.decrementRequestCount();
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                     void* (*start)(void*), void* argument) {
  if (gRefuseThreads) return EAGAIN;
  return __real_pthread_create(thread, attributes, start, argument);
}
