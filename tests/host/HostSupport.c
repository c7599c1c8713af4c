#define _GNU_SOURCE
#include "HostSupport.h"

#include <dlfcn.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>

int hostFailures = 0;

void* resolveExport(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "missing export %s\n", name);
    ++hostFailures;
  }
  return symbol;
}

void* openLibraryOrExit(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(2);
  }
  return library;
}

void makePrivateHome(char* outHome, size_t size) {
  const char* tmp = getenv("TMPDIR");
  snprintf(outHome, size, "%s/zelhost-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
  if (mkdtemp(outHome) == NULL) {
    perror("mkdtemp");
    exit(2);
  }
  setenv("HOME", outHome, 1);
  unsetenv("XDG_DATA_HOME");
}

/* The log locks are System V semaphore sets keyed by ftok of the log file
 * (project id 11) and of the home folder (0x7FFFFF9B). They outlive the
 * process, and a later test's files can reuse the inodes and so the keys,
 * so each set goes together with its file. */
static int removeWithLocks(const char* path, const struct stat* info, int type, struct FTW* walk) {
  static const int projectIds[] = {11, 0x7FFFFF9B};
  (void)info;
  (void)type;
  (void)walk;
  for (size_t i = 0; i < sizeof projectIds / sizeof projectIds[0]; ++i) {
    key_t key = ftok(path, projectIds[i]);
    if (key == -1) continue;
    int semid = semget(key, 0, 0);
    if (semid >= 0) semctl(semid, 0, IPC_RMID);
  }
  return remove(path);
}

int removeHomeWithLocks(const char* home) {
  int result = nftw(home, removeWithLocks, 16, FTW_DEPTH | FTW_PHYS);
  if (result != 0) fprintf(stderr, "could not remove %s\n", home);
  return result;
}
