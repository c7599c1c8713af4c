#include "base/logging/Logger.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/logging/LogTarget.h"
#include "base/logging/ProcessSemaphore.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/ForkLocks.h"

namespace {

// The library's version as the configuration lines announce it.
constexpr const char* kBuildVersion = "7.0.0.37";

// Registry key of the front end's target, and its second column.
constexpr const char* kFrontEndName = "BEK";

// Messages are cut to kMessageLimit - 1 characters.
constexpr size_t kMessageBufferSize = 1024;
constexpr size_t kMessageLimit = 1023;

// Target level of verbosity 1..6.
constexpr int kVerbosityLevels[6] = {60, 50, 40, 30, 20, 10};

// Index of a level's flag in levelEnabled (10 -> 0 .. 60 -> 5).
constexpr int flagIndex(int level) { return level / 10 - 1; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

// Appends one numeric conversion, formatted by the C library.
template <typename Value>
void appendConversion(std::string& ioText, const std::string& inDirective, Value inValue) {
  char piece[kMessageBufferSize];
  int length = snprintf(piece, sizeof(piece), inDirective.c_str(), inValue);
  if (length > 0)
    ioText.append(piece, std::min<size_t>(static_cast<size_t>(length), kMessageLimit));
}

#pragma GCC diagnostic pop

// Appends a text conversion: the argument's text (at most inPrecision bytes,
// and never more than a message holds) with its control characters escaped,
// then padded to inWidth.
void appendText(std::string& ioText, const char* inArgument, long inPrecision, long inWidth,
                bool inLeft) {
  const char* text = inArgument != nullptr ? inArgument : "(null)";
  size_t most = inPrecision >= 0 ? std::min<size_t>(inPrecision, kMessageLimit) : kMessageLimit;
  std::string escaped = zumi::escapeControlCharacters(std::string(text, strnlen(text, most)));
  size_t pad = inWidth > 0 && static_cast<size_t>(inWidth) > escaped.size()
                   ? std::min<size_t>(inWidth, kMessageLimit) - escaped.size()
                   : 0;
  if (!inLeft) ioText.append(pad, ' ');
  ioText += escaped;
  if (inLeft) ioText.append(pad, ' ');
}

// One conversion of a format, read up to its conversion character.
struct Conversion {
  std::string directive;  // "%", flags, width, precision and length as the C library reads them
  std::string length;     // the length modifier ("", "l", "ll", "z", ...)
  long width = -1;        // the field width; -1 for none
  long precision = -1;    // the precision; -1 for none
  bool left = false;      // padded on the right ('-')
  char conversion = 0;    // the conversion character; 0 when the format ends first
};

// Reads the conversion after a '%' at ioAt, taking '*' widths and
// precisions from the arguments.
Conversion readConversion(const char*& ioAt, va_list& ioArgs) {
  Conversion c;
  c.directive = "%";
  while (*ioAt != '\0' && strchr("-+ #0'", *ioAt) != nullptr) {
    c.left = c.left || *ioAt == '-';
    c.directive += *ioAt++;
  }
  if (*ioAt == '*') {
    ++ioAt;
    c.width = va_arg(ioArgs, int);
    if (c.width < 0) {
      c.left = true;
      c.directive += '-';
      c.width = -c.width;
    }
    c.directive += std::to_string(c.width);
  } else if (isdigit(static_cast<unsigned char>(*ioAt))) {
    c.width = strtol(ioAt, nullptr, 10);
    while (isdigit(static_cast<unsigned char>(*ioAt))) c.directive += *ioAt++;
  }
  if (*ioAt == '.') {
    ++ioAt;
    if (*ioAt == '*') {
      ++ioAt;
      c.precision = va_arg(ioArgs, int);  // a negative one counts as none
    } else {
      c.precision = strtol(ioAt, nullptr, 10);
      while (isdigit(static_cast<unsigned char>(*ioAt))) ++ioAt;
    }
    if (c.precision >= 0) c.directive += "." + std::to_string(c.precision);
  }
  while (*ioAt != '\0' && strchr("hljztL", *ioAt) != nullptr) c.length += *ioAt++;
  c.conversion = *ioAt;
  if (c.conversion != '\0') ++ioAt;
  c.directive += c.length;
  c.directive += c.conversion;
  return c;
}

// Appends one conversion with its argument; false for a conversion the
// library never asks for (%n least of all), whose argument is not read.
bool appendArgument(std::string& ioText, const Conversion& inC, va_list& ioArgs) {
  const bool wide = inC.length == "l" || inC.length == "z" || inC.length == "t";
  const bool longLong = inC.length == "ll" || inC.length == "j";
  switch (inC.conversion) {
    case '%':
      ioText += '%';
      return true;
    case 's':
      appendText(ioText, va_arg(ioArgs, const char*), inC.precision, inC.width, inC.left);
      return true;
    case 'c': {
      const char text[2] = {static_cast<char>(va_arg(ioArgs, int)), '\0'};
      appendText(ioText, text, 1, inC.width, inC.left);
      return true;
    }
    case 'd':
    case 'i':
      if (longLong)
        appendConversion(ioText, inC.directive, va_arg(ioArgs, long long));
      else if (wide)
        appendConversion(ioText, inC.directive, va_arg(ioArgs, long));
      else
        appendConversion(ioText, inC.directive, va_arg(ioArgs, int));
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (longLong)
        appendConversion(ioText, inC.directive, va_arg(ioArgs, unsigned long long));
      else if (wide)
        appendConversion(ioText, inC.directive, va_arg(ioArgs, unsigned long));
      else
        appendConversion(ioText, inC.directive, va_arg(ioArgs, unsigned int));
      return true;
    case 'p':
      appendConversion(ioText, inC.directive, va_arg(ioArgs, void*));
      return true;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (inC.length == "L")
        appendConversion(ioText, inC.directive, va_arg(ioArgs, long double));
      else
        appendConversion(ioText, inC.directive, va_arg(ioArgs, double));
      return true;
    default:
      return false;
  }
}

// The front end's printf: the format's own text is kept as written, and
// every control character an argument's text brings is escaped, so that no
// argument (a host name, a reply, a file's contents) can end the line or
// start a forged one. Stops once the message limit is reached.
std::string formatEscapingArguments(const char* inFormat, va_list inArgs) {
  std::string out;
  va_list args;
  va_copy(args, inArgs);
  const char* at = inFormat;
  while (*at != '\0' && out.size() < kMessageLimit) {
    if (*at != '%') {
      out += *at++;
      continue;
    }
    const char* start = at++;
    const Conversion conversion = readConversion(at, args);
    // Past a conversion that cannot be read, the rest stays as written and
    // no further argument is read.
    if (conversion.conversion == '\0' || !appendArgument(out, conversion, args)) {
      out += start;
      break;
    }
  }
  va_end(args);
  return out;
}

}  // namespace

Logger* Logger::getInstance() {
  // Built once, even when the first calls race; never destroyed, since
  // detached workers may log while the process exits.
  static Logger* instance = [] {
    std::string logsFolder;
    // Makes the logs folders; a failure shows when the target opens its file.
    static_cast<void>(zumi::getLogsFolder(logsFolder));
    return new Logger;
  }();
  return instance;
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
  // The one door for outside text; the message is cut to the limit after
  // its arguments are escaped.
  std::string message = formatEscapingArguments(format, args);
  if (message.size() > kMessageLimit - 1) message.resize(kMessageLimit - 1);
  std::string first;
  std::string third;
  {
    zel::os::MutexLock columnsGuard(columnsMutex);
    first = firstColumn;
    third = thirdColumn;
  }
  // A line whose lock fails is dropped.
  static_cast<void>(writeLog(level, first.c_str(), c2.c_str(), third.c_str(),
                             tag != nullptr ? tag : "", "", "", message.c_str()));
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
