#include "client/requests/FormEncoding.h"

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

void appendEncoded(const std::string& inText, const char* inBlank, std::string& outText) {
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
void appendCookieValue(const std::string& inText, std::string& outText) {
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

}  // namespace

bool encodeURL(const char* inText, std::string& outText) {
  Logger::getInstance()->logDebug("ZELLibHelper", "Encoding url...");
  appendEncoded(inText, "+", outText);
  return true;
}

std::string joinFields(std::initializer_list<FormField> inFields, char inSeparator) {
  std::string joined;
  for (const FormField& field : inFields) {
    if (field.onlyWhenSet && field.value.empty()) continue;
    if (!joined.empty()) joined += inSeparator;
    joined += field.name;
    joined += '=';
    switch (field.encoding) {
      case FieldEncoding::Form:
        encodeURL(field.value.c_str(), joined);
        break;
      case FieldEncoding::Cookie:
        appendCookieValue(field.value, joined);
        break;
      case FieldEncoding::Literal:
        joined += field.value;
        break;
    }
  }
  return joined;
}
