/* What the host programs share: the check counter, export lookup by name and
 * a private HOME that goes, with its log lock sets, when the program ends.
 * Host-thread only, except hostFailures, which callbacks may not touch. */
#ifndef ZEL_HOST_SUPPORT_H
#define ZEL_HOST_SUPPORT_H

#include <stddef.h>
#include <stdio.h>

/* Checks that failed so far in this process. */
extern int hostFailures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++hostFailures;                                                               \
    }                                                                               \
  } while (0)

/* The symbol, or null with a line on stderr and a failure counted. */
void* resolveExport(void* library, const char* name);

/* Makes a fresh HOME folder below TMPDIR (or /tmp), points HOME at it and
 * drops XDG_DATA_HOME; exits with 2 when it cannot. */
void makePrivateHome(char* outHome, size_t size);

/* The library loaded with dlopen as a host loads it; exits with 2 when it
 * cannot be loaded. */
void* openLibraryOrExit(const char* path);

/* Removes the folder with everything in it and the log lock sets keyed by its
 * files; 0 when all went. */
int removeHomeWithLocks(const char* home);

#endif /* ZEL_HOST_SUPPORT_H */
