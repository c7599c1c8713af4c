#include "base/logging/LogTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/logging/FileSemaphore.h"
#include "base/logging/ZumiLogger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/FileIdentity.h"
#include "base/os/ForkLocks.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"

using zel::logging::FileSemaphoreLock;
using zel::logging::kRotateSize;

namespace zumi {
namespace {

// Size of the buffer a message is formatted into (at most 4094 characters).
constexpr size_t kMessageBufferSize = 4096;

// The level that the switch files beside the console user's logs make of
// the requested one; the first switch file found decides.
int levelFromSwitchFiles(const std::string& logsFolder, const std::string& fileName,
                         int requested) {
  std::string name = fileName;
  if (!replacePathExtension(name, "trace")) return requested;
  std::string candidate = logsFolder;
  if (!appendPathComponent(candidate, name)) return requested;
  if (fileExistsAtPath(candidate)) return kLevelTrace;
  if (replacePathExtension(candidate, "debug") && fileExistsAtPath(candidate))
    return requested > kLevelDebug ? kLevelDebug : requested;
  if (!deleteLastPathComponent(candidate) || !appendPathComponent(candidate, "bek.trace"))
    return requested;
  if (fileExistsAtPath(candidate)) return kLevelTrace;
  if (!deleteLastPathComponent(candidate) || !appendPathComponent(candidate, "bek.debug"))
    return requested;
  if (fileExistsAtPath(candidate) && requested > kLevelDebug) return kLevelDebug;
  return requested;
}

// The console user's logs folder with the name appended.
bool defaultPathFor(const std::string& name, std::string& outPath) {
  std::string logsFolder;
  if (!getLogsFolder(logsFolder) || !appendPathComponent(logsFolder, name)) return false;
  outPath = logsFolder;
  return true;
}

// Size of a time-stamp buffer: up to 255 characters of date and time, ":" and
// the milliseconds.
constexpr size_t kStampBufferSize = 272;

// The kernel thread id of the calling thread in decimal, asked once per
// thread (and again in a forked child).
const std::string& currentThreadIdText() {
  thread_local std::string cachedText;
  thread_local unsigned cachedGeneration = 0;
  // A forked child's one thread has a new id.
  unsigned generation = zel::os::forkGeneration();
  if (cachedText.empty() || cachedGeneration != generation) {
    cachedText = std::to_string(static_cast<int32_t>(gettid()));
    cachedGeneration = generation;
  }
  return cachedText;
}

// Writes "%x %X:mmm" for the time into stamp and returns its length. The
// local date text is kept per thread for the second it was made for, since
// many lines share a second.
size_t formatTimestampInto(uint32_t msLow, uint32_t msHigh, char (&stamp)[kStampBufferSize]) {
  time_t seconds = 0;
  int milliseconds = 0;
  if (msLow == 0 && msHigh == 0) {
    timeval now{};
    getTimeOfDay(now);
    seconds = now.tv_sec;
    milliseconds = static_cast<int>(now.tv_usec / 1000);
  } else {
    uint64_t total = (static_cast<uint64_t>(msHigh) << 32) | msLow;
    seconds = static_cast<time_t>(total / 1000);
    milliseconds = static_cast<int>(total % 1000);
  }
  thread_local time_t cachedSeconds = -1;
  thread_local char cachedDate[256] = "";
  thread_local size_t cachedLength = 0;
  if (seconds != cachedSeconds) {
    struct tm local {};
    cachedLength = 0;
    if (localtime_r(&seconds, &local) != nullptr)
      cachedLength = strftime(cachedDate, sizeof(cachedDate), "%x %X", &local);
    cachedSeconds = seconds;
  }
  // "%s:%.3d" of the date and the milliseconds (0..999), without a formatter call.
  size_t length = cachedLength;
  memcpy(stamp, cachedDate, length);
  stamp[length++] = ':';
  stamp[length++] = static_cast<char>('0' + milliseconds / 100);
  stamp[length++] = static_cast<char>('0' + milliseconds / 10 % 10);
  stamp[length++] = static_cast<char>('0' + milliseconds % 10);
  stamp[length] = '\0';
  return length;
}

// The thread id column when thread ids are off.
const std::string kNoThreadId;

// True when anything, a dangling link included, is at the path.
bool somethingAt(const std::string& path) {
  struct stat info {};
  return zel::os::systemCalls().lstat(path.c_str(), &info) == 0;
}

}  // namespace

// One line's pieces in their order, each but the last followed by the
// separator, gathered before the line is joined in one buffer.
struct LineLayout {
  static constexpr size_t kMostPieces = 12;
  static constexpr size_t kSeparatorLength = sizeof(kLineSeparator) - 1;
  char stamp[kStampBufferSize];    // the time stamp's text
  char level[16];                  // the level's name in brackets
  const char* texts[kMostPieces];  // the pieces; not owned
  size_t lengths[kMostPieces];     // their lengths
  size_t count = 0;                // pieces so far
  size_t total = 0;                // the line's length

  void add(const char* inText, size_t inLength) {
    texts[count] = inText;
    lengths[count++] = inLength;
    total += inLength + (count > 1 ? kSeparatorLength : 0);
  }
  void add(const char* inText) {
    add(inText != nullptr ? inText : "",
        inText != nullptr && inText[0] != '\0' ? strlen(inText) : 0);
  }
  // Copies the line into out, which has room for total bytes.
  void join(char* out) const {
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) {
        memcpy(out, kLineSeparator, kSeparatorLength);
        out += kSeparatorLength;
      }
      memcpy(out, texts[i], lengths[i]);
      out += lengths[i];
    }
  }
};

LogTargetBase::LogTargetBase() { init(); }

LogTargetBase::~LogTargetBase() {
  zel::os::MutexLock guard(refMutex);
  refCount = 0;
}

void LogTargetBase::init() {
  {
    zel::os::MutexLock guard(fileMutex);
    fileName = "ZUMI.log";
    path.clear();
    usable = true;
    streamOpen = false;
  }
  {
    zel::os::MutexLock guard(refMutex);
    refCount = 0;
  }
  setLevel(kDefaultLevel);
}

void LogTargetBase::setLevel(int requested) {
  int result = requested;
  std::string logsFolder;
  if (getLogsFolder(logsFolder)) {
    std::string file;
    {
      zel::os::MutexLock guard(fileMutex);
      file = fileName;
    }
    // The switch files are looked at as the user whose folder it is.
    zel::os::ScopedFileIdentity identity(zel::os::fileUserFor(logsFolder));
    if (identity.ok()) result = levelFromSwitchFiles(logsFolder, file, requested);
  }
  level.store(result);
}

int LogTargetBase::getLevel() const { return level.load(); }

bool LogTargetBase::setName(const char* text) {
  if (text == nullptr) return false;
  zel::os::MutexLock guard(fileMutex);
  name = text;
  return true;
}

std::string LogTargetBase::getName() const {
  zel::os::MutexLock guard(fileMutex);
  return name;
}

std::string LogTargetBase::getPath() const {
  zel::os::MutexLock guard(fileMutex);
  return path;
}

bool LogTargetBase::setLogFile(const char* inName, const char* inFolder) {
  zel::os::MutexLock guard(fileMutex);
  bool named = inName != nullptr && inName[0] != '\0';
  std::string file = named ? std::string(inName) : fileName;
  if (inFolder == nullptr || inFolder[0] == '\0') {
    std::string logsFolder;
    // No logs folder: fail rather than write a bare name into the working folder.
    if (!getLogsFolder(logsFolder)) {
      usable = false;
      return false;
    }
    path = logsFolder;
    // A folder that cannot be made shows in the test open below.
    if (!directoryExistsAtPath(path)) static_cast<void>(createDirectory(path));
  } else {
    path = inFolder;
  }
  if (named && !isPlainFileName(file)) {
    usable = false;
    return false;
  }
  if (!appendPathComponent(path, file)) {
    usable = false;
    return false;
  }
  if (!getLastPathComponent(path, fileName)) {
    usable = false;
    return false;
  }
  zel::os::ScopedFileIdentity identity(zel::os::fileUserFor(path));
  if (!identity.ok()) {
    usable = false;
    return false;
  }
  if (streamOpen) {
    usable = openFile(fd);
  } else {
    int probe = -1;
    usable = openFile(probe);
    if (probe >= 0) ::close(probe);
  }
  return usable;
}

void LogTargetBase::lockForFork() {
  fileMutex.lock();
  refMutex.lock();
}

void LogTargetBase::unlockAfterFork() {
  refMutex.unlock();
  fileMutex.unlock();
}

void LogTargetBase::resetInForkedChild() {
  refMutex.resetInForkedChild();
  fileMutex.resetInForkedChild();
}

void LogTargetBase::addRef() {
  zel::os::MutexLock guard(refMutex);
  ++refCount;
}

int LogTargetBase::getRefCount() const {
  zel::os::MutexLock guard(refMutex);
  return refCount;
}

LogTargetDefault::LogTargetDefault(const char* inName) {
  // A null name leaves the target unnamed, under the registry key "".
  static_cast<void>(setName(inName));
}

LogTargetDefault::~LogTargetDefault() {
  zel::os::MutexLock guard(fileMutex);
  if (semaphore != nullptr) {
    // The count goes with the set's last user or, at the latest, its undo.
    static_cast<void>(semaphore->release());
    delete semaphore;
    semaphore = nullptr;
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool LogTargetDefault::openFile(int& ioFd) {
  if (ioFd >= 0) {
    ::close(ioFd);
    ioFd = -1;
  }
  // Never through a link planted at the path; a FIFO there must not block us.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  bool created = false;
  const zel::os::SystemCalls& calls = zel::os::systemCalls();
  int opened = calls.open(path.c_str(), flags, 0);
  if (opened < 0 && errno == ENOENT) {
    opened = calls.open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (opened >= 0) {
      created = true;
    } else if (errno == EEXIST) {
      opened = calls.open(path.c_str(), flags, 0);
    }
  }
  if (opened < 0) return false;
  struct stat info {};
  if (calls.fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(opened);
    return false;
  }
  if (created) {
    // Owner-only whatever the umask. A root process serving the console user
    // opens inside that user's home as that user, so the file is theirs.
    if (calls.fchmod(opened, 0600) != 0) {
      char reason[256];
      const char* text = strerror_r(errno, reason, sizeof(reason));
      fprintf(stderr, "\n Error Set File permissions. errno = %s", text);
    }
  }
  ioFd = opened;
  return true;
}

bool LogTargetDefault::setDefaultPath(const char* inName) {
  std::string logsFolder;
  if (inName == nullptr || !defaultPathFor(inName, logsFolder)) return false;
  zel::os::MutexLock guard(fileMutex);
  path = logsFolder;
  return true;
}

bool LogTargetDefault::open() {
  zel::os::MutexLock guard(fileMutex);
  if (!usable) return false;
  if (path.empty() && !defaultPathFor(fileName, path)) return false;
  zel::os::ScopedFileIdentity identity(zel::os::fileUserFor(path));
  if (!identity.ok() || !openFile(fd)) return false;
  if (semaphore == nullptr) {
    semaphore = new FileSemaphore;
    // Without its set the target locks the file itself (flock).
    static_cast<void>(semaphore->attach(path, kFileSemaphoreProjectId));
  }
  semaphore->setFallbackFile(fd);
  bool rotated = false;
  {
    FileSemaphoreLock fileLock(semaphore);
    uint64_t size = 0;
    if (fileLock.held() && getFileSize(path, size) && size >= kRotateSize &&
        semaphore->userCount() == 1) {
      rotated = rotate();
      // A new file that cannot be opened leaves fd at -1: lines are dropped.
      if (rotated) static_cast<void>(openFile(fd));
    }
  }
  if (rotated) {
    // The new file has its own set (the key follows the file); only this
    // target used the old one, so it goes.
    FileSemaphore* fresh = new FileSemaphore;
    // Without its set the target locks the new file itself (flock).
    static_cast<void>(fresh->attach(path, kFileSemaphoreProjectId));
    fresh->setFallbackFile(fd);
    static_cast<void>(semaphore->release());
    delete semaphore;
    semaphore = fresh;
  }
  streamOpen = true;
  return true;
}

bool LogTargetDefault::rotate() {
  std::string newPath = path;
  if (!deletePathExtension(newPath)) return false;
  std::string stamp;
  newPath += " ";
  if (getTimeString(stamp)) newPath += stamp;
  std::string extension;
  // A file without an extension is moved aside under "<name> <time>.".
  static_cast<void>(getPathExtension(path, extension));
  if (!appendPathExtension(newPath, extension)) return false;
  if (somethingAt(newPath)) return false;
  if (!renameFile(path, newPath)) return false;
  lastRotatedPath = newPath;
  return true;
}

std::string LogTargetDefault::getLastRotatedPath() const {
  zel::os::MutexLock guard(fileMutex);
  return lastRotatedPath;
}

bool LogTargetDefault::close() {
  zel::os::MutexLock guard(fileMutex);
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (semaphore != nullptr) {
    // The count goes with the set's last user or, at the latest, its undo.
    static_cast<void>(semaphore->release());
    delete semaphore;
    semaphore = nullptr;
  }
  streamOpen = false;
  return true;
}

bool LogTargetDefault::write(int inLevel, const char* c1, const char* c2, const char* c3,
                             const char* c4, const char* a, const char* b, const char* format,
                             va_list* args, uint32_t msLow, uint32_t msHigh) {
  if (inLevel < level.load(std::memory_order_relaxed) || format == nullptr) return true;
  char buffer[kMessageBufferSize];
  const char* message = format;
  if (args != nullptr) {
    buffer[0] = '\0';
    formatMessage(buffer, sizeof(buffer), format, args);
    message = buffer;
  }
  zel::os::MutexLock guard(fileMutex);
  if (semaphore != nullptr) semaphore->setFallbackFile(fd);
  FileSemaphoreLock fileLock(semaphore);
  if (!fileLock.held()) return true;
  // Each thread joins its lines in a buffer of its own, which after the
  // first lines already has the room a line needs, line feeds included.
  LineLayout layout;
  layOutLine(msLow, msHigh, inLevel, c1, c2, c3, c4, a, b, message, layout);
  thread_local std::string line;
  if (line.size() < layout.total + 2) line.resize(layout.total + 2);
  layout.join(&line[1]);
  writeLine(&line[0], layout.total);
  return true;
}

void LogTargetDefault::writeLine(char* buffer, size_t length) {
  if (fd < 0) return;
  // One write per line, so readers never see half a line of ours.
  char* start = buffer + 1;
  if (lineLeftOpen) *--start = '\n';
  buffer[length + 1] = '\n';
  const zel::os::SystemCalls& calls = zel::os::systemCalls();
  const char* cursor = start;
  size_t left = static_cast<size_t>(buffer + length + 2 - start);
  size_t written = 0;
  while (left > 0) {
    ssize_t wrote = calls.write(fd, cursor, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    cursor += wrote;
    left -= static_cast<size_t>(wrote);
    written += static_cast<size_t>(wrote);
  }
  if (left == 0) {
    lineLeftOpen = false;
    return;
  }
  if (written == 0) return;
  // Appending leaves the offset at the end of what reached the file, and the
  // file's lock keeps other writers out: the line began written bytes back.
  off_t end = lseek(fd, 0, SEEK_CUR);
  bool cutBack = end >= static_cast<off_t>(written) &&
                 calls.ftruncate(fd, end - static_cast<off_t>(written)) == 0;
  lineLeftOpen = !cutBack;
}

std::string LogTargetDefault::formatTimestamp(uint32_t msLow, uint32_t msHigh) {
  char stamp[kStampBufferSize];
  return std::string(stamp, formatTimestampInto(msLow, msHigh, stamp));
}

std::string LogTargetDefault::getThreadId() const {
  if (!threadIdsEnabled) return std::string();
  return currentThreadIdText();
}

void LogTargetDefault::layOutLine(uint32_t msLow, uint32_t msHigh, int inLevel, const char* c1,
                                  const char* c2, const char* c3, const char* c4, const char* a,
                                  const char* b, const char* message, LineLayout& out) const {
  const char* columns[] = {c1, c2, c3, c4, a, b};
  out.add(out.stamp, formatTimestampInto(msLow, msHigh, out.stamp));
  const char* name = levelNameText(inLevel);
  const size_t nameLength = strnlen(name, sizeof(out.level) - 3);
  out.level[0] = '[';
  memcpy(out.level + 1, name, nameLength);
  out.level[nameLength + 1] = ']';
  out.add(out.level, nameLength + 2);
  for (const char* column : columns) out.add(column);
  const std::string& tid = threadIdsEnabled ? currentThreadIdText() : kNoThreadId;
  out.add(tid.data(), tid.size());
  out.add(message);
}

void LogTargetDefault::formatLine(uint32_t msLow, uint32_t msHigh, int inLevel, const char* c1,
                                  const char* c2, const char* c3, const char* c4, const char* a,
                                  const char* b, const char* message, std::string& outLine) const {
  LineLayout layout;
  layOutLine(msLow, msHigh, inLevel, c1, c2, c3, c4, a, b, message, layout);
  outLine.resize(layout.total);
  layout.join(outLine.data());
}

}  // namespace zumi
