// Helper of the lock tests: makes a System V set under a given key, as
// whichever user runs it (the tests start it as nobody through setpriv),
// optionally takes its mutex, and keeps it until it is killed.
//   base_logging_semaphore_maker <key> <semaphores> <octal mode> <hold: 0|1>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s <key> <semaphores> <octal mode> <hold>\n", argv[0]);
    return 2;
  }
  key_t key = static_cast<key_t>(strtol(argv[1], nullptr, 10));
  int count = atoi(argv[2]);
  int mode = static_cast<int>(strtol(argv[3], nullptr, 8));
  bool hold = atoi(argv[4]) != 0;
  int semid = semget(key, count, IPC_CREAT | IPC_EXCL | mode);
  if (semid < 0) return 3;
  unsigned short mutex = static_cast<unsigned short>(count - 1);
  struct sembuf raise = {mutex, 1, 0};
  if (semop(semid, &raise, 1) != 0) return 4;
  struct sembuf take = {mutex, -1, 0};
  if (hold && semop(semid, &take, 1) != 0) return 5;
  for (;;) pause();
}
