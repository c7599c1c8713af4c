#include "base/platform/MachineSignature.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/os/OneTimeSetUp.h"
#include "base/os/SystemLayer.h"
#include "base/platform/PlatformUtils.h"

using zel::platform::EthernetInterfaceList;

namespace zumi {
namespace {

// Stands in for a fact that cannot be read.
const char kEmptyValue[] = "EmptyValue";

// Number of characters each fact contributes to the signature.
const size_t kFactCharacters = 14;

// bits must lie between 1 and 31, as a shift by 32 would be undefined; the shift table holds
// values from 4 to 23.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// The bytes 01 02 03 04 give 0x01020304, where standard MD5 reads 0x04030201. A library MD5
// therefore cannot replace this code without changing every signature. The bytes are widened
// before the shift because a large one moved up 24 bits would not fit an int.
uint32_t readBigEndian(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// All 64 bytes of the block must be set before this call; md5Update fills them with data, md5Final
// with padding.
void transformBlock(MD5Context& context) {
  uint32_t words[16];
  for (int index = 0; index < 16; ++index) words[index] = readBigEndian(context.block + 4 * index);
  md5Transform(context.state, words);
}

// The random digits, drawn once per process (see generateRandomSignature).
std::atomic<bool> randomDigitsDrawn{false};
// Holds digits only, with no terminating NUL, so it must be copied by its size and not as a C
// string.
char randomDigits[28];

void drawRandomDigits() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  int current = 0;
  // One rand() value serves several digits, lowest first: 507 gives '7', '0' and '5', after which
  // current is 0 and a new value is drawn.
  for (char& digit : randomDigits) {
    while (current <= 0) current = std::rand();
    digit = static_cast<char>('0' + current % 10);
    current /= 10;
  }
}

}  // namespace

char hexDigit(int value) {
  if (value >= 0 && value <= 9) return static_cast<char>('0' + value);
  if (value >= 10 && value <= 15) return static_cast<char>('A' + value - 10);
  return 'U';
}

void md5Init(MD5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.byteCount = 0;
  std::memset(context.block, 0, sizeof(context.block));
}

void md5Transform(uint32_t state[4], const uint32_t x[16]) {
  // Standard per-step shifts and sine-derived constants of RFC 1321.
  static const int kShifts[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  static const uint32_t kSines[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (int step = 0; step < 64; ++step) {
    int round = step / 16;
    uint32_t mixed = 0;
    int word = 0;
    // Each round uses every message word once, in its own order. Step 16 takes word (5 * 16 + 1) %
    // 16 = 1 and step 17 takes word 6.
    switch (round) {
      case 0:
        mixed = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        mixed = (b & d) | (c & ~d);
        word = (5 * step + 1) % 16;
        break;
      case 2:
        mixed = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        mixed = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    // Computed before the four words move along, since it needs the old a and b. The sums are
    // meant to wrap at 32 bits.
    uint32_t next = b + rotateLeft(a + mixed + kSines[step] + x[word], kShifts[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the earlier state, instead of replacing it, makes the result depend on all blocks
  // before this one.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5Update(MD5Context& context, const unsigned char* data, unsigned length) {
  if (data == nullptr || length == 0) return;
  // The fill level comes from the byte count and must be taken before the count grows: after 70
  // bytes, 6 are waiting. It stays right when the count wraps, because 64 divides 2^32.
  size_t filled = context.byteCount % 64;
  context.byteCount += length;
  while (length > 0) {
    size_t take = 64 - filled;
    if (take > length) take = length;
    std::memcpy(context.block + filled, data, take);
    filled += take;
    data += take;
    length -= static_cast<unsigned>(take);
    // A full block is hashed at once, so at most 63 bytes wait between calls and md5Final has room
    // for its 0x80 byte.
    if (filled == 64) {
      transformBlock(context);
      filled = 0;
    }
  }
}

void md5Final(MD5Context& context, unsigned char digest[16]) {
  size_t filled = context.byteCount % 64;
  context.block[filled++] = 0x80;
  // The length needs the last 8 bytes of a block. After 55 data bytes and the 0x80, exactly 8 are
  // left and one block is enough; after 56 only 7 are left, so this block is closed with zeros and
  // another follows.
  if (64 - filled < 8) {
    std::memset(context.block + filled, 0, 64 - filled);
    transformBlock(context);
    filled = 0;
  }
  std::memset(context.block + filled, 0, 56 - filled);
  uint32_t words[16];
  for (int index = 0; index < 14; ++index) words[index] = readBigEndian(context.block + 4 * index);
  // The length in bits, low word first; the second word takes the three bits the shift pushes out.
  // Both are stored as numbers and so skip readBigEndian.
  words[14] = context.byteCount << 3;
  words[15] = context.byteCount >> 29;
  md5Transform(context.state, words);
  for (int index = 0; index < 4; ++index) {
    uint32_t value = context.state[index];
    digest[4 * index] = static_cast<unsigned char>(value >> 24);
    digest[4 * index + 1] = static_cast<unsigned char>(value >> 16);
    digest[4 * index + 2] = static_cast<unsigned char>(value >> 8);
    digest[4 * index + 3] = static_cast<unsigned char>(value);
  }
}

int base64Encode(const unsigned char* data, unsigned length, std::string& out) {
  out.clear();
  if (data == nullptr || length == 0) return -1;
  utilBase64EncodeRange(data, data + length, out);
  return static_cast<int>(out.size());
}

void md5Base64(const unsigned char* data, unsigned length, std::string& out) {
  out.clear();
  MD5Context context;
  md5Init(context);
  md5Update(context, data, length);
  unsigned char digest[16];
  md5Final(context, digest);
  // Sixteen bytes always encode.
  static_cast<void>(base64Encode(digest, sizeof(digest), out));
}

bool findEthernetInterfaces(EthernetInterfaceList* out) {
  if (out == nullptr) return false;
  out->clear();
  std::string interfacePath;
  // Finding no interface still returns true with an empty list; getMACAddress then turns that into
  // false.
  if (zel::os::primaryEthernetInterface(interfacePath)) out->push_back(interfacePath);
  return true;
}

bool getMACAddress(const EthernetInterfaceList& interfaces, unsigned char address[6]) {
  std::memset(address, 0, 6);
  bool found = false;
  for (const std::string& interfacePath : interfaces) {
    unsigned char candidate[6];
    if (!zel::os::interfaceHardwareAddress(interfacePath, candidate)) continue;
    std::memcpy(address, candidate, sizeof(candidate));
    found = true;
  }
  return found;
}

bool getPrimaryMACAddress(char out[13]) {
  EthernetInterfaceList interfaces;
  if (!findEthernetInterfaces(&interfaces)) return false;
  unsigned char address[6];
  if (!getMACAddress(interfaces, address)) return false;
  // Twelve digits and the NUL fill the 13 bytes. This exact text is hashed, so its lower case and
  // lack of separators are part of the signature: 02:00:00:00:00:0a becomes "02000000000a".
  std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  return true;
}

bool getPlatformSerialNumber(char out[24]) {
  std::memset(out, 0, 24);
  std::string serial;
  // At most 23 characters are taken, so the last byte of the zeroed buffer remains the NUL that
  // strlen needs in GenerateMachineSignature. A longer serial is refused, not cut.
  if (!zel::os::platformSerialNumber(serial) || serial.empty() || serial.size() >= 24) return false;
  // Printable ASCII stands for what the 8-bit serial encoding can hold.
  for (char character : serial)
    if (character < 0x20 || character > 0x7E) return false;
  std::memcpy(out, serial.data(), serial.size());
  return true;
}

void generateRandomSignature(MachineSignature* out) {
  // Drawn once per process: a signature that changed every second would make
  // what the store wrote a moment ago unreadable, and reseeding on every call
  // would keep resetting the host's own rand() sequence.
  zel::os::setUpOnce(randomDigitsDrawn, drawRandomDigits);
  std::memcpy(out->text, "F000", 4);
  std::memcpy(out->text + 4, randomDigits, sizeof(randomDigits));
  out->text[32] = '\0';
}

}  // namespace zumi

bool GenerateMachineSignature(MachineSignature* out) {
  if (out == nullptr) return false;
  std::memset(out->text, 0, sizeof(out->text));
  char address[13] = {0};
  char serial[24] = {0};
  bool haveAddress = zumi::getPrimaryMACAddress(address);
  bool haveSerial = zumi::getPlatformSerialNumber(serial);
  // One readable fact is enough for the hardware kind; only the loss of both leads to the random
  // one.
  if (!haveAddress && !haveSerial) {
    zumi::generateRandomSignature(out);
    return true;
  }
  // The substitute is hashed like a real fact, so a missing serial gives the same 14 characters
  // each time.
  const char* addressText = haveAddress ? address : zumi::kEmptyValue;
  const char* serialText = haveSerial ? serial : zumi::kEmptyValue;
  std::string addressHash;
  std::string serialHash;
  zumi::md5Base64(reinterpret_cast<const unsigned char*>(addressText),
                  static_cast<unsigned>(std::strlen(addressText)), addressHash);
  zumi::md5Base64(reinterpret_cast<const unsigned char*>(serialText),
                  static_cast<unsigned>(std::strlen(serialText)), serialHash);
  out->text[0] = zumi::hexDigit(5);
  std::memcpy(out->text + 1, "000", 3);
  // The address hash fills positions 4 to 17 and the serial hash 18 to 31, each with the first 14
  // of its 24 Base64 characters, which leaves position 32 for the NUL.
  std::memcpy(out->text + 4, addressHash.data(), zumi::kFactCharacters);
  std::memcpy(out->text + 18, serialHash.data(), zumi::kFactCharacters);
  out->text[32] = '\0';
  return true;
}
