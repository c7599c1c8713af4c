// The crypt engine against the outside tools: digests against sha256sum and
// md5sum, AES-CBC values against openssl in both directions.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StoreTestSupport.h"
#include "store/CryptEngine.h"
#include "store/HexCodec.h"
#include "support/TestEnvironment.h"

using storetest::opensslDecrypt;
using storetest::opensslEncrypt;
using zeltest::fromHex;

namespace {

std::string upper(std::string text) {
  // toupper is undefined for a negative char, so each one goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The digest a command-line tool gives for the bytes.
std::string toolDigest(const std::string& tool, const std::string& bytes) {
  // The bytes go through a file because a command-line argument cannot carry a NUL. The tools
  // print lower-case hex, then the file name and a newline; cut and tr strip those, and upper
  // matches the engine's letter case.
  const std::string file = zeltest::testHome() + "/digest-input";
  zeltest::writeFile(file, bytes);
  return upper(zeltest::runCommand(tool + " " + zeltest::shellQuote(file) +
                                   " | cut -d' ' -f1 | tr -d '\\n'"));
}

std::string patternBytes(size_t length) {
  std::string bytes;
  // The letters repeat after 26, so 17 bytes run from 'a' to 'q' and byte 26 is 'a' again.
  for (size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

// 32-byte keys: one with several 0x00 bytes (as derived keys have), one of
// every byte value range.
const std::string kKeyWithZeros =
    fromHex("0001007000000f7f00770000010203047071727300000000000a0b0c0d0e0f00");
const std::string kOtherKey =
    fromHex("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");

}  // namespace

TEST(CryptEngineHash, AgreesWithSha256sumAndMd5sum) {
  // The explicit length keeps the NUL and what follows; without it the string would end at "ab".
  std::string withNul("ab\0cd", 5);
  for (const std::string& input :
       {std::string("abc"), withNul, patternBytes(1000), std::string("\xc3\xa9t\xc3\xa9")}) {
    CryptEngine engine(0, CryptEngine::sharedKey);  // never initialised
    std::string sha;
    std::string md5;
    EXPECT_EQ(engine.getHashStringForType(1, input, sha), 0);
    EXPECT_EQ(engine.getHashStringForType(3, input, md5), 0);
    EXPECT_EQ(sha, toolDigest("sha256sum", input));
    EXPECT_EQ(md5, toolDigest("md5sum", input));
  }
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string out;
  // Written-out digests pin the type numbers and the letter case without the tools: type 3 gives
  // 32 characters, type 1 gives 64.
  EXPECT_EQ(engine.getHashStringForType(3, "abc", out), 0);
  EXPECT_EQ(out, "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(engine.getHashStringForType(1, "abc", out), 0);
  EXPECT_EQ(out, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(CryptEngineHash, UnsupportedTypeAndEmptyInput) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string out = "unchanged";
  // An unsupported type still returns 0, so only the untouched output shows that nothing was
  // hashed. Empty input does return an error.
  EXPECT_EQ(engine.getHashStringForType(2, "abc", out), 0);
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(engine.getHashStringForType(1, "", out), 1);
  EXPECT_EQ(out, "unchanged");
}

TEST(CryptEngineAes, AgreesWithOpensslBothWays) {
  for (const std::string& key : {kKeyWithZeros, kOtherKey}) {
    // The lengths sit on both sides of the 16-byte block boundary, where the padding changes the
    // block count.
    for (size_t length : {1u, 15u, 16u, 17u, 32u, 1000u}) {
      SCOPED_TRACE(length);
      const std::string plain = patternBytes(length);
      CryptEngine engine(0, CryptEngine::sharedKey);
      ASSERT_TRUE(engine.init(0, key));
      std::string hex;
      ASSERT_EQ(engine.encrypt(plain, hex), 0);
      // Padding adds 1 to 16 bytes, so a full block gains another: 15 bytes give one block (32
      // characters), 16 give two (64), and 1000 give 63 (2016).
      EXPECT_EQ(hex.size(), 32 * (length / 16 + 1));
      EXPECT_EQ(hex, opensslEncrypt("aes-256-cbc", key, plain));
      EXPECT_EQ(opensslDecrypt("aes-256-cbc", key, hex), plain);

      std::string again;
      EXPECT_EQ(engine.encrypt(plain, again), 0);
      EXPECT_EQ(again, hex);  // the fixed IV makes a value's text repeatable
      std::string back;
      ASSERT_EQ(engine.decrypt(hex, back), 0);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(CryptEngineAes, DecryptsOpensslTextsWithNulBytesAndEmptyPlainText) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  ASSERT_TRUE(engine.init(0, kKeyWithZeros));
  // encrypt refuses an empty text with 3, so the text for an empty value has to come from openssl.
  // Starting out as "x" proves that decrypt really clears it.
  for (const std::string& plain :
       {std::string(), std::string("a\0b\0\0c", 6), std::string(20, '\0')}) {
    std::string out = "x";
    ASSERT_EQ(engine.decrypt(opensslEncrypt("aes-256-cbc", kKeyWithZeros, plain), out), 0);
    EXPECT_EQ(out, plain);
  }
}

TEST(CryptEngineAes, KeyLengthsChooseTheCipherOrFail) {
  const std::string key24 = kOtherKey.substr(0, 24);
  CryptEngine engine(0, CryptEngine::sharedKey);
  // init can be called again on the same engine and replaces its key. It also returns true for the
  // unusable lengths below, which show up only at encrypt.
  ASSERT_TRUE(engine.init(0, key24));
  std::string hex;
  ASSERT_EQ(engine.encrypt("secret value", hex), 0);
  EXPECT_EQ(hex, opensslEncrypt("aes-192-cbc", key24, "secret value"));

  ASSERT_TRUE(engine.init(0, kOtherKey.substr(0, 8)));
  std::string out = "unchanged";
  EXPECT_EQ(engine.encrypt("secret value", out), 4);  // passes setKey, refused by the cipher
  EXPECT_EQ(out, "unchanged");
  ASSERT_TRUE(engine.init(0, kOtherKey.substr(0, 12)));
  EXPECT_EQ(engine.encrypt("secret value", out), 1);  // not a multiple of 8
}

TEST(CryptEngineAes, ChecksInOrder) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string out = "unchanged";
  // The empty-text check comes before the one for initialisation: this engine was never
  // initialised and yet returns 3, not 1.
  EXPECT_EQ(engine.encrypt("", out), 3);
  CryptEngine::sharedKey.setIfNotEmpty(kOtherKey);
  EXPECT_EQ(engine.encrypt("abc", out), 1);  // not initialised, although a key is set
  EXPECT_EQ(engine.decrypt("00", out), 1);
  EXPECT_EQ(out, "unchanged");

  CryptEngine other(2, CryptEngine::sharedKey);
  EXPECT_EQ(other.encrypt("abc", out), 1);
  // With 2 in place of 0, a missing init is still reported first. After init the result is 6 and
  // the output receives the input unencrypted.
  ASSERT_TRUE(other.init(2, kOtherKey));
  EXPECT_EQ(other.encrypt("abc", out), 6);
  EXPECT_EQ(out, "abc");
}

TEST(CryptEngineAes, InitWithoutKeyUsesSharedThenDefaultKey) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  // This relies on the shared key being empty when the test starts; a key already there would be
  // used instead of the default.
  ASSERT_TRUE(engine.init(0, ""));  // shared key empty: the default key is derived into it
  std::string defaultKey;
  ASSERT_TRUE(engine.generateDefaultKey(defaultKey));
  EXPECT_EQ(CryptEngine::sharedKey.get(), defaultKey);
  std::string hex;
  ASSERT_EQ(engine.encrypt("v", hex), 0);
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", defaultKey, hex), "v");

  CryptEngine setter(0, kOtherKey);  // a key given to the constructor becomes the shared key
  EXPECT_EQ(CryptEngine::sharedKey.get(), kOtherKey);
  // A second init with an empty key takes up the shared key as it is now, in place of the default
  // key used above.
  ASSERT_TRUE(engine.init(0, ""));
  ASSERT_EQ(engine.encrypt("v", hex), 0);
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", kOtherKey, hex), "v");
}

TEST(CryptEngineAes, WrongKeyDamagedAndOddTexts) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  ASSERT_TRUE(engine.init(0, kKeyWithZeros));
  std::string hex;
  ASSERT_EQ(engine.encrypt("a secret of some length", hex), 0);

  ASSERT_TRUE(engine.init(0, kOtherKey));
  std::string out = "unchanged";
  // The text is plain CBC output without a checksum, so a wrong key is noticed only by its
  // padding, which could match by chance. The keys and the text are fixed here, so the outcome is
  // the same on each run.
  EXPECT_EQ(engine.decrypt(hex, out), 5);
  EXPECT_EQ(out, "unchanged");

  ASSERT_TRUE(engine.init(0, kKeyWithZeros));
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(engine.decrypt(lower, out), 5);
  // The 23-byte text fills two blocks, 64 characters; cutting at 40 leaves 20 bytes.
  EXPECT_EQ(engine.decrypt(hex.substr(0, 40), out), 5);  // not a whole number of blocks
  std::string odd;
  ASSERT_EQ(engine.decrypt(hex + "7", odd), 0);  // the odd last character is dropped
  EXPECT_EQ(odd, "a secret of some length");
  std::string cut;
  ASSERT_EQ(engine.decrypt(hex + std::string("\0FF", 3), cut), 0);  // the text ends at its NUL
  EXPECT_EQ(cut, odd);
}

TEST(CryptEngineAes, EachEngineKeepsItsKeyWhileOtherThreadsChangeIt) {
  std::vector<std::thread> threads;
  // One slot per thread, sized before any thread starts, so the counters need no lock.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      // Each thread has a different key, so an engine that picked up another thread's key would
      // produce a different text.
      std::string key(32, static_cast<char>(t));
      for (int i = 0; i < 300; ++i) {
        CryptEngine engine(0, CryptEngine::sharedKey);
        const std::string plain = "value " + std::to_string(t) + "/" + std::to_string(i);
        // The same value under this thread's key, from an engine no other thread can reach.
        AESEngine own;
        own.setPlainString(plain);
        own.setKey(key);
        const std::string expected = own.encrypt();
        std::string hex;
        std::string back;
        // The order matters: hex and back are compared only after the call that fills them has
        // succeeded.
        if (!engine.init(0, key) || engine.encrypt(plain, hex) != 0 || hex != expected ||
            engine.decrypt(hex, back) != 0 || back != plain) {
          ++failures[t];
        }
      }
    });
  }
  // The counters may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(HexCodec, PairsAndBuffers) {
  struct Case {
    const char* pair;    // two characters
    unsigned char byte;  // the byte they give
  };
  // Reading stops at the first character that is not an upper-case hex digit: "1G" gives 0x01, not
  // 0x10, and "G1" gives 0x00.
  for (const Case& c : {Case{"00", 0x00}, Case{"FF", 0xFF}, Case{"A5", 0xA5}, Case{"G1", 0x00},
                        Case{"1G", 0x01}, Case{"a0", 0x00}, Case{"9a", 0x09}}) {
    // The start value differs from all the expected bytes, so a pair that wrote nothing would
    // fail.
    unsigned char byte = 0x55;
    hexToChar(c.pair, &byte);
    EXPECT_EQ(byte, c.byte) << c.pair;
  }
  // Two digits and the terminating NUL.
  char text[3];
  charToHex(0x0A, text);
  EXPECT_STREQ(text, "0A");
  EXPECT_EQ(zel::store::bytesToHex(std::string("\x00\x7F\xFF", 3)), "007FFF");
  // The seventh character has no partner and is dropped.
  EXPECT_EQ(zel::store::hexToBytes("007FFF1"), std::string("\x00\x7F\xFF", 3));
  char empty[1] = {'x'};
  // With length 0 a null source is accepted and only the terminator is written, replacing the 'x'.
  EXPECT_TRUE(convertCharToHex(nullptr, empty, 0));
  EXPECT_STREQ(empty, "");
}
