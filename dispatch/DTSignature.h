// The dispatch table signature: SHA-256 of the signed bytes and RSA public
// decryption (PKCS #1 v1.5, block type 1, bare digest) under the compiled-in
// verification key. Stateless; any thread. Failures are logged to the dispatch log.
#pragma once

#include <cstddef>
#include <string>

#include "dispatch/DispatchStatus.h"

struct rsa_st;

namespace zel::dispatch {

// Width of the verification key's modulus and exponent, big-endian bytes.
constexpr int kDTModulusBytes = 256;
constexpr int kDTExponentBytes = 3;

}  // namespace zel::dispatch

// SHA-256 of the bytes into out (32 raw bytes); DISPATCH_DIGEST_FAILED leaves out unchanged.
[[nodiscard]] DispatchStatus generateMessageDigest(const void* data, size_t length,
                                                   std::string& out);

// Write the key's modulus (256 bytes) or exponent (3 bytes) into the buffer
// unless it is null; return the width.
int getDTPublicKeyModulus(unsigned char* buffer);
int getDTPublicKeyExponent(unsigned char* buffer);

// Puts the verification key into the RSA object; false after an ERROR line.
[[nodiscard]] bool setDTPublicKey(rsa_st* key);

// RSA public decryption of the signature into out; 0, DISPATCH_NO_MEMORY or
// DISPATCH_KEY_OR_DECRYPT.
[[nodiscard]] DispatchStatus decryptDTSignature(const unsigned char* signature, int length,
                                                std::string& out);

// 0 when the signature decrypts to exactly the digest; else 2, 7 or 9. Logs
// nothing of its own.
[[nodiscard]] DispatchStatus verifyDTSignature(const std::string& signature,
                                               const std::string& digest);
