/* The host road's side of the identity stand-in (tests/support/
 * identity_standin.py), which run_road.sh starts: the next answers written as
 * its script, the raw requests read back from its records, and the fields of
 * a recorded request. Host-thread only; returned texts are the caller's to free. */
#ifndef ZEL_ROAD_STAND_IN_H
#define ZEL_ROAD_STAND_IN_H

#include <stdbool.h>
#include <stddef.h>

/* One scripted answer. */
typedef struct {
  int status;       /* HTTP status sent */
  const char* body; /* body sent */
} RoadReply;

/* The whole file, NUL-terminated, or null. */
char* readWholeFile(const char* path);

/* The stand-in's folder, as run_road.sh hands it over. */
void standInUse(const char* folder);

/* The port it listens on, or -1. */
int standInPort(void);

/* The answers to the next requests, in order; every request after them gets
 * a 500 with an "error" member, so an unexpected request shows. */
bool standInScript(const RoadReply* replies, size_t count);

/* Requests recorded so far. */
int standInRequestCount(void);

/* The raw bytes of request number (1-based), NUL-terminated, or null. */
char* standInRequest(int number);

/* The request line of a raw request ("POST /path HTTP/1.1"), or null. */
char* requestLine(const char* raw);

/* The value of a header field (name compared without case), or null. */
char* requestField(const char* raw, const char* name);

/* The body of a raw request (after the empty line), or null. */
const char* requestBodyOf(const char* raw);

/* The value of name=... in a form or query text, percent-decoded with "+"
 * as a blank; null when the field is not there. */
char* formField(const char* form, const char* name);

/* Whether the form or query text carries exactly these field names, in order. */
bool formFieldNames(const char* form, const char* const* names, size_t count);

#endif /* ZEL_ROAD_STAND_IN_H */
