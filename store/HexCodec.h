// Upper-case hex text of byte strings and back, as the store writes its
// values. Plain functions over caller-owned buffers; no state, any thread.
#pragma once

#include <string>

// The two upper-case hex digits of one byte, high nibble first, and a NUL.
void charToHex(unsigned char byte, char out[3]);

// One byte from two hex characters ("0"-"9", "A"-"F" only); the first
// character that is not hex ends the pair, so "G1" gives 0 and "1G" gives 1.
void hexToChar(const char pair[2], unsigned char* outByte);

// Upper-case hex of count bytes into out (2 * count + 1 characters, NUL
// terminated); a count below 1 gives the empty text. Always true.
bool convertCharToHex(const unsigned char* bytes, char* out, int count);

// count bytes from the first 2 * count characters of hex, pair by pair.
void convertHexToChar(const char* hex, unsigned char* out, int count);

namespace zel::store {

// The same two conversions over byte strings with their explicit lengths. An
// odd last hex character is ignored.
std::string bytesToHex(const std::string& bytes);
std::string hexToBytes(const std::string& hex);

}  // namespace zel::store
