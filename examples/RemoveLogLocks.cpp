// Removes the log lock sets that a run of the demo leaves behind: the
// library keys each System V set by ftok of a file below the run's HOME (a
// log file, the home folder), with the project ids its logging layer names,
// so a walk over that folder finds them all. Only the user's own sets go.
//   zel_demo_locks <folder>
#include <ftw.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"

namespace {

int removeSetsKeyedBy(const char* path, const struct stat*, int, struct FTW*) {
  for (int projectId : {zumi::kFileSemaphoreProjectId, kProcessSemaphoreProjectId}) {
    key_t key = ftok(path, projectId);
    int semid = key == -1 ? -1 : semget(key, 0, 0);
    struct semid_ds info {};
    if (semid < 0 || semctl(semid, 0, IPC_STAT, &info) != 0) continue;
    if (info.sem_perm.uid == geteuid()) semctl(semid, 0, IPC_RMID);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  return nftw(argv[1], removeSetsKeyedBy, 16, FTW_PHYS) == 0 ? 0 : 1;
}
