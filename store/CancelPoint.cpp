#include "store/CancelPoint.h"

#include <pthread.h>

#include "base/os/SystemCalls.h"

namespace {

thread_local int deferDepth = 0;              // open DeferredCancellation scopes of this thread
thread_local bool callerCancellable = false;  // the outermost caller had cancellation enabled
thread_local bool cancelling = false;         // this thread is unwinding from a cancellation

}  // namespace

namespace zel::store {

DeferredCancellation::DeferredCancellation() : callerState(PTHREAD_CANCEL_DISABLE) {
  // Cannot fail for a valid state.
  static_cast<void>(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &callerState));
  if (deferDepth++ == 0) callerCancellable = callerState == PTHREAD_CANCEL_ENABLE;
}

DeferredCancellation::~DeferredCancellation() {
  --deferDepth;
  // An unwinding thread keeps cancellation off: no second cancellation may
  // start inside the cleanup of the first. The state is one this scope
  // found, so setting it cannot fail.
  if (!cancelling) static_cast<void>(pthread_setcancelstate(callerState, nullptr));
}

void sleepAtCancelPoint(int64_t micros) {
  if (deferDepth == 0 || !callerCancellable || cancelling) {
    zel::os::sleepMicros(micros);
    return;
  }
  // Marks the thread as unwinding when the sleep ends in a cancellation.
  struct UnwindMark {
    ~UnwindMark() { cancelling = cancelling || !slept; }
    bool slept = false;  // the sleep returned normally
  } mark;
  // Neither change can fail: both states are valid.
  static_cast<void>(pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr));
  pthread_testcancel();
  zel::os::sleepMicros(micros);
  static_cast<void>(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr));
  mark.slept = true;
}

}  // namespace zel::store
