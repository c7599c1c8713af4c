/* A host application in plain C: loads libZELLib.so with dlopen, resolves
 * the exports by name and runs sessions through them, with a HOME of its
 * own. Exit status 0 when every check passed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "HostSupport.h"
#include "ZELLib.h"

/* Checks the library's C interface the way an outside program meets it: it loads the library,
   turns export names into typed function pointers, and calls only through those. The typedefs must
   match the exported signatures by hand, since a dlsym address carries no type for the compiler to
   check. Failed checks add up in hostFailures, so one run can report several; only a failed load
   or a failure before the first call ends it early. The session part is one sequence in which
   later checks rely on the proxy, text and session left by earlier ones. */
typedef ZELRef (*CreateRefFn)(void*, bool);
typedef ZELRef (*CreateRefExFn)(void*, const char*);
typedef int (*ReleaseRefFn)(ZELRef*);
typedef int (*ClientTextOutFn)(ZELRef, const char*, char**);
typedef int (*ReleaseDataFn)(ZELRef, unsigned int, char**);
typedef int (*SetProxyFn)(const char*, const char*);
typedef int (*SetSessionProxyFn)(ZELRef, const char*, const char*, bool);
typedef int (*TextOutFn)(ZELRef, char**);
typedef int (*SetDefaultUserFn)(ZELRef, const char*, const char*);

static void* resolve(void* library, const char* name) { return resolveExport(library, name); }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libZELLib.so\n", argv[0]);
    return 2;
  }
  char home[4096];
  /* Must come before the first library call, so that stored data and logs land in the private
     HOME. */
  makePrivateHome(home, sizeof home);

  /* RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
     library's names out of the global scope. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  CreateRefFn createRef = (CreateRefFn)resolve(library, "ZEL_createRef");
  CreateRefExFn createRefEx = (CreateRefExFn)resolve(library, "ZEL_createRefEx");
  ReleaseRefFn releaseRef = (ReleaseRefFn)resolve(library, "ZEL_releaseRef");
  ClientTextOutFn fetchAccounts = (ClientTextOutFn)resolve(library, "ZEL_fetchAccounts");
  ReleaseDataFn releaseData = (ReleaseDataFn)resolve(library, "ZEL_releaseData");
  ClientTextOutFn fetchDefaultUserInfo =
      (ClientTextOutFn)resolve(library, "ZEL_fetchDefaultUserInfoForClientId");
  SetProxyFn setProxy = (SetProxyFn)resolve(library, "ZEL_setProxyCredentials");
  SetSessionProxyFn setSessionProxy =
      (SetSessionProxyFn)resolve(library, "ZEL_setProxyCredentialsInZELLibSession");
  TextOutFn getSessionProxy =
      (TextOutFn)resolve(library, "ZEL_getProxyCredentialsFromZELLibSession");
  SetDefaultUserFn setDefaultUser =
      (SetDefaultUserFn)resolve(library, "ZEL_setUserAsDefaultForClientId");
  TextOutFn getDeviceID = (TextOutFn)resolve(library, "ZEL_getDeviceID");
  /* Internal code stays hidden, C++ names included. */
  CHECK(dlsym(library, "getServiceBaseURL") == NULL);
  /* The mangled form of ZELLibImpl::createRef(void*, bool). */
  CHECK(dlsym(library, "_ZN10ZELLibImpl9createRefEPvb") == NULL);
  CHECK(dlsym(library, "vks_createLibRef") == NULL);
  /* Stops before any call could go through a null pointer. */
  if (hostFailures != 0) return 1;

  int context = 42;
  ZELRef sessions[4];
  /* The four sessions cover both creators, each with and without a context, and createRefEx with
     and without a host. */
  sessions[0] = createRef(&context, true);
  sessions[1] = createRef(NULL, false);
  sessions[2] = createRefEx(&context, NULL);
  sessions[3] = createRefEx(NULL, "idp.example.test");
  for (int i = 0; i < 4; ++i) {
    CHECK(sessions[i] != NULL);
    CHECK(releaseRef(&sessions[i]) == 0);
    CHECK(sessions[i] == NULL);
  }
  ZELRef none = NULL;
  /* A null address and the address of a null session both give 1. */
  CHECK(releaseRef(NULL) == 1);
  CHECK(releaseRef(&none) == 1);

  /* Texts cross the C boundary and come back through ZEL_releaseData. */
  CHECK(setProxy("saved user", "") == 0);
  ZELRef session = createRef(NULL, true);
  CHECK(session != NULL);
  char* text = NULL;
  CHECK(getSessionProxy(session, &text) == 1); /* the saved password is empty */
  CHECK(text == NULL);
  /* Replaces the unusable saved pair for this session; the values return in Base64, "ab" as YWI=
     and "pw" as cHc=. */
  CHECK(setSessionProxy(session, "ab", "pw", true) == 0);
  CHECK(getSessionProxy(session, &text) == 0);
  CHECK(text != NULL && strcmp(text,
                               "<ProxyCredentials><proxyUsername>YWI=</proxyUsername>"
                               "<proxyPassword>cHc=</proxyPassword></ProxyCredentials>") == 0);
  CHECK(releaseData(session, 1, &text) == 0);
  /* The null left here lets the check further down show that the failing calls in between hand out
     no text. */
  CHECK(text == NULL);
  CHECK(getDeviceID(session, &text) == ZEL_ERROR_DEVICE_ID_NOT_PRESENT);
  /* Nobody is signed in. */
  CHECK(setDefaultUser(session, "user", "client") == ZEL_ERROR_FAILURE);
  CHECK(fetchAccounts(session, "client", &text) == ZEL_ERROR_IN_FETCH_USER_ACCOUNTS);
  CHECK(fetchDefaultUserInfo(session, "client", &text) ==
        ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT);
  CHECK(text == NULL);
  /* Session and text are both null here, so the result does not tell which was refused. */
  CHECK(releaseData(NULL, 0, &text) == ZEL_ERROR_INVALID_ARGUMENTS);
  CHECK(releaseRef(&session) == 0);

  /* The library stays mapped (nodelete), so this only drops the reference. */
  CHECK(dlclose(library) == 0);

  removeHomeWithLocks(home);
  if (hostFailures == 0) printf("host checks passed\n");
  return hostFailures == 0 ? 0 : 1;
}
