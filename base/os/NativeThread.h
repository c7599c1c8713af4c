// NativeThread: starts one detached POSIX thread running a start function
// with one untyped argument. Nothing joins the thread; the object only notes
// its handle and may be dropped at once. May be used from any thread.
#pragma once

#include <pthread.h>

namespace zel::os {

// The start function of a thread: one untyped argument, no result.
using NativeThreadFunction = void (*)(void*);

}  // namespace zel::os

// Carries the start function and its argument into the new thread, which
// owns and frees it once the function has returned.
struct NativeThreadStart {
  NativeThreadStart(zel::os::NativeThreadFunction inFunction, void* inArgument);
  ~NativeThreadStart();
  NativeThreadStart(const NativeThreadStart&) = delete;
  NativeThreadStart& operator=(const NativeThreadStart&) = delete;

  zel::os::NativeThreadFunction function;  // the start function; never null once started
  void* argument;                          // handed to the function unchanged
};

class NativeThread {
 public:
  NativeThread();
  // Forgets the handle; the thread itself runs on untouched.
  ~NativeThread();
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // Starts a detached thread calling inFunction(inArgument); false for a
  // null function (nothing started, outId untouched) or a failed start.
  [[nodiscard]] bool create(zel::os::NativeThreadFunction inFunction, void* inArgument,
                            pthread_t* outId);

  // The handle of the last thread started; 0 when none.
  pthread_t handle() const { return threadHandle; }

  // The start routine of every thread that create starts.
  static void* threadEntry(void* inStart);

 private:
  pthread_t threadHandle;  // handle of the started thread, 0 for none
};
