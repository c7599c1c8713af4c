#include "store/HexCodec.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Value of one upper-case hex digit, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void charToHex(unsigned char byte, char out[3]) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
  out[2] = '\0';
}

void hexToChar(const char pair[2], unsigned char* outByte) {
  unsigned value = 0;
  for (int i = 0; i < 2; ++i) {
    int digit = hexValue(pair[i]);
    if (digit < 0) break;
    // For "A7" value goes from 0 to 10, then to 10 * 16 + 7 = 167.
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  *outByte = static_cast<unsigned char>(value);
}

bool convertCharToHex(const unsigned char* bytes, char* out, int count) {
  int written = 0;
  for (int i = 0; i < count; ++i) {
    // The NUL written after each pair is overwritten by the next pair's first digit.
    charToHex(bytes[i], out + written);
    written += 2;
  }
  out[written] = '\0';
  return true;
}

void convertHexToChar(const char* hex, unsigned char* out, int count) {
  for (int i = 0; i < count; ++i) hexToChar(hex + 2 * i, out + i);
}

namespace zel::store {

std::string bytesToHex(const std::string& bytes) {
  std::string hex(2 * bytes.size() + 1, '\0');
  convertCharToHex(reinterpret_cast<const unsigned char*>(bytes.data()), &hex[0],
                   static_cast<int>(bytes.size()));
  hex.resize(2 * bytes.size());
  return hex;
}

std::string hexToBytes(const std::string& hex) {
  std::string bytes(hex.size() / 2, '\0');
  convertHexToChar(hex.data(), reinterpret_cast<unsigned char*>(&bytes[0]),
                   static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace zel::store
