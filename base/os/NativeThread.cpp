#include "base/os/NativeThread.h"

#include "base/os/BoundaryGuard.h"

#include <memory>
#include <new>

using zel::os::NativeThreadFunction;

NativeThreadStart::NativeThreadStart(NativeThreadFunction inFunction, void* inArgument)
    : function(inFunction), argument(inArgument) {}

NativeThreadStart::~NativeThreadStart() {
  function = nullptr;
  argument = nullptr;
}

NativeThread::NativeThread() : threadHandle(0) {}

NativeThread::~NativeThread() { threadHandle = 0; }

bool NativeThread::create(NativeThreadFunction inFunction, void* inArgument, pthread_t* outId) {
  if (inFunction == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = false;
  if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0) {
    NativeThreadStart* start = new (std::nothrow) NativeThreadStart(inFunction, inArgument);
    pthread_t thread = 0;
    if (start != nullptr) {
      if (pthread_create(&thread, &attributes, &NativeThread::threadEntry, start) == 0) {
        threadHandle = thread;
        if (outId != nullptr) *outId = thread;
        started = true;
      } else {
        delete start;
      }
    }
  }
  pthread_attr_destroy(&attributes);
  return started;
}

void* NativeThread::threadEntry(void* inStart) {
  // The record goes when the function returns, also when the thread is
  // cancelled or exits from inside it.
  std::unique_ptr<NativeThreadStart> start(static_cast<NativeThreadStart*>(inStart));
  if (!start) return nullptr;
  // An exception leaving a thread ends the whole process; it stops here.
  // Whether it finished or was stopped, the thread ends the same way.
  static_cast<void>(zel::os::guardBoundaryVoid([&] { start->function(start->argument); }));
  return nullptr;
}
