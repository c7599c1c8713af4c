// Build-time tool: reads the dispatch table verification key (a PEM "BEGIN
// PUBLIC KEY" file holding a 2048-bit RSA key) and writes the C++ source of
// its compiled-in form: the 256-byte modulus stored scrambled, and the 3-byte
// exponent. Runs once per build on the build machine; never shipped.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Widths the verification key must have.
constexpr int kModulusBytes = 256;
constexpr int kExponentBytes = 3;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

int fail(const std::string& message) {
  fprintf(stderr, "DTKeyGen: %s\n", message.c_str());
  return 1;
}

// Big-endian bytes of a number, left-padded with zeros to width; false when
// it does not fit.
bool toFixedWidth(const BIGNUM* number, int width, std::vector<unsigned char>& out) {
  if (BN_num_bytes(number) > width) return false;
  out.assign(static_cast<size_t>(width), 0);
  return BN_bn2binpad(number, out.data(), width) == width;
}

void writeArray(std::ofstream& file, const char* name, const std::vector<unsigned char>& bytes) {
  file << "extern const unsigned char " << name << "[" << bytes.size() << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 12 == 0) file << "\n   ";
    char cell[8];
    snprintf(cell, sizeof(cell), " 0x%02x,", bytes[i]);
    file << cell;
  }
  file << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: DTKeyGen <public key PEM> <output .cpp>");
  std::unique_ptr<BIO, BioFree> input(BIO_new_file(argv[1], "r"));
  if (!input) return fail(std::string("cannot read ") + argv[1]);
  // Only a "BEGIN PUBLIC KEY" block is accepted.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
  if (!key) return fail(std::string(argv[1]) + " holds no PEM \"BEGIN PUBLIC KEY\" block");
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return fail("the key is not an RSA key");
  BIGNUM* rawModulus = nullptr;
  BIGNUM* rawExponent = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &rawModulus);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &rawExponent);
  std::unique_ptr<BIGNUM, BnFree> modulus(rawModulus);
  std::unique_ptr<BIGNUM, BnFree> exponent(rawExponent);
  if (!modulus || !exponent) return fail("cannot read the key's modulus and exponent");
  std::vector<unsigned char> modulusBytes;
  std::vector<unsigned char> exponentBytes;
  if (BN_num_bytes(modulus.get()) != kModulusBytes ||
      !toFixedWidth(modulus.get(), kModulusBytes, modulusBytes))
    return fail("the modulus must be 2048 bits");
  if (!toFixedWidth(exponent.get(), kExponentBytes, exponentBytes))
    return fail("the public exponent must fit in 3 bytes");

  // Scrambled form: byte i of the modulus, masked with a pseudo-random byte,
  // stored at position 255 - i. The key is public; this only keeps the bytes
  // from standing in the binary as they are.
  std::vector<unsigned char> mask(kModulusBytes);
  std::vector<unsigned char> scrambled(kModulusBytes);
  unsigned state = 0x9E3779B9u;
  for (int i = 0; i < kModulusBytes; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    mask[i] = static_cast<unsigned char>(state >> 24);
    scrambled[kModulusBytes - 1 - i] = static_cast<unsigned char>(modulusBytes[i] ^ mask[i]);
  }

  std::ofstream file(argv[2], std::ios::trunc);
  if (!file) return fail(std::string("cannot write ") + argv[2]);
  file << "// Generated at build time from the dispatch table verification key; do not edit.\n";
  file << "namespace zel::dispatch {\n";
  writeArray(file, "kScrambledModulus", scrambled);
  writeArray(file, "kModulusMask", mask);
  writeArray(file, "kExponent", exponentBytes);
  file << "}  // namespace zel::dispatch\n";
  file.close();
  if (!file) return fail(std::string("cannot write ") + argv[2]);
  return 0;
}
