#include "base/logging/ZumiUtils.h"

#include <libgen.h>
#include <sys/stat.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os/FileIdentity.h"
#include "base/os/FileSystem.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"

namespace zumi {
namespace {

// The path without trailing separators ("/" stays "/").
std::string trimTrailingSeparators(const std::string& path) {
  return zel::os::withoutTrailingSeparators(path);
}

// Offset where the last component of a trimmed path starts.
size_t lastComponentStart(const std::string& trimmed) {
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Offset of the "." that starts the extension of a trimmed path, or npos. A
// leading dot (".profile") is part of the name, not an extension.
size_t extensionDot(const std::string& trimmed) {
  size_t start = lastComponentStart(trimmed);
  size_t dot = trimmed.rfind('.');
  // The dot must lie after the first character of the last component. In "/a.b/c" the dot is at 2
  // and the component starts at 5, so there is no extension; in "/a/.profile" both are at 3, with
  // the same result.
  if (dot == std::string::npos || dot <= start) return std::string::npos;
  return dot;
}

// mkdir 0700 that tolerates an existing entry.
bool makePrivateFolder(const std::string& path) {
  return zel::os::makeFolder(path, 0700) != zel::os::FolderResult::kFailed;
}

}  // namespace

int getTimeOfDay(timeval& out) {
  int64_t now = zel::os::wallMicros();
  out.tv_sec = static_cast<time_t>(now / 1000000);
  out.tv_usec = static_cast<suseconds_t>(now % 1000000);
  return 0;
}

bool getTimeString(std::string& out) {
  timeval now{};
  if (getTimeOfDay(now) != 0) return false;
  return zel::logging::formatTimeString(now.tv_sec, out);
}

int formatMessage(char* buffer, size_t size, const char* format, va_list* args) {
  if (args == nullptr || buffer == nullptr || size < 2 || format == nullptr) return 0;
  // Formatting consumes a va_list; working on a copy leaves the caller's list usable for another
  // pass.
  va_list copy;
  va_copy(copy, *args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // One byte less than the buffer is offered, so a size of 1024 holds at most 1022 characters and
  // the terminator. The count returned is the length of the uncut text and can exceed the buffer.
  int count = vsnprintf(buffer, size - 1, format, copy);
#pragma GCC diagnostic pop
  va_end(copy);
  return count;
}

bool getUserHomeFolder(std::string& out) {
  out = zel::os::homeFolder();
  return true;
}

bool getConsoleUserHomeFolder(std::string& out) {
  out = zel::os::consoleUserHomeFolder();
  return true;
}

bool getLogsFolder(std::string& out) {
  std::string home;
  getConsoleUserHomeFolder(home);
  // Without an absolute home below the root the folders would land at the
  // file system root.
  if (home.empty() || home[0] != '/') return false;
  home = trimTrailingSeparators(home);
  if (home == "/") return false;
  // In the console user's home a root process makes the folders as that user.
  zel::os::ScopedFileIdentity identity(zel::os::fileUserFor(home));
  if (!identity.ok()) return false;
  std::string library = home + "/Library";
  if (!makePrivateFolder(library)) return false;
  std::string logs = library + "/Logs";
  if (!makePrivateFolder(logs)) return false;
  out = logs;
  return true;
}

bool deletePathExtension(std::string& path) {
  std::string trimmed = trimTrailingSeparators(path);
  size_t dot = extensionDot(trimmed);
  // Trailing separators go even when there is no extension: "a/b/" becomes "a/b", while "a/b.log"
  // becomes "a/b".
  path = dot == std::string::npos ? trimmed : trimmed.substr(0, dot);
  return true;
}

bool appendPathExtension(std::string& path, const std::string& extension) {
  std::string trimmed = trimTrailingSeparators(path);
  // A slash in the extension would start a new path component instead of extending the name, and
  // an empty path or the root has no name to extend.
  if (trimmed.empty() || trimmed == "/" || extension.find('/') != std::string::npos) return false;
  path = trimmed + "." + extension;
  return true;
}

bool replacePathExtension(std::string& path, const std::string& extension) {
  std::string stem = path;
  // A path without an extension is its own stem.
  deletePathExtension(stem);
  if (stem.empty()) return false;
  if (!appendPathExtension(stem, extension)) return false;
  path = stem;
  return true;
}

bool appendPathComponent(std::string& path, const std::string& component) {
  std::string head = trimTrailingSeparators(path);
  // Leading slashes of the component are dropped so that it always lands below path: "/a" and
  // "//b" give "/a/b".
  size_t skip = 0;
  while (skip < component.size() && component[skip] == '/') ++skip;
  std::string tail = trimTrailingSeparators(component.substr(skip));
  if (tail == "/") tail.clear();
  std::string joined;
  if (head.empty()) {
    joined = tail;
  } else if (tail.empty()) {
    joined = head;
  } else {
    // The root already ends in a slash; adding another would give "//b".
    joined = head == "/" ? "/" + tail : head + "/" + tail;
  }
  if (joined.empty()) return false;
  path = joined;
  return true;
}

bool deleteLastPathComponent(std::string& path) {
  path = zel::os::parentFolder(path);
  return true;
}

bool getPathExtension(const std::string& path, std::string& out) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  out = path.substr(dot + 1);
  return true;
}

bool getLastPathComponent(const std::string& path, std::string& out) {
  out.clear();
  // basename may write into its argument, so it works on a private copy.
  std::string copy = path;
  const char* base = basename(copy.data());
  if (base == nullptr) return false;
  // Copied out here because the returned pointer may point into the local copy, which ends with
  // this function.
  out = base;
  return true;
}

bool isPlainFileName(const std::string& path) {
  std::string trimmed = trimTrailingSeparators(path);
  std::string last = trimmed == "/" ? trimmed : trimmed.substr(lastComponentStart(trimmed));
  // Compared with the untrimmed path, so a folder in front or a slash behind makes it differ:
  // "a/b" yields "b" and "a/" yields "a".
  return last == path;
}

bool createDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::string trimmed = trimTrailingSeparators(path);
  zel::os::ScopedFileIdentity identity(zel::os::fileUserFor(trimmed));
  if (!identity.ok() || zel::os::makeFolders(trimmed, 0700) == zel::os::FolderResult::kFailed)
    return false;
  // The final look at the disk decides, so true means that the path now names a directory.
  return directoryExistsAtPath(trimmed);
}

bool fileExistsAtPath(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link counts as what it points to. A failed stat, whatever
  // the cause, reads as not existing.
  return zel::os::systemCalls().stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool directoryExistsAtPath(const std::string& path) {
  struct stat info {};
  return zel::os::systemCalls().stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool renameFile(const std::string& from, const std::string& to) {
  // An existing file under the new name is replaced; a move to another file system fails.
  return zel::os::systemCalls().rename(from.c_str(), to.c_str()) == 0;
}

bool getFileSize(const std::string& path, uint64_t& outSize) {
  struct stat info {};
  if (zel::os::systemCalls().stat(path.c_str(), &info) != 0) return false;
  outSize = static_cast<uint64_t>(info.st_size);
  return true;
}

bool getOSVersion(int32_t& outMajor, int32_t& outMinor, int32_t& outBugFix) {
  int major = 0;
  int minor = 0;
  int bugFix = 0;
  // Read into locals first, so the caller's three values stay untouched on failure.
  if (!zel::os::osVersion(major, minor, bugFix)) return false;
  outMajor = major;
  outMinor = minor;
  outBugFix = bugFix;
  return true;
}

char* appendString(char* dest, size_t destSize, const char* src, size_t count) {
  if (dest == nullptr || src == nullptr || destSize == 0) return dest;
  size_t used = strnlen(dest, destSize);
  // Covers a full buffer and one with no terminator within destSize, where strnlen returns
  // destSize; neither is written to.
  if (used + 1 >= destSize) return dest;
  size_t room = destSize - used - 1;
  // Takes the smallest of count, the room left and the length of src, which therefore needs no
  // terminator within count. With destSize 8 and "abcde" in dest, room is 2, so "xyz" adds "xy"
  // and the terminator goes to index 7.
  size_t take = strnlen(src, count < room ? count : room);
  memcpy(dest + used, src, take);
  dest[used + take] = '\0';
  return dest;
}

int formatString(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int count = formatStringV(buffer, size, format, args);
  va_end(args);
  return count;
}

int formatStringV(char* buffer, size_t size, const char* format, va_list args) {
  if (format == nullptr) return -1;
  // A result of size or more means the text was cut; the number is the length it would have had.
  return vsnprintf(buffer, size, format, args);
}

}  // namespace zumi

namespace zel::logging {

bool formatTimeString(time_t seconds, std::string& out) {
  struct tm local {};
  // localtime_r fills the caller's own struct, so threads formatting at the same time do not share
  // a buffer.
  if (localtime_r(&seconds, &local) == nullptr) return false;
  char text[256];
  size_t length = strftime(text, sizeof(text), "%m-%d-%Y %H-%M-%S", &local);
  // strftime returns 0 when the text does not fit and leaves the buffer's contents undefined, so
  // nothing is copied from it.
  if (length == 0) return false;
  out.assign(text, length);
  return true;
}

namespace {

// Longest escape of a control character ("\\x1b").
constexpr size_t kLongestEscape = 4;

bool isControlCharacter(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Writes the escape of a control character into out and returns its length.
size_t escapeOf(unsigned char byte, char (&out)[kLongestEscape]) {
  static const char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (byte) {
    case '\n':
      out[1] = 'n';
      return 2;
    case '\r':
      out[1] = 'r';
      return 2;
    case '\t':
      out[1] = 't';
      return 2;
    default:
      out[1] = 'x';
      out[2] = kHex[byte >> 4];
      out[3] = kHex[byte & 15];
      return 4;
  }
}

// Bytes a UTF-8 character takes by its first byte; 1 for ASCII, for a
// continuation byte and for a byte no character starts with.
size_t announcedLength(unsigned char lead) {
  if (lead < 0xc0 || lead >= 0xf8) return 1;
  return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
}

// Bytes of the UTF-8 character at text (length bytes left): its first byte
// and the continuation bytes it announces that follow it. A first byte whose
// continuation is missing counts on its own.
size_t characterLength(const unsigned char* text, size_t length) {
  const size_t announced = announcedLength(text[0]);
  size_t taken = 1;
  while (taken < announced && taken < length && (text[taken] & 0xc0) == 0x80) ++taken;
  return taken;
}

}  // namespace

std::string escapeControlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (!isControlCharacter(byte)) {
      out += c;
      continue;
    }
    char escape[kLongestEscape];
    out.append(escape, escapeOf(byte, escape));
  }
  return out;
}

size_t escapedSize(const char* text, size_t length) {
  size_t size = 0;
  for (size_t at = 0; at < length; ++at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (!isControlCharacter(byte)) {
      ++size;
      continue;
    }
    char escape[kLongestEscape];
    size += escapeOf(byte, escape);
  }
  return size;
}

bool appendLogText(char* out, size_t& ioUsed, size_t limit, const char* text, size_t length,
                   bool inEscape) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t used = ioUsed;
  size_t at = 0;
  while (at < length) {
    // A run of bytes that go in as they are is copied at once.
    size_t runEnd = at;
    if (inEscape) {
      while (runEnd < length && in[runEnd] < 0x80 && !isControlCharacter(in[runEnd])) ++runEnd;
    } else {
      while (runEnd < length && in[runEnd] < 0x80) ++runEnd;
    }
    if (runEnd > at) {
      const size_t run = runEnd - at;
      const size_t taken = run < limit - used ? run : limit - used;
      memcpy(out + used, in + at, taken);
      used += taken;
      at += taken;
      if (taken < run) break;
      continue;
    }
    const unsigned char byte = in[at];
    if (byte < 0x80) {
      // A control character of an argument.
      char escape[kLongestEscape];
      const size_t size = escapeOf(byte, escape);
      if (size > limit - used) break;
      memcpy(out + used, escape, size);
      used += size;
      ++at;
      continue;
    }
    const size_t size = characterLength(in + at, length - at);
    if (size > limit - used) break;
    memcpy(out + used, in + at, size);
    used += size;
    at += size;
  }
  out[used] = '\0';
  ioUsed = used;
  return at == length;
}

size_t withoutPartialCharacter(const char* text, size_t length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  // The last character starts at most three bytes before the end.
  size_t lead = length;
  while (lead > 0 && length - lead < 4) {
    --lead;
    if ((in[lead] & 0xc0) != 0x80) break;
  }
  if (lead == length) return length;
  return length - lead < announcedLength(in[lead]) ? lead : length;
}

std::string withoutUserInformation(const std::string& url) {
  static const char kBlanks[] = " \t\r\n";
  size_t start = url.find_first_not_of(kBlanks);
  if (start == std::string::npos) return url;
  // A scheme is letters, digits, "+", "-" and "." before "://"; without one
  // the authority starts the text.
  size_t scheme = url.find("://", start);
  if (scheme != std::string::npos) {
    bool isScheme = scheme > start;
    for (size_t at = start; at < scheme && isScheme; ++at) {
      char c = url[at];
      isScheme = isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (isScheme) start = scheme + 3;
  }
  // User information may hold "/" itself, so the authority's end is not
  // sought: everything to the last "@" ahead of the query or fragment goes.
  size_t at = url.rfind('@', url.find_first_of("?#", start));
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

}  // namespace zel::logging

namespace zumi {

// The copy comes from malloc, so the caller releases it with free(); null also comes back when
// memory runs out.
char* duplicateString(const char* text) { return text == nullptr ? nullptr : strdup(text); }

}  // namespace zumi
