// The signature scheme calls the RSA and SHA256 functions as the table signers
// use them; OpenSSL 3 marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "dispatch/DTSignature.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <climits>
#include <memory>
#include <new>

#include "dispatch/DispatchLogger.h"

namespace zel::dispatch {

// The compiled-in key, generated at build time from the key file the build names.
extern const unsigned char kScrambledModulus[kDTModulusBytes];
extern const unsigned char kModulusMask[kDTModulusBytes];
extern const unsigned char kExponent[kDTExponentBytes];

}  // namespace zel::dispatch

using zel::dispatch::kDTExponentBytes;
using zel::dispatch::kDTModulusBytes;
using zel::dispatch::kExponent;
using zel::dispatch::kModulusMask;
using zel::dispatch::kScrambledModulus;

namespace {

const char kComponent[] = "DispatchClientLib";

struct RsaFree {
  void operator()(RSA* key) const { RSA_free(key); }
};
struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

// Bytes of one key part in a new big number; null after the ERROR line.
std::unique_ptr<BIGNUM, BnFree> keyPart(int (*source)(unsigned char*), const char* failureText) {
  // A null buffer makes the source return its width without writing, so one function pointer
  // serves both to size the array and, on the second call, to fill it.
  int size = source(nullptr);
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
  if (!bytes) {
    DispatchLogger::getInstance()->logError(kComponent,
                                            "Failed to allocate memory for the expkey bytes.");
    return nullptr;
  }
  source(bytes.get());
  // BN_bin2bn reads the bytes as big-endian and copies them, so the array may be freed on return.
  std::unique_ptr<BIGNUM, BnFree> number(BN_bin2bn(bytes.get(), size, nullptr));
  // failureText is a format string that must hold one %lu, filled with the oldest code in
  // OpenSSL's error queue.
  if (!number) DispatchLogger::getInstance()->logError(kComponent, failureText, ERR_get_error());
  return number;
}

}  // namespace

DispatchStatus generateMessageDigest(const void* data, size_t length, std::string& out) {
  SHA256_CTX context;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, data, length) != 1 ||
      SHA256_Final(digest, &context) != 1)
    return DISPATCH_DIGEST_FAILED;
  out.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  return DISPATCH_OK;
}

int getDTPublicKeyModulus(unsigned char* buffer) {
  if (buffer != nullptr) {
    for (int i = 0; i < kDTModulusBytes; ++i)
      buffer[i] = kScrambledModulus[kDTModulusBytes - 1 - i] ^ kModulusMask[i];
  }
  return kDTModulusBytes;
}

int getDTPublicKeyExponent(unsigned char* buffer) {
  if (buffer != nullptr) {
    for (int i = 0; i < kDTExponentBytes; ++i) buffer[i] = kExponent[i];
  }
  return kDTExponentBytes;
}

bool setDTPublicKey(RSA* key) {
  std::unique_ptr<BIGNUM, BnFree> exponent =
      keyPart(getDTPublicKeyExponent, "Failed create publick key exponent:%lu");
  if (!exponent) return false;
  std::unique_ptr<BIGNUM, BnFree> modulus =
      keyPart(getDTPublicKeyModulus, "Failed create publick key modulus:%lu");
  if (!modulus) return false;
  // OpenSSL 3 takes modulus and exponent only together; on success the key owns both.
  if (key == nullptr || RSA_set0_key(key, modulus.get(), exponent.get(), nullptr) != 1) {
    DispatchLogger::getInstance()->logError(kComponent, "Failed create publick key modulus:%lu",
                                            ERR_get_error());
    return false;
  }
  // Ownership is given up only after RSA_set0_key succeeds. Releasing earlier would leak both
  // numbers on failure; not releasing would free them twice, here and in RSA_free.
  modulus.release();
  exponent.release();
  return true;
}

DispatchStatus decryptDTSignature(const unsigned char* signature, int length, std::string& out) {
  std::unique_ptr<RSA, RsaFree> key(RSA_new());
  if (!key) {
    DispatchLogger::getInstance()->logError(kComponent, "Failed to allocate memory for rsa.");
    return DISPATCH_KEY_OR_DECRYPT;
  }
  if (!setDTPublicKey(key.get())) {
    ERR_clear_error();
    return DISPATCH_KEY_OR_DECRYPT;
  }
  int size = RSA_size(key.get());
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]());
  if (!block) {
    DispatchLogger::getInstance()->logError(
        kComponent, "Failed to allocate memory for the public DTPublicKey.");
    return DISPATCH_NO_MEMORY;
  }
  int recovered = RSA_public_decrypt(length, signature, block.get(), key.get(), RSA_PKCS1_PADDING);
  if (recovered < 0) {
    DispatchLogger::getInstance()->logError(kComponent, "Failed to DT public key decrypt :%lu.",
                                            ERR_get_error());
    // Leave nothing of ours in the thread's error queue for the host.
    ERR_clear_error();
    return DISPATCH_KEY_OR_DECRYPT;
  }
  out.assign(reinterpret_cast<const char*>(block.get()), static_cast<size_t>(recovered));
  return DISPATCH_OK;
}

DispatchStatus verifyDTSignature(const std::string& signature, const std::string& digest) {
  std::string block;
  // A signature longer than any int cannot be a 2048-bit one.
  if (signature.size() > static_cast<size_t>(INT_MAX)) return DISPATCH_KEY_OR_DECRYPT;
  DispatchStatus status =
      decryptDTSignature(reinterpret_cast<const unsigned char*>(signature.data()),
                         static_cast<int>(signature.size()), block);
  if (status != DISPATCH_OK) return status;
  if (block.size() != digest.size()) return DISPATCH_KEY_OR_DECRYPT;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] != digest[i]) return DISPATCH_SIGNATURE_MISMATCH;
  }
  return DISPATCH_OK;
}
