// Helpers of the store key derivation: the byte shuffles and the two facts a
// key is derived from. Stateless; any thread may call them.
#pragma once

#include <string>

// Swaps bytes 0 and 1, 2 and 3, ...; an odd last byte stays. Always true.
bool pairSwapBytes(std::string& ioBytes);

// Appends the first halves of a and b, then their second halves (the first
// half of n bytes is floor(n / 2) bytes). Always true.
bool interleaveHalves(const std::string& a, const std::string& b, std::string& out);

// The platform serial number (primary key seed); false when there is none.
[[nodiscard]] bool getHDDSerialNumber(std::string& out);

// Logon name of the effective user in UTF-8; false when it cannot be read.
[[nodiscard]] bool getLogonUserName(std::string& out);
