// Log targets: each turns the messages the registry hands it into lines of
// one text file, under the file's cross-process lock. Targets are owned by
// whoever made them (the registry only points at them); after set-up any
// thread may call write, setLevel and getLevel.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/os/Mutex.h"

namespace zel::logging {

// Size at which a file is moved aside when a target opens it alone.
constexpr uint64_t kRotateSize = 10485760;

}  // namespace zel::logging

namespace zumi {

class FileSemaphore;
struct LineLayout;

// Written after every field of a line but the message.
constexpr char kLineSeparator[] = " | ";

// Project id of a log file's semaphore set (ftok of the file's path).
constexpr int kFileSemaphoreProjectId = 11;

// What every target has: name, file, level and its switch files,
// the open file and the count of registrations.
class LogTargetBase {
 public:
  LogTargetBase();
  virtual ~LogTargetBase();

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens the file at path for appending into fd (closing what fd held).
  [[nodiscard]] virtual bool openFile(int& fd) REQUIRES(fileMutex) = 0;
  // Opens the target for writing; called by registryAddTarget.
  [[nodiscard]] virtual bool open() = 0;
  // Closing and writing always give true: a line the target cannot write is
  // dropped.
  virtual bool close() = 0;
  // One message; args null means format is the finished text.
  virtual bool write(int level, const char* c1, const char* c2, const char* c3, const char* c4,
                     const char* a, const char* b, const char* format, va_list* args,
                     uint32_t msLow, uint32_t msHigh) = 0;

  // Sets the lowest level written; switch files beside the console user's
  // logs (<file>.trace, <file>.debug, bek.trace, bek.debug) lower it.
  void setLevel(int level);
  int getLevel() const;

  [[nodiscard]] bool setName(const char* text);
  std::string getName() const;

  // Sets the file: a plain name (no folder part) in the folder, or in the
  // console user's logs folder when the folder is null or empty.
  [[nodiscard]] bool setLogFile(const char* name, const char* folder);

  // Counts one more registration.
  void addRef();
  int getRefCount() const;

  // The file's full path (empty until set).
  std::string getPath() const;

  // Taken by the registry's fork handlers around fork(), so that a child
  // never inherits one of them held by a thread that does not exist there.
  void lockForFork() ACQUIRE(fileMutex, refMutex);
  void unlockAfterFork() RELEASE(fileMutex, refMutex);
  void resetInForkedChild() RELEASE(fileMutex, refMutex);

 protected:
  void init();

  // Guards name, fileName, path, fd, usable, streamOpen and the subclass's
  // file fields; taken before a file's cross-process lock.
  mutable zel::os::Mutex fileMutex ACQUIRED_BEFORE(refMutex);
  std::string name GUARDED_BY(fileMutex);         // target name and registry key
  std::string fileName GUARDED_BY(fileMutex);     // file name without folder; "ZUMI.log" until set
  std::string path GUARDED_BY(fileMutex);         // full path of the file; empty until set
  int fd GUARDED_BY(fileMutex) = -1;              // the file opened for appending; -1 when closed
  bool usable GUARDED_BY(fileMutex) = true;       // false after a bad name or a failed test open
  bool streamOpen GUARDED_BY(fileMutex) = false;  // true between open and close

  std::atomic<int> level{kDefaultLevel};  // lowest level written

  mutable zel::os::Mutex refMutex;        // guards refCount
  int refCount GUARDED_BY(refMutex) = 0;  // number of registrations

 private:
  static constexpr int kDefaultLevel = 30;
};

// The file target: appends lines "time | [LEVEL] | c1 | c2 | c3 | c4 | a | b
// | tid | message" under the file's semaphore and moves a file of 10 MiB or
// more aside when it opens it alone.
class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char* name);
  ~LogTargetDefault() override;

  [[nodiscard]] bool openFile(int& fd) override REQUIRES(fileMutex);
  [[nodiscard]] bool open() override;
  bool close() override;
  bool write(int level, const char* c1, const char* c2, const char* c3, const char* c4,
             const char* a, const char* b, const char* format, va_list* args, uint32_t msLow,
             uint32_t msHigh) override;

  // path = the console user's logs folder + name.
  bool setDefaultPath(const char* name);

  // The name the last rotation gave the old file (empty when none).
  std::string getLastRotatedPath() const;

  // "%x %X" local time with ":" and three-digit milliseconds; both halves 0 = now.
  static std::string formatTimestamp(uint32_t msLow, uint32_t msHigh);
  // The calling thread's kernel thread id in decimal (empty when disabled).
  std::string getThreadId() const;
  // Lays out one line (no line feed).
  void formatLine(uint32_t msLow, uint32_t msHigh, int level, const char* c1, const char* c2,
                  const char* c3, const char* c4, const char* a, const char* b, const char* message,
                  std::string& outLine) const;

 private:
  // Moves the file aside under "<stem> %m-%d-%Y %H-%M-%S.<ext>".
  [[nodiscard]] bool rotate() REQUIRES(fileMutex);
  // Gathers the pieces of one line (the time stamp is taken now).
  void layOutLine(uint32_t msLow, uint32_t msHigh, int level, const char* c1, const char* c2,
                  const char* c3, const char* c4, const char* a, const char* b, const char* message,
                  LineLayout& out) const;
  // Writes the line of length bytes at buffer + 1 and a line feed in one
  // write; buffer has a byte of room on either side of it for the line
  // feeds. A write cut short (a full disk, a file size limit) is cut back to
  // where the line began, or, when that fails, the next line starts on a
  // line of its own.
  void writeLine(char* buffer, size_t length) REQUIRES(fileMutex);

  // The file's lock; owned; null until the first open.
  FileSemaphore* semaphore GUARDED_BY(fileMutex) = nullptr;
  const bool threadIdsEnabled = true;                 // Linux always has gettid
  std::string lastRotatedPath GUARDED_BY(fileMutex);  // name the last rotation gave the old file
  bool lineLeftOpen GUARDED_BY(fileMutex) = false;    // a cut line could not be taken back
};

}  // namespace zumi
