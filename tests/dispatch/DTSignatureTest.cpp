// The signature check against signatures made by the openssl command line:
// the bare-digest scheme verifies, every other form and key fails with its code.
#include <gtest/gtest.h>

#include <string>

#include "DispatchTestSupport.h"
#include "dispatch/DTSignature.h"
#include "support/TestEnvironment.h"

namespace {

using zeltest::runCommand;
using zeltest::shellQuote;

// Runs an openssl command line that writes its result to out; the bytes of out.
std::string openssl(const std::string& arguments, const std::string& out) {
  int exitCode = -1;
  std::string output = runCommand("openssl " + arguments + " 2>&1", &exitCode);
  // A function that returns a value cannot use ASSERT_*, so a failed command is only recorded
  // here. The caller still gets whatever out holds, and a caller that depends on it has to check
  // it, as the size and digest assertions below do.
  EXPECT_EQ(0, exitCode) << arguments << "\n" << output;
  return zeltest::readFile(out);
}

// The digest string starts as "unchanged" and is reused for the empty input, so both comparisons
// also prove that the call replaces the old content instead of appending to it.
TEST(DTSignatureTest, DigestIsSha256OfTheBytes) {
  std::string digest = "unchanged";
  ASSERT_EQ(0, generateMessageDigest("abc", 3, digest));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            zeltest::toHex(digest));
  ASSERT_EQ(0, generateMessageDigest("", 0, digest));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            zeltest::toHex(digest));
}

TEST(DTSignatureTest, CompiledInKeyIsTheDevelopmentPublicKey) {
  // With a null buffer the getters only report the size. The arrays below are sized from these
  // numbers: 256 bytes of modulus for a 2048-bit key, 3 bytes of exponent.
  EXPECT_EQ(256, getDTPublicKeyModulus(nullptr));
  EXPECT_EQ(3, getDTPublicKeyExponent(nullptr));
  unsigned char modulus[256];
  unsigned char exponent[3];
  EXPECT_EQ(256, getDTPublicKeyModulus(modulus));
  EXPECT_EQ(3, getDTPublicKeyExponent(exponent));
  std::string modulusLine =
      runCommand("openssl rsa -pubin -noout -modulus -in " +
                 shellQuote(dispatchtest::fixturePath("dispatch_dev_public.pem")) + " 2>&1");
  std::string modulusHex = zeltest::toHex(std::string(reinterpret_cast<char*>(modulus), 256));
  // openssl prints the modulus in upper-case hex while toHex gives lower case, so the case is
  // evened out before the lines are compared.
  for (char& c : modulusHex) c = static_cast<char>(toupper(c));
  EXPECT_EQ("Modulus=" + modulusHex + "\n", modulusLine);
  // The bytes 01 00 01, most significant first, are the common RSA exponent 65537.
  EXPECT_EQ("010001", zeltest::toHex(std::string(reinterpret_cast<char*>(exponent), 3)));
}

TEST(DTSignatureTest, OnlyABareDigestSignatureUnderTheKeyVerifies) {
  std::string folder = dispatchtest::scratchFolder("sig");
  std::string data = folder + "/data.bin";
  std::string other = folder + "/other.bin";
  ASSERT_TRUE(zeltest::writeFile(data, "<DispatchTable version=\"1.0\">payload</DispatchTable>"));
  ASSERT_TRUE(zeltest::writeFile(other, "<DispatchTable version=\"1.0\">changed</DispatchTable>"));
  std::string digest;
  ASSERT_EQ(0, generateMessageDigest(zeltest::readFile(data).data(), zeltest::readFile(data).size(),
                                     digest));
  std::string digestFile = folder + "/digest.bin";
  openssl("dgst -sha256 -binary -out " + shellQuote(digestFile) + " " + shellQuote(data),
          digestFile);
  // Both sides must agree on the 32 digest bytes first. Otherwise a failure further down could
  // come from the hash and not from the signature check.
  ASSERT_EQ(digest, zeltest::readFile(digestFile));

  // pkeyutl pads its input as it stands, since no digest option is given, so the signature holds
  // the bare 32 bytes. Each call overwrites bare.sig, which is harmless because the bytes are
  // returned by value.
  auto bareSignature = [&](const std::string& key, const std::string& digestPath) {
    std::string out = folder + "/bare.sig";
    return openssl("pkeyutl -sign -inkey " + shellQuote(key) +
                       " -pkeyopt rsa_padding_mode:pkcs1 -in " + shellQuote(digestPath) + " -out " +
                       shellQuote(out),
                   out);
  };
  std::string bare = bareSignature(dispatchtest::developmentPrivateKey(), digestFile);
  std::string otherDigestFile = folder + "/other-digest.bin";
  openssl("dgst -sha256 -binary -out " + shellQuote(otherDigestFile) + " " + shellQuote(other),
          otherDigestFile);
  std::string overOtherBytes =
      bareSignature(dispatchtest::developmentPrivateKey(), otherDigestFile);
  std::string otherKey = bareSignature(dispatchtest::otherPrivateKey(), digestFile);
  std::string standardFile = folder + "/std.sig";
  // dgst -sign wraps the digest in a DigestInfo structure before padding it, so the same key and
  // data give a signature of another form.
  std::string standard =
      openssl("dgst -sha256 -sign " + shellQuote(dispatchtest::developmentPrivateKey()) + " -out " +
                  shellQuote(standardFile) + " " + shellQuote(data),
              standardFile);
  ASSERT_EQ(256u, bare.size());
  std::string flipped = bare;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x01);

  // Status 7 is reached in two ways, which the last column tells apart: the key cannot open the
  // signature and the line is written, or it opens but does not hold a bare digest. Status 9 means
  // a well-formed signature over a different digest.
  const struct {
    const char* what;
    std::string signature;
    int status;
    bool decryptLine;  // the "Failed to DT public key decrypt" line is written
  } cases[] = {
      {"bare digest, development key", bare, 0, false},
      {"standard DigestInfo signature", standard, 7, false},
      {"one changed byte", flipped, 7, true},
      {"another key", otherKey, 7, true},
      {"valid signature over other bytes", overOtherBytes, 9, false},
      {"257 bytes", bare + "x", 7, true},
      {"255 bytes", bare.substr(1), 7, true},
      {"empty", "", 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dispatchtest::DispatchLogTail log;
    EXPECT_EQ(c.status, verifyDTSignature(c.signature, digest));
    EXPECT_EQ(c.decryptLine, log.hasLine("ERROR", "Failed to DT public key decrypt :"))
        << log.text();
  }
}

}  // namespace
