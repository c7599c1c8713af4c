#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "base/os/SystemLayer.h"
#include "base/platform/MachineSignature.h"
#include "support/TestEnvironment.h"

namespace {

const std::string kBase64Characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string md5Base64Of(const std::string& text) {
  std::string out;
  zumi::md5Base64(reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<unsigned>(text.size()), out);
  return out;
}

std::string hexOf(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t index = 0; index < length; ++index) {
    hex += kDigits[bytes[index] >> 4];
    hex += kDigits[bytes[index] & 15];
  }
  return hex;
}

std::string signatureText() {
  MachineSignature signature;
  // Filled first, so the terminator found at index 32 must have been written by the call.
  std::memset(signature.text, 'x', sizeof(signature.text));
  EXPECT_TRUE(GenerateMachineSignature(&signature));
  EXPECT_EQ(signature.text[32], '\0');
  return std::string(signature.text);
}

// Runs the probe program and returns its output without the line end. A root override in this
// process does not reach another one, so the fixture's root goes along as an argument, quoted for
// the shell.
std::string probe(const std::string& root = std::string()) {
  int exitCode = -1;
  std::string command = ZEL_SIGNATURE_PROBE;
  if (!root.empty()) command += " " + zeltest::shellQuote(root);
  std::string out = zeltest::runCommand(command, &exitCode);
  EXPECT_EQ(exitCode, 0);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The = of Base64 padding is outside the alphabet and is refused; a 16-byte digest encodes to 22
// characters before its padding, so a prefix of 14 does not reach it.
bool isHardwareKind(const std::string& signature) {
  return signature.size() == 32 && signature.compare(0, 4, "5000") == 0 &&
         signature.find_first_not_of(kBase64Characters, 4) == std::string::npos;
}

bool isRandomKind(const std::string& signature) {
  return signature.size() == 32 && signature.compare(0, 4, "F000") == 0 &&
         signature.find_first_not_of("0123456789", 4) == std::string::npos;
}

// Digests of the variant from an independent reference implementation.
TEST(MachineSignature, Md5VariantMatchesReferenceDigests) {
  // The lengths sit around the block limits of MD5: 55 bytes, one marker byte and an 8-byte length
  // fill 64 exactly, while 56 bytes spill into a second block. The digests differ from those of
  // standard MD5, which gives d41d8cd98f00b204e9800998ecf8427e for no input, so a stock
  // implementation cannot replace this one.
  const struct {
    size_t length;       // number of "a" characters hashed
    const char* digest;  // expected digest in hex
    const char* base64;  // expected Base64 of the digest
  } cases[] = {
      {0, "227b7f48d21283f63bc9bbc15b44ea1a", "Int/SNISg/Y7ybvBW0TqGg=="},
      {1, "d28d203603d8500b2350a3e1a4ba962e", "0o0gNgPYUAsjUKPhpLqWLg=="},
      {55, "217bf1b51bd1ad2eb6ceb474f3c8c5ab", "IXvxtRvRrS62zrR088jFqw=="},
      {56, "cecd74af5923ff8490f06e48f2ce022a", "zs10r1kj/4SQ8G5I8s4CKg=="},
      {63, "b68b556fe9c12a10d23cc1994e0a0b73", "totVb+nBKhDSPMGZTgoLcw=="},
      {64, "f6248e1211064f81bb8ae01ab1ec47b1", "9iSOEhEGT4G7iuAasexHsQ=="},
      {65, "5d264b2566c0202d87b73564cd47482c", "XSZLJWbAIC2HtzVkzUdILA=="},
      {128, "f949994a3b122b9792e9bd0476823358", "+UmZSjsSK5eS6b0EdoIzWA=="},
  };
  for (const auto& test : cases) {
    std::string text(test.length, 'a');
    zumi::MD5Context context;
    zumi::md5Init(context);
    zumi::md5Update(context, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<unsigned>(text.size()));
    unsigned char digest[16];
    zumi::md5Final(context, digest);
    EXPECT_EQ(hexOf(digest, 16), test.digest) << test.length << " bytes";
    EXPECT_EQ(md5Base64Of(text), test.base64) << test.length << " bytes";

    // Fed a byte at a time, the digest is the same.
    zumi::md5Init(context);
    // For length 0 the loop makes no update at all, so init followed directly by final must give
    // the same digest too.
    for (char character : text)
      zumi::md5Update(context, reinterpret_cast<const unsigned char*>(&character), 1);
    zumi::md5Final(context, digest);
    EXPECT_EQ(hexOf(digest, 16), test.digest) << test.length << " bytes, one at a time";
  }
}

TEST(MachineSignature, CheckValuesOfTheFormat) {
  zumi::MD5Context context;
  zumi::md5Init(context);
  zumi::md5Update(context, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[16];
  zumi::md5Final(context, digest);
  EXPECT_EQ(hexOf(digest, 16), "142d0f234a271aa946ed858ff3a7af3e");
  std::string abc = md5Base64Of("abc");
  EXPECT_EQ(abc, "FC0PI0onGqlG7YWP86evPg==");
  // The signature takes this 14-character prefix, 84 of the 128 digest bits. The first three bytes
  // 14 2d 0f split into the six-bit values 5, 2, 52 and 15, which are F, C, 0 and P.
  EXPECT_EQ(abc.substr(0, 14), "FC0PI0onGqlG7Y");
  EXPECT_EQ(md5Base64Of("EmptyValue").substr(0, 14), "3aCBcgX4z7bQtM");
}

TEST(MachineSignature, HexDigitAndBase64Edges) {
  const char expected[] = "0123456789ABCDEF";
  for (int value = 0; value < 16; ++value) EXPECT_EQ(zumi::hexDigit(value), expected[value]);
  EXPECT_EQ(zumi::hexDigit(16), 'U');
  EXPECT_EQ(zumi::hexDigit(-1), 'U');

  std::string out = "stale";
  // A null input is refused with -1, and the old content of the output is cleared.
  EXPECT_EQ(zumi::base64Encode(nullptr, 4, out), -1);
  EXPECT_EQ(out, "");
  unsigned char sixteen[16] = {0};
  EXPECT_EQ(zumi::base64Encode(sixteen, 16, out), 24);
  EXPECT_EQ(out, "AAAAAAAAAAAAAAAAAAAAAA==");
  // No record to fill is the one failure.
  EXPECT_FALSE(GenerateMachineSignature(nullptr));
}

// On this machine the signature comes from hardware facts and is stable.
TEST(MachineSignature, HardwareKindOnThisMachineIsStableAcrossProcesses) {
  // Lists addresses one per line, from interfaces of type 1 with assign type 0, without colons,
  // which is the form the signature hashes.
  std::string addresses = zeltest::runCommand(
      "for i in /sys/class/net/*; do [ \"$(cat $i/type)\" = 1 ] && "
      "[ \"$(cat $i/addr_assign_type)\" = 0 ] && tr -d ':\\n' < $i/address && echo; done");
  if (addresses.empty()) GTEST_SKIP() << "no permanent Ethernet address on this machine";
  std::string signature = signatureText();
  ASSERT_TRUE(isHardwareKind(signature)) << signature;
  EXPECT_EQ(signatureText(), signature);
  EXPECT_EQ(probe(), signature);
  EXPECT_EQ(probe(), signature);
  // Characters 4 to 17 hash one of the machine's permanent addresses.
  bool matched = false;
  size_t start = 0;
  // Several addresses may be listed and the test does not know which one was chosen, so each line
  // is tried.
  while (start < addresses.size()) {
    size_t end = addresses.find('\n', start);
    std::string address = addresses.substr(start, end - start);
    if (md5Base64Of(address).substr(0, 14) == signature.substr(4, 14)) matched = true;
    start = end == std::string::npos ? addresses.size() : end + 1;
  }
  EXPECT_TRUE(matched) << signature << " vs " << addresses;
}

// A fixture tree in place of "/" with interfaces, DMI serial and machine id.
class SignatureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path gives each test a tree of its own, free of files from the others.
    root = zeltest::testHome() + "/root-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    makeFolder(root + "/sys/class/net");
    zel::os::setSystemRootForTesting(root);
  }
  // Takes the override back; otherwise later tests in the process would still look into this tree.
  void TearDown() override { zel::os::setSystemRootForTesting(std::string()); }

  static void makeFolder(const std::string& path) {
    zeltest::runCommand("mkdir -p " + zeltest::shellQuote(path));
  }

  // Mimics a sysfs interface folder. The defaults describe a permanent address (assign type 0) on
  // Ethernet (type 1), and the empty device folder is what makes the interface device-backed. A
  // failed ASSERT leaves only this helper, not the calling test.
  void addInterface(const std::string& name, int ifindex, const std::string& address,
                    bool withDevice, int assignType = 0, int type = 1) {
    std::string folder = root + "/sys/class/net/" + name;
    makeFolder(folder);
    ASSERT_TRUE(zeltest::writeFile(folder + "/type", std::to_string(type) + "\n"));
    ASSERT_TRUE(zeltest::writeFile(folder + "/ifindex", std::to_string(ifindex) + "\n"));
    ASSERT_TRUE(zeltest::writeFile(folder + "/address", address + "\n"));
    ASSERT_TRUE(
        zeltest::writeFile(folder + "/addr_assign_type", std::to_string(assignType) + "\n"));
    if (withDevice) makeFolder(folder + "/device");
  }

  void setSerial(const std::string& serial) {
    makeFolder(root + "/sys/class/dmi/id");
    ASSERT_TRUE(zeltest::writeFile(root + "/sys/class/dmi/id/product_serial", serial));
  }

  void setMachineId(const std::string& id) {
    makeFolder(root + "/etc");
    ASSERT_TRUE(zeltest::writeFile(root + "/etc/machine-id", id + "\n"));
  }

  // Takes the address as the text that is hashed, lowercase hex without colons, not as it stands
  // in the address file.
  static std::string expected(const std::string& addressText, const std::string& serialText) {
    return "5000" + md5Base64Of(addressText).substr(0, 14) + md5Base64Of(serialText).substr(0, 14);
  }

  std::string root;  // the fixture system root
};

TEST_F(SignatureFixture, BothFactsGiveTheKnownSignature) {
  // The expected text is a literal, independent of the expected helper: OaArmhXBXXgpuA comes from
  // 001122334455 and ZRKiuaIpYrN1U3 from the serial with its blanks trimmed.
  addInterface("eth0", 2, "00:11:22:33:44:55", true);
  setSerial("  C02XK0ABJGH5 \n");
  EXPECT_EQ(signatureText(), "5000OaArmhXBXXgpuAZRKiuaIpYrN1U3");
  EXPECT_EQ(probe(root), "5000OaArmhXBXXgpuAZRKiuaIpYrN1U3");
}

TEST_F(SignatureFixture, PrimaryInterfaceIsTheLowestDeviceBackedPermanentOne) {
  // Only wlan0 and eth1 qualify, and eth1 wins with index 3 against 5. The others have lower
  // indexes but miss at least one condition: veth0 has no device, rnd0 has assign type 1, and lo
  // and ib0 have a type other than 1.
  addInterface("wlan0", 5, "00:aa:bb:cc:dd:05", true);
  addInterface("eth1", 3, "00:aa:bb:cc:dd:03", true);
  addInterface("veth0", 1, "00:aa:bb:cc:dd:01", false);
  addInterface("rnd0", 2, "00:aa:bb:cc:dd:02", true, 1);
  addInterface("lo", 0, "00:00:00:00:00:00", false, 0, 772);
  addInterface("ib0", 0, "00:aa:bb:cc:dd:07", true, 0, 32);
  char address[13] = {0};
  ASSERT_TRUE(zumi::getPrimaryMACAddress(address));
  EXPECT_STREQ(address, "00aabbccdd03");
  EXPECT_EQ(signatureText(), expected("00aabbccdd03", "EmptyValue"));

  // Without device-backed ones, any permanent Ethernet-type one will do.
  zeltest::runCommand("rm -rf " + zeltest::shellQuote(root + "/sys/class/net/eth1") + " " +
                      zeltest::shellQuote(root + "/sys/class/net/wlan0"));
  // Of the rest only veth0 is permanent and of type 1; rnd0 has a device but still does not count.
  ASSERT_TRUE(zumi::getPrimaryMACAddress(address));
  EXPECT_STREQ(address, "00aabbccdd01");
}

TEST_F(SignatureFixture, LastInterfaceWithAnAddressWins) {
  addInterface("a", 1, "02:00:00:00:00:0a", true);
  addInterface("b", 2, "02:00:00:00:00:0b", true);
  addInterface("zero", 3, "00:00:00:00:00:00", true);
  zel::platform::EthernetInterfaceList list = {root + "/sys/class/net/a", root + "/sys/class/net/b",
                                               root + "/sys/class/net/zero", root + "/missing"};
  unsigned char address[6];
  ASSERT_TRUE(zumi::getMACAddress(list, address));
  EXPECT_EQ(hexOf(address, 6), "02000000000b");
  EXPECT_FALSE(zumi::getMACAddress({root + "/missing"}, address));
  EXPECT_EQ(hexOf(address, 6), "000000000000");
}

TEST_F(SignatureFixture, OnlyOneFactContributesEmptyValueForTheOther) {
  setSerial("SERIAL-123\n");
  EXPECT_EQ(signatureText(), expected("EmptyValue", "SERIAL-123"));
  EXPECT_EQ(signatureText().substr(4, 14), "3aCBcgX4z7bQtM");
}

TEST_F(SignatureFixture, SerialRulesTrimBoundAndSkipPlaceholders) {
  addInterface("eth0", 2, "00:11:22:33:44:55", true);
  const struct {
    const char* dmi;     // product_serial content
    const char* serial;  // serial text expected in the signature
  } cases[] = {
      {"C02XK0ABJGH5", "C02XK0ABJGH5"},
      {"\t C02XK0ABJGH5  \n", "C02XK0ABJGH5"},
      {"ABCDEFGHIJKLMNOPQRSTUVW", "ABCDEFGHIJKLMNOPQRSTUVW"},  // 23 characters fit
      {"ABCDEFGHIJKLMNOPQRSTUVWX", "EmptyValue"},              // 24 do not
      {"To Be Filled By O.E.M.", "EmptyValue"},
      {"0000000000", "EmptyValue"},
      {"Default string", "EmptyValue"},
      {"caf\xC3\xA9", "EmptyValue"},
  };
  for (const auto& test : cases) {
    // The tree has no machine id yet, so a refused serial has no fallback and ends as EmptyValue.
    setSerial(test.dmi);
    EXPECT_EQ(signatureText(), expected("001122334455", test.serial)) << test.dmi;
  }
  // A placeholder falls back to the machine id, which is too long a serial.
  setSerial("None");
  setMachineId("3d1219c7c4c5404aaa1f6d2a48adfda4");
  std::string serial;
  // The lookup itself hands out all 32 characters; the limit of 23 shows only in the signature.
  ASSERT_TRUE(zel::os::platformSerialNumber(serial));
  EXPECT_EQ(serial, "3d1219c7c4c5404aaa1f6d2a48adfda4");
  EXPECT_EQ(signatureText(), expected("001122334455", "EmptyValue"));
}

TEST_F(SignatureFixture, WithoutFactsTheRandomKindStaysTheSame) {
  // Neither interface counts, lo because of its type and rnd0 because of its assign type, and the
  // tree has no serial or machine id.
  addInterface("lo", 1, "00:00:00:00:00:00", false, 0, 772);
  addInterface("rnd0", 2, "02:11:22:33:44:55", false, 3);
  std::string first = signatureText();
  ASSERT_TRUE(isRandomKind(first)) << first;
  EXPECT_EQ(signatureText(), first);
  // Still the same once the clock has moved on to the next second.
  time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(signatureText(), first);
  // Another process draws its own.
  EXPECT_TRUE(isRandomKind(probe(root)));
}

}  // namespace
