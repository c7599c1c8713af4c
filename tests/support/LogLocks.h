// The System V semaphore sets that log targets and the front end key by
// ftok of a path: looking at them and removing what tests and benchmarks
// leave behind. Only sets the test itself made are removed (this process's,
// and those its children and helper programs noted), never another running
// test's set whose key collides. Header-only, so benchmarks use it without
// the test harness (target zel_test_locks); single-threaded test code.
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/SemaphoreSet.h"

namespace zeltest {

// Sets that children of this process noted (see noteSetsMadeHere).
inline std::vector<zel::logging::semset::MadeSet>& setsNotedByChildren() {
  static std::vector<zel::logging::semset::MadeSet> sets;
  return sets;
}

// Removes the set under key when it is abandoned: a lock set (two
// semaphores, used) in which no process counts any more, so no running test
// uses it (a running user always counts itself in, with undo).
inline void removeIfAbandoned(key_t key) {
  int semid = key == -1 ? -1 : semget(key, 0, 0);
  struct semid_ds info {};
  if (semid < 0 || semctl(semid, 0, IPC_STAT, &info) != 0) return;
  if (info.sem_nsems != zel::logging::semset::kSetSize || info.sem_otime == 0) return;
  if (semctl(semid, zel::logging::semset::kCountIndex, GETVAL) == 0) semctl(semid, 0, IPC_RMID);
}

// Notes a set that test code made or changed itself (made under key by
// another user, a count set by hand): it goes at the end whatever its count.
inline void noteTestSet(key_t key, int semid) {
  if (semid >= 0) setsNotedByChildren().push_back(zel::logging::semset::MadeSet{key, semid, -1});
}

// Makes a set under key as test code does (IPC_EXCL) and notes it; its id or
// -1. An abandoned set under the key goes first.
inline int makeTestSet(key_t key, int semaphores, int mode) {
  removeIfAbandoned(key);
  int semid = semget(key, semaphores, IPC_CREAT | IPC_EXCL | mode);
  noteTestSet(key, semid);
  return semid;
}

// Writes the sets this process made to fd as "key semid" lines, for the
// process that started it (whose counts go when it ends).
inline void noteSetsMadeHere(int fd) {
  for (const zel::logging::semset::MadeSet& set : zel::logging::semset::setsMadeHere()) {
    std::string line = std::to_string(set.key) + " " + std::to_string(set.semid) + "\n";
    if (write(fd, line.data(), line.size()) < 0) return;
  }
}

// The sets in "key semid" lines.
inline std::vector<zel::logging::semset::MadeSet> parseNotedSets(const std::string& text) {
  std::vector<zel::logging::semset::MadeSet> sets;
  const char* cursor = text.c_str();
  for (;;) {
    char* end = nullptr;
    long key = std::strtol(cursor, &end, 10);
    if (end == cursor) return sets;
    cursor = end;
    long semid = std::strtol(cursor, &end, 10);
    if (end == cursor) return sets;
    cursor = end;
    sets.push_back(
        zel::logging::semset::MadeSet{static_cast<key_t>(key), static_cast<int>(semid), 0});
  }
}

// Takes over the "key semid" lines a child wrote.
inline void adoptNotedSets(const std::string& text) {
  for (const zel::logging::semset::MadeSet& set : parseNotedSets(text))
    setsNotedByChildren().push_back(set);
}

// The file in HOME where helper programs note their sets.
inline std::string notedSetsFile() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.zel-made-sets";
}

// For helper programs: appends the sets this process made to notedSetsFile().
inline void noteSetsMadeHereInHome() {
  int fd = open(notedSetsFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  noteSetsMadeHere(fd);
  close(fd);
}

// Every set this test made: this process's, its children's, its helpers'.
inline std::vector<zel::logging::semset::MadeSet> setsMadeByThisTest() {
  std::vector<zel::logging::semset::MadeSet> sets = zel::logging::semset::setsMadeHere();
  sets.insert(sets.end(), setsNotedByChildren().begin(), setsNotedByChildren().end());
  std::string noted;
  if (FILE* file = std::fopen(notedSetsFile().c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) noted.append(buffer, got);
    std::fclose(file);
  }
  for (const zel::logging::semset::MadeSet& set : parseNotedSets(noted)) sets.push_back(set);
  return sets;
}

// Removes a set this test made when it still stands under its key and no
// other process counts in it (a running test whose key collides may have
// joined it; the set then stays to it). Sets noted by test code always go.
inline void removeWhenOnlyOurs(const zel::logging::semset::MadeSet& set) {
  if (semget(set.key, 0, 0) != set.semid) return;
  struct semid_ds info {};
  if (semctl(set.semid, 0, IPC_STAT, &info) != 0) return;
  int count = info.sem_nsems > zel::logging::semset::kCountIndex ? semctl(set.semid, 0, GETVAL) : 0;
  if (set.countedHere < 0 || count == set.countedHere) semctl(set.semid, 0, IPC_RMID);
}

// Removes the set under key when this test made it (see removeWhenOnlyOurs).
inline void removeSetMadeByThisTest(key_t key) {
  if (key == -1) return;
  for (const zel::logging::semset::MadeSet& set : setsMadeByThisTest())
    if (set.key == key) removeWhenOnlyOurs(set);
}

// Removes every set this test made (see removeWhenOnlyOurs).
inline void removeSetsMadeByThisTest() {
  for (const zel::logging::semset::MadeSet& set : setsMadeByThisTest()) removeWhenOnlyOurs(set);
}

// The id of the set keyed by (path, projectId); -1 when there is none.
inline int findLogLockSet(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  return key == -1 ? -1 : semget(key, 0, 0);
}

// Removes the set keyed by (path, projectId) when this test made it, or when
// it is abandoned (see removeIfAbandoned).
inline void removeLogLockSet(const std::string& path, int projectId) {
  key_t key = ftok(path.c_str(), projectId);
  removeSetMadeByThisTest(key);
  removeIfAbandoned(key);
}

// Removes both kinds of log lock a path can key: a log file's lock and the
// front end's lock on a home folder.
inline void removeLogLockSets(const std::string& path) {
  removeLogLockSet(path, zumi::kFileSemaphoreProjectId);
  removeLogLockSet(path, kProcessSemaphoreProjectId);
}

// Permission bits of the set keyed by (path, projectId); -1 when there is none.
inline int semaphoreSetMode(const std::string& path, int projectId) {
  int semid = findLogLockSet(path, projectId);
  if (semid < 0) return -1;
  struct semid_ds info {};
  if (semctl(semid, 0, IPC_STAT, &info) != 0) return -1;
  return info.sem_perm.mode & 0777;
}

// The value of one semaphore of that set; -1 when there is none.
inline int semaphoreValue(const std::string& path, int projectId, int index) {
  int semid = findLogLockSet(path, projectId);
  return semid < 0 ? -1 : semctl(semid, index, GETVAL);
}

}  // namespace zeltest
