// The libxml2 set-up, the scope guard and the text checks of the XML
// wrapper (see XMLLibrary.h).
#include "base/xml/XMLLibrary.h"

#include <atomic>

#include "base/os/ForkGate.h"
#include "base/os/OneTimeSetUp.h"
#include "base/os/ThreadAnnotations.h"
#include "base/platform/PlatformUtils.h"

using zel::platform::utilIsValidUTF8;

namespace zel::xml {

namespace {

// Returns true, so that it can run first in a member initialiser list. At
// first use, so that a host can set libxml2 up its own way before.
bool initialiseLibrary() {
  static std::atomic<bool> done{false};
  zel::os::setUpOnce(done, [] { xmlInitParser(); });
  return true;
}

// The gate is held from the first member to the destructor's end, which
// clang's lock checks cannot follow across a constructor.
bool enterLibraryGate() NO_THREAD_SAFETY_ANALYSIS {
  zel::os::libraryGate().enter();
  return true;
}

void ignoreGenericError(void*, const char*, ...) {}

}  // namespace

void ignoreStructuredError(void*, xmlErrorPtr) {}

LibraryScope::LibraryScope()
    : inside(enterLibraryGate()),
      initialised(initialiseLibrary()),
      genericHandler(xmlGenericError),
      genericContext(xmlGenericErrorContext),
      structuredHandler(xmlStructuredError),
      structuredContext(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructuredError);
}

LibraryScope::~LibraryScope() NO_THREAD_SAFETY_ANALYSIS {
  xmlSetGenericErrorFunc(genericContext, genericHandler);
  xmlSetStructuredErrorFunc(structuredContext, structuredHandler);
  zel::os::libraryGate().leave();
}

bool isStorableText(const std::string& text) {
  if (!utilIsValidUTF8(text)) return false;
  for (size_t index = 0; index < text.size(); ++index) {
    unsigned char byte = static_cast<unsigned char>(text[index]);
    if (byte < 0x20 && byte != 0x9 && byte != 0xA && byte != 0xD) return false;
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF).
    if (byte == 0xEF && index + 2 < text.size() &&
        static_cast<unsigned char>(text[index + 1]) == 0xBF &&
        static_cast<unsigned char>(text[index + 2]) >= 0xBE)
      return false;
  }
  return true;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos && utilIsValidUTF8(name) &&
         xmlValidateNCName(asXml(name), 0) == 0;
}

}  // namespace zel::xml
