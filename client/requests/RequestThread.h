// The start of an asynchronous request on a worker thread of its own, the
// thread body that runs the request's workflow, and the one way a workflow
// calls the host back. processRequestInThread runs on host threads; the
// thread body and the callback run on the worker, which owns the record.
#pragma once

#include <string>

#include "ZELLib.h"
#include "base/os/NativeThread.h"

class ZELLibData;
struct RequestData;

// Counts the request into its session and starts a detached worker thread
// running inStart(inRequest); the record is handed over in every case. 0 when
// the thread runs; 1 when it could not start (the record is then destroyed,
// the count restored and the callback never called).
[[nodiscard]] int processRequestInThread(ZELLibData* inSession,
                                         zel::os::NativeThreadFunction inStart,
                                         RequestData* inRequest);

// The body of every worker thread: runs the workflow the record's
// requestType names, counts the request out of its session, then destroys
// the record. The count falls even when the thread ends inside the workflow;
// a workflow that throws before calling back is reported to the callback
// with status 1 and the empty text.
void runRequestThread(void* inRequest);

// Calls the host's callback with the status, the text (valid only during the
// call) and the session's client context. true when the callback returned
// normally; an exception it throws is logged and stops here.
bool invokeClientCallbackFn(ZELLibData* inSession, ZELCallbackFn inCallback, int inStatus,
                            const std::string& inText);

namespace zel::requests {

// Whether the calling thread is inside a callback of one of inSession's
// requests (that request is still counted, so releasing the session there
// would wait forever).
bool isInCallbackOfSession(const ZELLibData* inSession);

}  // namespace zel::requests
