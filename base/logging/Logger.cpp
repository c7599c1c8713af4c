#include "base/logging/Logger.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/ForkLocks.h"
#include "base/os/OneTimeSetUp.h"

using zel::logging::ProcessSemaphoreLock;

namespace {

// The library's version as the configuration lines announce it.
constexpr const char* kBuildVersion = "7.0.0.37";

// Registry key of the front end's target, and its second column.
constexpr const char* kFrontEndName = "BEK";

// Messages are formatted into kMessageBufferSize bytes with the limit
// kMessageLimit, so at most kMessageLimit - 1 characters.
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kMessageLimit = 1023;
constexpr size_t kMostCharacters = kMessageLimit - 1;

// Target level of verbosity 1..6.
constexpr int kVerbosityLevels[6] = {60, 50, 40, 30, 20, 10};

// Index of a level's flag in levelEnabled (10 -> 0 .. 60 -> 5).
constexpr int flagIndex(int level) { return level / 10 - 1; }

// Room for the text of one conversion as the C library reads it.
constexpr size_t kDirectiveSize = 64;

// Bytes of the longest UTF-8 character.
constexpr size_t kLongestCharacter = 4;

// One message being formatted on the caller's stack: at most
// kMostCharacters characters and the terminator. Once a text does not fit
// whole the message ends there, so a cut is always its end.
struct Message {
  char text[kMessageBufferSize];  // the message so far, always terminated
  size_t used = 0;                // characters in text
  bool cut = false;               // a text did not fit: nothing more goes in

  Message() { text[0] = '\0'; }
  bool full() const { return cut || used >= kMostCharacters; }
  // Bytes of an argument that can matter: a character that starts past the
  // room left can never fit, since each byte takes at least one character.
  size_t mostBytes() const { return kMostCharacters - used + kLongestCharacter - 1; }
  // Text of the format or of the C library, kept as written.
  void append(const char* inText, size_t inLength) { add(inText, inLength, false); }
  // An argument's text, its control characters escaped.
  void appendEscaped(const char* inText, size_t inLength) { add(inText, inLength, true); }
  void appendSpaces(size_t inCount) {
    while (inCount > 0 && !full()) {
      add(" ", 1, false);
      --inCount;
    }
  }

 private:
  void add(const char* inText, size_t inLength, bool inEscape) {
    if (cut) return;
    cut = !zel::logging::appendLogText(text, used, kMostCharacters, inText, inLength, inEscape);
  }
};

// The characters of a conversion's flags and of its length modifier.
bool isFlag(char inCharacter) {
  switch (inCharacter) {
    case '-':
    case '+':
    case ' ':
    case '#':
    case '0':
    case '\'':
      return true;
    default:
      return false;
  }
}
bool isLengthModifier(char inCharacter) {
  switch (inCharacter) {
    case 'h':
    case 'l':
    case 'j':
    case 'z':
    case 't':
    case 'L':
      return true;
    default:
      return false;
  }
}

// The argument type a conversion's length modifier names.
enum class ArgumentSize {
  kPlain,       // none, "h" or "hh": int (or double)
  kLong,        // "l", "z" or "t": long
  kLongLong,    // "ll" or "j": long long
  kLongDouble,  // "L": long double for a floating conversion
  kUnknown,     // anything else: the conversion is not read
};

ArgumentSize sizeOf(const char* inModifier, size_t inLength) {
  if (inLength == 0) return ArgumentSize::kPlain;
  const char first = inModifier[0];
  if (inLength == 1) {
    switch (first) {
      case 'h':
        return ArgumentSize::kPlain;
      case 'l':
      case 'z':
      case 't':
        return ArgumentSize::kLong;
      case 'j':
        return ArgumentSize::kLongLong;
      case 'L':
        return ArgumentSize::kLongDouble;
      default:
        return ArgumentSize::kUnknown;
    }
  }
  if (inLength == 2 && first == inModifier[1] && (first == 'h' || first == 'l'))
    return first == 'h' ? ArgumentSize::kPlain : ArgumentSize::kLongLong;
  return ArgumentSize::kUnknown;
}

// One conversion of a format, read up to its conversion character.
struct Conversion {
  const char* start = nullptr;               // its '%' in the format
  const char* flagsEnd = nullptr;            // past its flags
  const char* modifier = nullptr;            // its length modifier
  const char* end = nullptr;                 // past its conversion character
  long width = -1;                           // the field width; -1 for none
  long precision = -1;                       // the precision; -1 for none
  bool left = false;                         // padded on the right ('-')
  bool starred = false;                      // width or precision taken from the arguments
  ArgumentSize size = ArgumentSize::kPlain;  // what the length modifier names
  char conversion = 0;                       // the conversion character; 0 when it cannot be read

  // Neither flags, width, precision nor a narrowing "h": the text is the
  // plain value.
  bool plain() const {
    return flagsEnd == start + 1 && width < 0 && precision < 0 && *modifier != 'h';
  }

  // The conversion as the C library reads it, '*' replaced by the numbers
  // taken; false when it does not fit.
  bool directive(char (&out)[kDirectiveSize]) const {
    if (!starred) return copyInto(out, 0, start, end) > 0;
    size_t used = copyInto(out, 0, start, flagsEnd);
    char numbers[48] = "";
    if (width >= 0 && precision >= 0)
      snprintf(numbers, sizeof(numbers), "%s%ld.%ld", left ? "-" : "", width, precision);
    else if (width >= 0)
      snprintf(numbers, sizeof(numbers), "%s%ld", left ? "-" : "", width);
    else if (precision >= 0)
      snprintf(numbers, sizeof(numbers), ".%ld", precision);
    used = copyInto(out, used, numbers, numbers + strlen(numbers));
    return used > 0 && copyInto(out, used, modifier, end) > 0;
  }

 private:
  // Copies [from, to) into out after used characters; 0 when it does not fit.
  static size_t copyInto(char (&out)[kDirectiveSize], size_t used, const char* from,
                         const char* to) {
    const size_t length = static_cast<size_t>(to - from);
    if (length >= kDirectiveSize - used) return 0;
    memcpy(out + used, from, length);
    out[used + length] = '\0';
    return used + length;
  }
};

// Reads the conversion whose '%' is at inStart, moving ioAt past it and
// taking '*' widths and precisions from the arguments.
Conversion readConversion(const char* inStart, const char*& ioAt, va_list& ioArgs) {
  Conversion c;
  c.start = inStart;
  while (isFlag(*ioAt)) c.left = c.left || *ioAt++ == '-';
  c.flagsEnd = ioAt;
  if (*ioAt == '*') {
    ++ioAt;
    c.starred = true;
    c.width = va_arg(ioArgs, int);
    if (c.width < 0) {
      c.left = true;
      c.width = -c.width;
    }
  } else if (isdigit(static_cast<unsigned char>(*ioAt))) {
    c.width = strtol(ioAt, nullptr, 10);
    while (isdigit(static_cast<unsigned char>(*ioAt))) ++ioAt;
  }
  if (*ioAt == '.') {
    ++ioAt;
    if (*ioAt == '*') {
      ++ioAt;
      c.starred = true;
      c.precision = va_arg(ioArgs, int);  // a negative one counts as none
    } else {
      c.precision = strtol(ioAt, nullptr, 10);
      while (isdigit(static_cast<unsigned char>(*ioAt))) ++ioAt;
    }
  }
  c.modifier = ioAt;
  while (isLengthModifier(*ioAt)) ++ioAt;
  c.size = sizeOf(c.modifier, static_cast<size_t>(ioAt - c.modifier));
  c.conversion = c.size == ArgumentSize::kUnknown ? '\0' : *ioAt;
  if (*ioAt != '\0') ++ioAt;
  c.end = ioAt;
  return c;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Appends one conversion with its argument, formatted by the C library; a
// conversion too long to be a real one writes nothing.
template <typename Value>
void appendFormatted(Message& ioMessage, const Conversion& inC, Value inValue) {
  char directive[kDirectiveSize];
  if (!inC.directive(directive)) return;
  char piece[kMessageBufferSize];
  int length = snprintf(piece, sizeof(piece), directive, inValue);
  if (length > 0) ioMessage.append(piece, std::min(static_cast<size_t>(length), sizeof(piece) - 1));
}

#pragma GCC diagnostic pop

// Appends an integer conversion; the plain decimal and hexadecimal ones,
// most of every log, are written here as the C library would write them.
template <typename Value>
void appendInteger(Message& ioMessage, const Conversion& inC, Value inValue) {
  const char kind = inC.conversion;
  if (!inC.plain() || (kind != 'd' && kind != 'i' && kind != 'u' && kind != 'x' && kind != 'X')) {
    appendFormatted(ioMessage, inC, inValue);
    return;
  }
  const char* digitsOf = kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned base = kind == 'x' || kind == 'X' ? 16 : 10;
  using Unsigned = std::make_unsigned_t<Value>;
  Unsigned magnitude = static_cast<Unsigned>(inValue);
  bool negative = false;
  if constexpr (std::is_signed_v<Value>) {
    // The magnitude of the most negative value too.
    negative = inValue < 0;
    if (negative) magnitude = Unsigned(0) - magnitude;
  }
  char digits[24];
  size_t start = sizeof(digits);
  do {
    digits[--start] = digitsOf[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) digits[--start] = '-';
  ioMessage.append(digits + start, sizeof(digits) - start);
}

// Appends a text conversion: the argument's text (inLength bytes) with its
// control characters escaped, padded to inWidth.
void appendText(Message& ioMessage, const char* inArgument, size_t inLength, long inWidth,
                bool inLeft) {
  size_t pad = 0;
  if (inWidth > 0) {
    size_t size = zel::logging::escapedSize(inArgument, inLength);
    size_t width = std::min<size_t>(static_cast<size_t>(inWidth), kMostCharacters);
    pad = width > size ? width - size : 0;
  }
  if (!inLeft) ioMessage.appendSpaces(pad);
  ioMessage.appendEscaped(inArgument, inLength);
  if (inLeft) ioMessage.appendSpaces(pad);
}

// Appends an integer conversion with its argument of the size the length
// modifier names.
template <typename Int, typename Long, typename LongLong>
void appendIntegerArgument(Message& ioMessage, const Conversion& inC, va_list& ioArgs) {
  if (inC.size == ArgumentSize::kLongLong)
    appendInteger(ioMessage, inC, va_arg(ioArgs, LongLong));
  else if (inC.size == ArgumentSize::kLong)
    appendInteger(ioMessage, inC, va_arg(ioArgs, Long));
  else
    appendInteger(ioMessage, inC, va_arg(ioArgs, Int));
}

// Appends one conversion with its argument; false for a conversion the
// library never asks for (%n least of all), whose argument is not read.
bool appendArgument(Message& ioMessage, const Conversion& inC, va_list& ioArgs) {
  switch (inC.conversion) {
    case '%':
      ioMessage.append("%", 1);
      return true;
    case 's': {
      const char* text = va_arg(ioArgs, const char*);
      if (text == nullptr) text = "(null)";
      // A precision counts the argument's own bytes, as printf does, and no
      // byte past it is read; one that cuts through a character leaves that
      // character out.
      size_t most = ioMessage.mostBytes();
      const bool precise = inC.precision >= 0 && static_cast<size_t>(inC.precision) <= most;
      if (precise) most = static_cast<size_t>(inC.precision);
      size_t length = strnlen(text, most);
      if (precise && length == most) length = zel::logging::withoutPartialCharacter(text, length);
      appendText(ioMessage, text, length, inC.width, inC.left);
      return true;
    }
    case 'c': {
      const char text = static_cast<char>(va_arg(ioArgs, int));
      appendText(ioMessage, &text, text != '\0' ? 1 : 0, inC.width, inC.left);
      return true;
    }
    case 'd':
    case 'i':
      appendIntegerArgument<int, long, long long>(ioMessage, inC, ioArgs);
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      appendIntegerArgument<unsigned, unsigned long, unsigned long long>(ioMessage, inC, ioArgs);
      return true;
    case 'p':
      appendFormatted(ioMessage, inC, va_arg(ioArgs, void*));
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (inC.size == ArgumentSize::kLongDouble)
        appendFormatted(ioMessage, inC, va_arg(ioArgs, long double));
      else
        appendFormatted(ioMessage, inC, va_arg(ioArgs, double));
      return true;
    default:
      return false;
  }
}

// The front end's printf: the format's own text is kept as written, and
// every control character an argument's text brings is escaped, so that no
// argument (a host name, a reply, a file's contents) can end the line or
// start a forged one. Everything goes straight into the one message buffer,
// cut on a character boundary and never inside an escape.
void formatEscapingArguments(Message& ioMessage, const char* inFormat, va_list inArgs) {
  va_list args;
  va_copy(args, inArgs);
  const char* at = inFormat;
  while (*at != '\0' && !ioMessage.full()) {
    const char* percent = strchr(at, '%');
    if (percent == nullptr) {
      ioMessage.append(at, strlen(at));
      break;
    }
    ioMessage.append(at, static_cast<size_t>(percent - at));
    at = percent + 1;
    const Conversion conversion = readConversion(percent, at, args);
    // Past a conversion that cannot be read, the rest stays as written and
    // no further argument is read.
    if (conversion.conversion == '\0' || !appendArgument(ioMessage, conversion, args)) {
      ioMessage.append(percent, strlen(percent));
      break;
    }
  }
  va_end(args);
}

}  // namespace

Logger* Logger::getInstance() {
  // Built once, even when the first calls race, at first use since it reads
  // HOME, under the set-up lock; never destroyed, since detached workers may
  // log while the process exits.
  static std::atomic<Logger*> instance{nullptr};
  return zel::os::builtOnce(instance, [] {
    std::string logsFolder;
    // Makes the logs folders; a failure shows when the target opens its file.
    static_cast<void>(zumi::getLogsFolder(logsFolder));
    return new Logger;
  });
}

Logger::Logger() : zumi::Logger(kFrontEndName), target(nullptr), processLock(nullptr) {
  for (std::atomic<bool>& flag : levelEnabled) flag.store(false);
  processLock = new ProcessSemaphore;
  // Without its lock the front end writes nothing, as a failing lock does.
  static_cast<void>(processLock->initForConsoleUser());
  target = new zumi::LogTargetDefault(kFrontEndName);
  target->setLevel(zumi::kLevelInfo);
  // A file that cannot be set or opened leaves the target unregistered, and
  // the front end's lines go nowhere.
  if (target->setLogFile("Silvo.log", nullptr))
    static_cast<void>(zumi::registryAddTarget(registry, target));
  c2 = kFrontEndName;
  zel::os::registerForkLock(zel::os::LockRank::kLoggerConfigure, configureMutex);
  zel::os::registerForkLock(zel::os::LockRank::kLoggerColumns, columnsMutex);
}

void Logger::configure(int verbosity, const char* component, const char* c1Text) {
  zel::os::MutexLock configureGuard(configureMutex);
  if (verbosity >= 1 && verbosity <= 6) target->setLevel(kVerbosityLevels[verbosity - 1]);
  int level = target->getLevel();
  for (int flagLevel = zumi::kLevelTrace; flagLevel <= zumi::kLevelFatal; flagLevel += 10) {
    if (level <= flagLevel) levelEnabled[flagIndex(flagLevel)].store(true);
  }
  std::string first;
  std::string third;
  {
    zel::os::MutexLock columnsGuard(columnsMutex);
    if (component != nullptr) thirdColumn = component;
    if (c1Text != nullptr) firstColumn = c1Text;
    first = firstColumn;
    third = thirdColumn;
  }
  if (component == nullptr) return;
  char text[kMessageBufferSize];
  // A line whose lock fails is dropped, as every front-end line is.
  zumi::formatString(text, sizeof(text), "Build Version - %s", kBuildVersion);
  static_cast<void>(writeLog(zumi::kLevelInfo, first.c_str(), c2.c_str(), third.c_str(), component,
                             "", "", text));
  zumi::formatString(text, sizeof(text), "Logging Level verbosity Set  to %d", verbosity);
  static_cast<void>(writeLog(zumi::kLevelInfo, first.c_str(), c2.c_str(), third.c_str(), component,
                             "", "", text));
}

bool Logger::writeLog(int level, const char* inC1, const char* inC2, const char* inC3,
                      const char* inC4, const char* a, const char* b, const char* text) {
  ProcessSemaphoreLock lock(processLock);
  if (!lock.held()) return false;
  zumi::registryLogText(registry, name.c_str(), level, inC1, inC2, inC3, inC4, a, b, text, 0, 0);
  return lock.unlock();
}

bool Logger::isLevelEnabled(int level) const {
  if (level < zumi::kLevelTrace || level > zumi::kLevelFatal || level % 10 != 0) return false;
  return levelEnabled[flagIndex(level)].load();
}

std::string Logger::logFilePath() const { return target->getPath(); }

void Logger::logFormatted(int level, const char* tag, const char* format, va_list args) {
  if (format == nullptr) return;
  // The one door for outside text: the message is cut to the limit as its
  // arguments are escaped.
  Message message;
  formatEscapingArguments(message, format, args);
  std::string first;
  std::string third;
  {
    zel::os::MutexLock columnsGuard(columnsMutex);
    first = firstColumn;
    third = thirdColumn;
  }
  // A line whose lock fails is dropped.
  static_cast<void>(writeLog(level, first.c_str(), c2.c_str(), third.c_str(),
                             tag != nullptr ? tag : "", "", "", message.text));
}

// The six level functions differ only in their level; a disabled level
// costs one flag test.
#define FRONT_END_LEVEL_FUNCTION(function, level)                                \
  void Logger::function(const char* tag, const char* format, ...) {              \
    if (!levelEnabled[flagIndex(level)].load(std::memory_order_relaxed)) return; \
    va_list args;                                                                \
    va_start(args, format);                                                      \
    logFormatted(level, tag, format, args);                                      \
    va_end(args);                                                                \
  }

FRONT_END_LEVEL_FUNCTION(logTrace, zumi::kLevelTrace)
FRONT_END_LEVEL_FUNCTION(logDebug, zumi::kLevelDebug)
FRONT_END_LEVEL_FUNCTION(logInfo, zumi::kLevelInfo)
FRONT_END_LEVEL_FUNCTION(logWarn, zumi::kLevelWarn)
FRONT_END_LEVEL_FUNCTION(logError, zumi::kLevelError)
FRONT_END_LEVEL_FUNCTION(logFatal, zumi::kLevelFatal)

#undef FRONT_END_LEVEL_FUNCTION
