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

// The system clock; always 0 (the clock read cannot fail).
int getTimeOfDay(timeval& out);

// Local time now as "%m-%d-%Y %H-%M-%S"; false (out unchanged) when empty.
[[nodiscard]] bool getTimeString(std::string& out);

// vsnprintf with the limit size - 1 (at most size - 2 characters); with a
// null argument list nothing is written and the result is 0.
int formatMessage(char* buffer, size_t size, const char* format, va_list* args);

// The console user's "<home>/Library/Logs", created 0700 when missing (by a
// root process serving the console user, as that user); false for a home
// that is empty, relative or "/".
[[nodiscard]] bool getLogsFolder(std::string& out);
// The console user's home (see the OS layer) and the effective user's; always true.
bool getConsoleUserHomeFolder(std::string& out);
bool getUserHomeFolder(std::string& out);

// Path operations with the usual path rules (trailing separators ignored,
// "/" stays "/", an extension belongs to the last component only).
[[nodiscard]] bool replacePathExtension(std::string& path, const std::string& extension);
[[nodiscard]] bool appendPathComponent(std::string& path, const std::string& component);
[[nodiscard]] bool appendPathExtension(std::string& path, const std::string& extension);
// These two always succeed: true.
bool deleteLastPathComponent(std::string& path);
bool deletePathExtension(std::string& path);
// The text after the last "." of the whole text; false when there is none.
[[nodiscard]] bool getPathExtension(const std::string& path, std::string& out);
// POSIX basename of the path.
[[nodiscard]] bool getLastPathComponent(const std::string& path, std::string& out);
// True when the text has no folder part.
[[nodiscard]] bool isPlainFileName(const std::string& path);

// File system. createDirectory makes missing folders 0700, inside the
// console user's home as that user (see getLogsFolder).
[[nodiscard]] bool createDirectory(const std::string& path);
[[nodiscard]] bool fileExistsAtPath(const std::string& path);
[[nodiscard]] bool directoryExistsAtPath(const std::string& path);
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);
[[nodiscard]] bool getFileSize(const std::string& path, uint64_t& outSize);

// Release numbers of the running kernel.
[[nodiscard]] bool getOSVersion(int32_t& outMajor, int32_t& outMinor, int32_t& outBugFix);

// Appends at most min(destSize - strlen(dest) - 1, count) characters of src.
char* appendString(char* dest, size_t destSize, const char* src, size_t count);
// snprintf / vsnprintf: at most size - 1 characters and the terminator.
int formatString(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int formatStringV(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace zumi

namespace zel::logging {

// Local time of a given time as "%m-%d-%Y %H-%M-%S"; false (out unchanged)
// when empty.
[[nodiscard]] bool formatTimeString(time_t seconds, std::string& out);

// Text from outside (environment, host arguments, replies, file names) made
// safe for one log line: every control character is written as an escape
// ("\\n", "\\r", "\\t", "\\x1b"), so it can neither end a line nor start one.
std::string escapeControlCharacters(const std::string& text);

// Bytes the text takes once its control characters are escaped.
size_t escapedSize(const char* text, size_t length);

// Appends length bytes of text to the message in out, which holds ioUsed
// bytes and has room for limit bytes and a terminator; with inEscape every
// control character goes in as its escape. A UTF-8 character and an escape
// go in whole or not at all, so a message cut at its limit ends on a
// character boundary and after a whole escape. The message stays
// terminated; false when the text did not fit whole.
bool appendLogText(char* out, size_t& ioUsed, size_t limit, const char* text, size_t length,
                   bool inEscape);

// The length of text without a UTF-8 character that its last bytes begin
// but do not finish (as a cut through the character leaves them).
size_t withoutPartialCharacter(const char* text, size_t length);

// A URL made fit for a log line: everything up to the last "@" before the
// first "?" or "#" (the user information, which may itself hold "/"), after
// a scheme when there is one, is left out; the rest stays as it is.
std::string withoutUserInformation(const std::string& url);

}  // namespace zel::logging

namespace zumi {

// A heap copy (free it with free); null for null.
char* duplicateString(const char* text);

}  // namespace zumi
