/* A host that forks while four of its threads make their first sessions:
 * each run is a fresh process that loads the library with dlopen, so every
 * one-time set-up of the library is still to come; it forks as soon as the
 * threads say they have started, and the child, under an alarm, makes a
 * session of its own, reads the store and releases it. Exit 0 when no child
 * of any run hung or failed.
 *   host_first_fork <libZELLib.so> [runs] */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HostSupport.h"
#include "ZELLib.h"

enum {
  kThreads = 4,
  kChildSeconds = 60, /* ends a hung child; one session takes well under a second */
  kRunSeconds = 300,  /* ends a run whose own threads hung */
};

typedef ZELRef (*CreateRefFn)(void*, bool);
typedef int (*ReleaseRefFn)(ZELRef*);
typedef int (*ClientTextOutFn)(ZELRef, const char*, char**);
typedef int (*TextOutFn)(ZELRef, char**);
typedef int (*ReleaseDataFn)(ZELRef, unsigned int, char**);
typedef int (*SetProxyFn)(const char*, const char*);

static CreateRefFn createRef;
static ReleaseRefFn releaseRef;
static ClientTextOutFn fetchAccounts;
static TextOutFn getDeviceID;
static ReleaseDataFn releaseData;
static SetProxyFn setProxy;

/* Written by each thread just before its first call. */
static int started[2];

/* One session's work, the first of its kind in the process: 0 when each
 * call gave what an empty store gives. */
static int useOneSession(void) {
  ZELRef ref = createRef(NULL, false);
  if (ref == NULL) return 1;
  char* text = NULL;
  int failed = 0;
  if (fetchAccounts(ref, "first-fork", &text) != ZEL_ERROR_IN_FETCH_USER_ACCOUNTS) failed = 2;
  if (text != NULL) releaseData(ref, 1, &text);
  if (getDeviceID(ref, &text) != ZEL_ERROR_DEVICE_ID_NOT_PRESENT) failed = 3;
  if (text != NULL) releaseData(ref, 1, &text);
  if (setProxy("first-fork", "password") != 0) failed = 4;
  if (releaseRef(&ref) != 0) failed = 5;
  return failed;
}

static void* firstSession(void* unused) {
  (void)unused;
  if (write(started[1], "s", 1) != 1) return (void*)1;
  return useOneSession() == 0 ? NULL : (void*)1;
}

/* One run, in a fresh process: 0 when the child made its session. */
static int runOnce(const char* libraryPath) {
  alarm(kRunSeconds);
  char home[4096];
  makePrivateHome(home, sizeof home);
  void* library = openLibraryOrExit(libraryPath);
  createRef = (CreateRefFn)resolveExport(library, "ZEL_createRef");
  releaseRef = (ReleaseRefFn)resolveExport(library, "ZEL_releaseRef");
  fetchAccounts = (ClientTextOutFn)resolveExport(library, "ZEL_fetchAccounts");
  getDeviceID = (TextOutFn)resolveExport(library, "ZEL_getDeviceID");
  releaseData = (ReleaseDataFn)resolveExport(library, "ZEL_releaseData");
  setProxy = (SetProxyFn)resolveExport(library, "ZEL_setProxyCredentials");
  if (hostFailures != 0 || pipe(started) != 0) return 2;

  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    if (pthread_create(&threads[i], NULL, firstSession, NULL) != 0) return 2;
  }
  /* Fork once every thread is on its way into the library. */
  for (int i = 0; i < kThreads; ++i) {
    char byte;
    if (read(started[0], &byte, 1) != 1) return 2;
  }
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    alarm(kChildSeconds);
    _exit(useOneSession());
  }
  int status = 0;
  int result = 0;
  if (waitpid(child, &status, 0) != child) {
    result = 2;
  } else if (WIFSIGNALED(status)) {
    fprintf(stderr, "the child ended by signal %d%s\n", WTERMSIG(status),
            WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    result = 1;
  } else if (WEXITSTATUS(status) != 0) {
    fprintf(stderr, "the child's session failed at step %d\n", WEXITSTATUS(status));
    result = 1;
  }
  for (int i = 0; i < kThreads; ++i) {
    void* failed = NULL;
    pthread_join(threads[i], &failed);
    if (failed != NULL) {
      fprintf(stderr, "a thread of the parent failed\n");
      result = 1;
    }
  }
  if (removeHomeWithLocks(home) != 0) result = 1;
  return result;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: host_first_fork <libZELLib.so> [runs]\n");
    return 2;
  }
  int runs = argc == 3 ? atoi(argv[2]) : 20;
  int failed = 0;
  for (int run = 1; run <= runs; ++run) {
    /* This process never loads the library: each run starts from nothing. */
    fflush(NULL);
    pid_t runner = fork();
    if (runner < 0) return 2;
    if (runner == 0) _exit(runOnce(argv[1]));
    int status = 0;
    if (waitpid(runner, &status, 0) != runner || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "run %d failed (status %d)\n", run, status);
      ++failed;
    }
  }
  printf("%d of %d runs: no child hung\n", runs - failed, runs);
  return failed == 0 ? 0 : 1;
}
