// The machine signature: a 32-character text that stands for this computer,
// made from the primary Ethernet address and the platform serial number
// hashed with the framework's MD5 variant, or a random text when neither can
// be read. It seeds the store's fallback key, so its form and hash must never
// change. Stateless except the random kind; every function may be called from
// any thread and hands out values only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The signature record: kind ("5" from hardware facts, "F" random), "000",
// 28 signature characters and a NUL.
struct MachineSignature {
  char text[33];  // 32 signature characters and the terminating NUL
};

// Fills the record; true for every record (false only for a null one).
bool GenerateMachineSignature(MachineSignature* out);

namespace zel::platform {

// The sysfs folders of the interfaces that stand for the primary Ethernet
// interface, in the order they are looked at.
using EthernetInterfaceList = std::vector<std::string>;

}  // namespace zel::platform

namespace zumi {

// State of one MD5-variant digest.
struct MD5Context {
  uint32_t state[4];        // the words A, B, C and D
  uint32_t byteCount;       // bytes hashed so far; wraps at 4 GiB
  unsigned char block[64];  // the block being filled
};

// The primary interface's address as 12 lower-case hex digits; false (out
// not written) when no interface yields one.
[[nodiscard]] bool getPrimaryMACAddress(char out[13]);
// The interfaces marked primary (at most one on this platform).
[[nodiscard]] bool findEthernetInterfaces(zel::platform::EthernetInterfaceList* out);
// The address of each interface in turn; the last one found wins. False,
// with six zero bytes, when none had one.
[[nodiscard]] bool getMACAddress(const zel::platform::EthernetInterfaceList& interfaces,
                                 unsigned char address[6]);
// The trimmed serial number, 1 to 23 printable ASCII characters; out is
// zero-filled first.
[[nodiscard]] bool getPlatformSerialNumber(char out[24]);

// "0"-"9", "A"-"F" for 0 to 15, "U" otherwise.
char hexDigit(int value);
// out = Base64 of the 16-byte MD5-variant digest of the bytes (24 characters).
void md5Base64(const unsigned char* data, unsigned length, std::string& out);
// The random kind: "F000" and 28 decimal digits, drawn once per process.
void generateRandomSignature(MachineSignature* out);
// out = standard Base64 of the bytes; its length, or -1 (out empty) for null
// data or length 0.
[[nodiscard]] int base64Encode(const unsigned char* data, unsigned length, std::string& out);

// MD5 of RFC 1321 with message and digest words taken most significant byte
// first; the length words are those of standard MD5.
void md5Init(MD5Context& context);
void md5Update(MD5Context& context, const unsigned char* data, unsigned length);
void md5Final(MD5Context& context, unsigned char digest[16]);
void md5Transform(uint32_t state[4], const uint32_t words[16]);

}  // namespace zumi
