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

// Checks key derivation from the two byte shuffles up to the generators that choose a seed.
// Reference keys come from the golden file, or from its script when this build has other settings.
// The generators are compared with generateKeyForUser, given the seed each should use, so the
// derivation itself is proved only by the golden keys. A derived key must have 32 bytes, each
// within 0x00-0x0F or 0x70-0x7F.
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
  // Each text is split in half, rounding down, and the halves alternate: "abcde" and "xy" become
  // "ab", "x", "cde", "y". An empty text adds nothing.
  for (const Interleave& c :
       {Interleave{"abcd", "wxyz", "abwxcdyz"}, Interleave{"abcde", "xy", "abxcdey"},
        Interleave{"", "wxyz", "wxyz"}, Interleave{"a", "", "a"}}) {
    std::string out;
    EXPECT_TRUE(interleaveHalves(c.a, c.b, out));
    EXPECT_EQ(out, c.expected);
  }
  // Neighbouring bytes change places and an odd last byte stays, as the 'e' does in "badce". The
  // explicit lengths keep the NUL in the last case.
  for (auto [in, expected] : {std::pair<std::string, std::string>{"abcde", "badce"},
                              {"ab", "ba"},
                              {"", ""},
                              {std::string("\0\1", 2), std::string("\1\0", 2)}}) {
    std::string bytes = in;
    EXPECT_TRUE(pairSwapBytes(bytes));
    EXPECT_EQ(bytes, expected);
  }
}

// The settings line golden_keys.txt and make_golden_keys.sh write.
std::string settingsLine(const std::string& textKey, const std::string& ivChar,
                         const std::string& seed) {
  return "# text key " + textKey + ", IV character " + ivChar + ", default seed " + seed;
}

// The shipped defaults define the format of every store written with them:
// changing one makes every such store unreadable, so it fails here.
TEST(StoreKeys, ShippedDefaultsAreThoseOfTheGoldenKeys) {
  std::ifstream golden(ZEL_STORE_GOLDEN_KEYS);
  ASSERT_TRUE(golden.good());
  std::string header;
  std::getline(golden, header);
  EXPECT_EQ(header, settingsLine(ZEL_STORE_SHIPPED_TEXT_KEY, ZEL_STORE_SHIPPED_IV_CHAR,
                                 ZEL_STORE_SHIPPED_DEFAULT_SEED));
  // Comparing with fixed text as well catches a change made to the defaults and the golden file
  // together.
  EXPECT_EQ(header, "# text key QuartzMeadowLanternFjord, IV character A, default seed 12345");
}

// Keys derived here against keys made by outside tools: the golden file for
// the shipped defaults, else the same tools run now with this build's settings.
TEST(StoreKeys, MatchGoldenKeysMadeWithOutsideTools) {
  const std::string settings = settingsLine(ZEL_STORE_TEXT_KEY, std::string(1, ZEL_STORE_IV_CHAR),
                                            std::to_string(ZEL_STORE_DEFAULT_SEED));
  std::string expected = zeltest::readFile(ZEL_STORE_GOLDEN_KEYS);
  // The newline is part of the comparison, so a seed of 1234 does not match a line ending in
  // 12345.
  if (expected.compare(0, settings.size() + 1, settings + "\n") != 0) {
    int exitCode = -1;
    expected =
        zeltest::runCommand("bash " + zeltest::shellQuote(ZEL_STORE_GOLDEN_SCRIPT) + " " +
                                zeltest::shellQuote(ZEL_STORE_TEXT_KEY) + " " +
                                zeltest::shellQuote(std::string(1, ZEL_STORE_IV_CHAR)) + " " +
                                zeltest::shellQuote(std::to_string(ZEL_STORE_DEFAULT_SEED)),
                            &exitCode);
    ASSERT_EQ(exitCode, 0);
  }
  std::istringstream golden(expected);
  std::string header;
  std::getline(golden, header);
  // The script's output must start with the same settings line, which proves that its keys belong
  // to this build's settings.
  ASSERT_EQ(header, settings);
  int cases = 0;
  std::string seedHex, userHex, keyHex;
  while (golden >> seedHex >> userHex >> keyHex) {
    // An empty seed is written as "-", because reading by whitespace cannot return an empty field.
    const std::string seed = seedHex == "-" ? "" : fromHex(seedHex);
    CryptEngine engine(0, CryptEngine::sharedKey);
    std::string key;
    ASSERT_TRUE(engine.generateKeyForUser(seed, fromHex(userHex), key));
    EXPECT_EQ(toHex(key), keyHex) << "seed '" << seed << "'";
    expectStoreKeyForm(key);
    ++cases;
  }
  // Without this minimum, a list with no cases would pass unchecked.
  EXPECT_GE(cases, 6);
}

TEST(StoreKeys, EveryKeyHasTheStoreKeyForm) {
  CryptEngine engine(0, CryptEngine::sharedKey);
  // The seed lengths run from empty through both sides of 16 bytes to 40, and the key keeps its
  // size and form throughout.
  for (size_t length : {0u, 1u, 15u, 16u, 40u}) {
    std::string key;
    ASSERT_TRUE(engine.generateKeyForUser(std::string(length, 's'), "someone", key));
    expectStoreKeyForm(key);
  }
  std::string a, b, c;
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alice", a));
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alice", b));
  // Only the last letter of the user name differs, and that must be enough to change the key.
  ASSERT_TRUE(engine.generateKeyForUser("seed", "alicf", c));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(StoreKeys, GeneratorsSeedWithSerialSignatureAndDefaultSeed) {
  // The generators take no user argument, so the expected keys are built with the current user's
  // name.
  const std::string user = zel::os::userName();
  ASSERT_FALSE(user.empty());
  CryptEngine engine(0, CryptEngine::sharedKey);
  std::string expected;
  std::string key;

  ASSERT_TRUE(engine.generateKeyForUser(std::to_string(ZEL_STORE_DEFAULT_SEED), user, expected));
  ASSERT_TRUE(engine.generateDefaultKey(key));
  EXPECT_EQ(key, expected);

  std::string serial;
  // Where no serial number can be read, this comparison is skipped and the test goes on.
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

  // generateKey takes only the seed; comparing it with the call below shows that it adds the
  // current user's name.
  ASSERT_TRUE(engine.generateKey("12345", key));
  ASSERT_TRUE(engine.generateKeyForUser("12345", user, expected));
  EXPECT_EQ(key, expected);
}
