// Key derivation: the byte shuffles, golden keys made once with openssl and
// sha256sum (make_golden_keys.sh), and the three generators' seeds.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "StoreTestSupport.h"
#include "base/os/SystemLayer.h"
#include "base/platform/MachineSignature.h"
#include "store/CryptEngine.h"
#include "store/StoreKeys.h"
#include "support/TestEnvironment.h"

using zeltest::fromHex;
using zeltest::toHex;

namespace {

void expectStoreKeyForm(const std::string& key) {
  ASSERT_EQ(key.size(), 32u);
  for (unsigned char byte : key) EXPECT_TRUE(byte <= 0x0F || (byte >= 0x70 && byte <= 0x7F));
}

}  // namespace

TEST(StoreKeys, InterleaveHalvesAndPairSwap) {
  struct Interleave {
    const char* a;         // first text
    const char* b;         // second text
    const char* expected;  // result
  };
  for (const Interleave& c :
       {Interleave{"abcd", "wxyz", "abwxcdyz"}, Interleave{"abcde", "xy", "abxcdey"},
        Interleave{"", "wxyz", "wxyz"}, Interleave{"a", "", "a"}}) {
    std::string out;
    EXPECT_TRUE(interleaveHalves(c.a, c.b, out));
    EXPECT_EQ(out, c.expected);
  }
  for (auto [in, expected] : {std::pair<std::string, std::string>{"abcde", "badce"},
                              {"ab", "ba"},
                              {"", ""},
                              {std::string("\0\1", 2), std::string("\1\0", 2)}}) {
    std::string bytes = in;
    EXPECT_TRUE(pairSwapBytes(bytes));
    EXPECT_EQ(bytes, expected);
  }
}

TEST(StoreKeys, MatchGoldenKeysMadeWithOutsideTools) {
  std::ifstream golden(ZEL_STORE_GOLDEN_KEYS);
  ASSERT_TRUE(golden.good());
  std::string header;
  std::getline(golden, header);
  const std::string settings =
      std::string("# text key ") + ZEL_STORE_TEXT_KEY + ", IV character " + ZEL_STORE_IV_CHAR;
  if (header != settings) GTEST_SKIP() << "golden keys were made for other build settings";
  int cases = 0;
  std::string seedHex, userHex, keyHex;
  while (golden >> seedHex >> userHex >> keyHex) {
    const std::string seed = seedHex == "-" ? "" : fromHex(seedHex);
    CryptEngine engine(0, CryptEngine::sharedKey);
    std::string key;
    ASSERT_TRUE(engine.generateKeyForUser(seed, fromHex(userHex), key));
    EXPECT_EQ(toHex(key), keyHex) << "seed '" << seed << "'";
    expectStoreKeyForm(key);
    ++cases;
  }
  EXPECT_GE(cases, 6);
}

TEST(StoreKeys, EveryKeyHasTheStoreKeyForm) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  for (size_t length : {0u, 1u, 15u, 16u, 40u}) {
    std::string key;
    ASSERT_TRUE(engine.generateKeyForUser(std::string(length, 's'), "someone", key));
    expectStoreKeyForm(key);
  }
  std::string a, b, c;
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alice", a));
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alice", b));
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alicf", c));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(StoreKeys, GeneratorsSeedWithSerialSignatureAndDefaultSeed) {
  const std::string user = zel::os::userName();
  ASSERT_FALSE(user.empty());
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string expected;
  std::string key;

  ASSERT_TRUE(engine.generateKeyForUser(std::to_string(ZEL_STORE_DEFAULT_SEED), user, expected));
  ASSERT_TRUE(engine.generateDefaultKey(key));
  EXPECT_EQ(key, expected);

  std::string serial;
  if (zel::os::platformSerialNumber(serial)) {
    ASSERT_TRUE(engine.generateKeyForUser(serial, user, expected));
    ASSERT_TRUE(engine.generateKeyFromHDDSerialNumber(key));
    EXPECT_EQ(key, expected);
  }

  MachineSignature signature;
  ASSERT_TRUE(GenerateMachineSignature(&signature));
  ASSERT_EQ(strlen(signature.text), 32u);
  ASSERT_TRUE(engine.generateKeyForUser(signature.text, user, expected));
  ASSERT_TRUE(engine.generateKeyFromMachineSignature(key));
  EXPECT_EQ(key, expected);

  ASSERT_TRUE(engine.generateKey("12345", key));
  ASSERT_TRUE(engine.generateKeyForUser("12345", user, expected));
  EXPECT_EQ(key, expected);
}
