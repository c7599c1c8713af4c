#include "client/requests/FormEncoding.h"

#include <string.h>

#include "base/logging/Logger.h"

namespace {

const char kHexDigits[] = "0123456789abcdef";

// The bytes that stay as they are: letters and digits of the C locale and
// the four unreserved marks, whatever locale the process runs in.
bool isUnreserved(unsigned char inByte) {
  return (inByte >= 'A' && inByte <= 'Z') || (inByte >= 'a' && inByte <= 'z') ||
         (inByte >= '0' && inByte <= '9') || inByte == '-' || inByte == '.' || inByte == '_' ||
         inByte == '~';
}

void appendEncoded(std::string_view inText, const char* inBlank, std::string& outText) {
  for (unsigned char byte : inText) {
    if (isUnreserved(byte)) {
      outText += static_cast<char>(byte);
    } else if (byte == ' ') {
      outText += inBlank;
    } else {
      outText += '%';
      outText += kHexDigits[byte >> 4];
      outText += kHexDigits[byte & 0x0f];
    }
  }
}

// A cookie value goes out as the service reads it, byte for byte; only what
// would end the pair (";") or the header line (control bytes) is encoded.
void appendCookieValue(std::string_view inText, std::string& outText) {
  for (unsigned char byte : inText) {
    if (byte == ';' || byte < 0x20 || byte == 0x7f) {
      outText += '%';
      outText += kHexDigits[byte >> 4];
      outText += kHexDigits[byte & 0x0f];
    } else {
      outText += static_cast<char>(byte);
    }
  }
}

// The one form encoding, with its DEBUG line.
void appendFormEncoded(std::string_view inText, std::string& outText) {
  Logger::getInstance()->logDebug("ZELLibHelper", "Encoding url...");
  appendEncoded(inText, "+", outText);
}

}  // namespace

bool encodeURL(const char* inText, std::string& outText) {
  appendFormEncoded(inText, outText);
  return true;
}

namespace zel::requests {

void appendFields(std::string& ioText, std::initializer_list<FormField> inFields,
                  char inSeparator) {
  // An encoded byte takes at most three.
  std::size_t room = ioText.size();
  for (const FormField& field : inFields)
    room += 1 + strlen(field.name) + 1 + 3 * field.value.size();
  ioText.reserve(room);
  const std::size_t start = ioText.size();
  for (const FormField& field : inFields) {
    if (field.onlyWhenSet && field.value.empty()) continue;
    if (ioText.size() != start) ioText += inSeparator;
    ioText += field.name;
    ioText += '=';
    switch (field.encoding) {
      case FieldEncoding::Form:
        appendFormEncoded(field.value, ioText);
        break;
      case FieldEncoding::Cookie:
        appendCookieValue(field.value, ioText);
        break;
      case FieldEncoding::Literal:
        ioText += field.value;
        break;
    }
  }
}

std::string joinFields(std::initializer_list<FormField> inFields, char inSeparator) {
  std::string joined;
  appendFields(joined, inFields, inSeparator);
  return joined;
}

}  // namespace zel::requests
