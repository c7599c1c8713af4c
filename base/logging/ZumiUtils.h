// Small stateless helpers of the logging framework: clock and time-stamp
// texts, bounded formatting, the console user's folders, path and file
// operations, the OS version. None logs; all may be called from any thread.
#pragma once

#include <sys/time.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zumi {

// The system clock; 0 on success.
int getTimeOfDay(timeval& out);

// Local time now as "%m-%d-%Y %H-%M-%S"; false (out unchanged) when empty.
bool getTimeString(std::string& out);
// The same text for a given time.
bool formatTimeString(time_t seconds, std::string& out);

// vsnprintf with the limit size - 1 (at most size - 2 characters); with a
// null argument list nothing is written and the result is 0.
int formatMessage(char* buffer, size_t size, const char* format, va_list* args);

// The console user's "<home>/Library/Logs", created 0700 when missing.
bool getLogsFolder(std::string& out);
bool getConsoleUserHomeFolder(std::string& out);
bool getUserHomeFolder(std::string& out);

// Path operations with the usual path rules (trailing separators ignored,
// "/" stays "/", an extension belongs to the last component only).
bool replacePathExtension(std::string& path, const std::string& extension);
bool appendPathComponent(std::string& path, const std::string& component);
bool deleteLastPathComponent(std::string& path);
bool appendPathExtension(std::string& path, const std::string& extension);
bool deletePathExtension(std::string& path);
// The text after the last "." of the whole text; false when there is none.
bool getPathExtension(const std::string& path, std::string& out);
// POSIX basename of the path.
bool getLastPathComponent(const std::string& path, std::string& out);
// True when the text has no folder part.
bool isPlainFileName(const std::string& path);

// File system.
bool createDirectory(const std::string& path);
bool fileExistsAtPath(const std::string& path);
bool directoryExistsAtPath(const std::string& path);
bool renameFile(const std::string& from, const std::string& to);
bool getFileSize(const std::string& path, uint64_t& outSize);

// Release numbers of the running kernel.
bool getOSVersion(int32_t& outMajor, int32_t& outMinor, int32_t& outBugFix);

// Appends at most min(destSize - strlen(dest) - 1, count) characters of src.
char* appendString(char* dest, size_t destSize, const char* src, size_t count);
// snprintf / vsnprintf: at most size - 1 characters and the terminator.
int formatString(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int formatStringV(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// A heap copy (free it with free); null for null.
char* duplicateString(const char* text);

}  // namespace zumi
