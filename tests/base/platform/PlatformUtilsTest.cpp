#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "CapturedLog.h"
#include "base/os/SystemCalls.h"
#include "base/platform/MachineSignature.h"
#include "base/platform/PlatformUtils.h"
#include "support/TestEnvironment.h"

namespace {

using platformtest::CapturedLogTest;
using zel::platform::utilIsValidUTF8;

// lstat makes a symbolic link report its own mode, not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits, so a folder's 040700 becomes 0700. A
// failed lookup gives -1, which equals no mode, so a missing path fails the comparison.
int modeOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 07777;
}

// stat follows links, so a link to a folder counts as a folder. A path that cannot be looked up
// gives false.
bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// coreutils' encoding of the bytes, written to a file first.
std::string coreutilsBase64(const std::string& bytes) {
  std::string path = zeltest::testHome() + "/base64-input";
  EXPECT_TRUE(zeltest::writeFile(path, bytes));
  int exitCode = -1;
  // -w0 turns off the line wrapping and leaves out the final newline, so the output can be
  // compared with an encoder's result as it is.
  std::string out = zeltest::runCommand("base64 -w0 " + zeltest::shellQuote(path), &exitCode);
  EXPECT_EQ(exitCode, 0);
  return out;
}

TEST(PlatformUtils, ConversionsCopyAndFormatDecimal) {
  NativeString native;
  EXPECT_TRUE(utilConvertIntToNativeString(-5, native));
  EXPECT_EQ(native, "-5");
  EXPECT_TRUE(utilConvertIntToNativeString(0, native));
  EXPECT_EQ(native, "0");
  // The magnitude of INT_MIN does not fit in an int, so a conversion that negates the number first
  // would overflow here.
  EXPECT_TRUE(utilConvertIntToNativeString(INT_MIN, native));
  EXPECT_EQ(native, "-2147483648");
  std::string text;
  EXPECT_TRUE(utilConvertToString("pa\xC3\xA9th", text));
  EXPECT_EQ(text, "pa\xC3\xA9th");
  EXPECT_TRUE(utilConvertStringToNativeString("x/y", native));
  EXPECT_EQ(native, "x/y");
  EXPECT_TRUE(utilConvertToNativeString("z", native));
  EXPECT_EQ(native, "z");
}

// Lengths 0 to 64 go through every remainder modulo 3, and so through all padding forms: none, one
// and two equals signs. The fixed seed gives the same bytes in each run.
TEST(PlatformUtils, Base64AgreesWithCoreutilsOnEveryLengthUpTo64) {
  std::mt19937 generator(20261226);
  for (size_t length = 0; length <= 64; ++length) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    std::string expected = coreutilsBase64(bytes);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());

    // The range encoder appends, so the prefix must survive in front of the encoded text.
    std::string appended = "prefix:";
    utilBase64EncodeRange(data, data + length, appended);
    EXPECT_EQ(appended, "prefix:" + expected) << "length " << length;

    // Unlike the range encoder, base64Encode replaces what the string held and returns the encoded
    // length. For empty input it returns -1 and still clears "old".
    std::string encoded = "old";
    int result = zumi::base64Encode(data, static_cast<unsigned>(length), encoded);
    if (length == 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(encoded, "");
    } else {
      EXPECT_EQ(result, static_cast<int>(expected.size()));
      EXPECT_EQ(encoded, expected) << "length " << length;
    }
  }
}

// A new seed in each run varies both the bytes and the length, which lies between 4096 and 5119.
TEST(PlatformUtils, Base64AgreesWithCoreutilsOnLargeRandomInput) {
  std::random_device device;
  std::mt19937 generator(device());
  std::string bytes(4096 + generator() % 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  std::string encoded;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  utilBase64EncodeRange(data, data + bytes.size(), encoded);
  EXPECT_EQ(encoded, coreutilsBase64(bytes));
}

class PlatformUtilsLog : public CapturedLogTest {};

TEST_F(PlatformUtilsLog, EncodeDataInBase64AppendsTheTextUpToItsFirstNul) {
  std::string out = "a=";
  EXPECT_TRUE(utilEncodeDataInBase64("proxy-user", 10, out));
  EXPECT_EQ(out, "a=" + coreutilsBase64("proxy-user"));
  out.clear();
  // Five bytes are offered, but encoding stops at the embedded NUL. Only "ab" is left: 0x61 0x62
  // splits into the six-bit values 24, 22 and 8, which are Y, W and I, plus one equals sign.
  const char embedded[] = "ab\0cd";
  EXPECT_TRUE(utilEncodeDataInBase64(embedded, 5, out));
  EXPECT_EQ(out, "YWI=");
  out.clear();
  EXPECT_TRUE(utilEncodeDataInBase64("a", 1, out));
  EXPECT_EQ(out, "YQ==");
  // The length bounds the read: a buffer without a NUL is not read past it.
  char unterminated[3] = {'a', 'b', 'c'};
  out.clear();
  EXPECT_TRUE(utilEncodeDataInBase64(unterminated, 2, out));
  EXPECT_EQ(out, "YWI=");

  // Rejected arguments must leave the output as it was, so the marker text is checked after both
  // calls.
  out = "unchanged";
  EXPECT_FALSE(utilEncodeDataInBase64("abc", 0, out));
  EXPECT_FALSE(utilEncodeDataInBase64(nullptr, 3, out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(logged("INFO", "Invalid arguments to utilEncodeDataInBase64."));
}

// The buffer of six holds five characters and the terminator: "abcde" just fits, while "abcdef" is
// cut to "abcde", still terminated, and reported as a failure.
TEST_F(PlatformUtilsLog, SafeStringCopyBehavesLikeStrlcpy) {
  char buffer[6];
  EXPECT_TRUE(utilSafeStringCopy(buffer, sizeof(buffer), "abcde"));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_TRUE(utilSafeStringCopy(buffer, sizeof(buffer), ""));
  EXPECT_STREQ(buffer, "");

  EXPECT_FALSE(utilSafeStringCopy(buffer, sizeof(buffer), "abcdef"));
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_TRUE(
      logged("ERROR", "Failed to Copy SrcStr to DestStr, error: destination buffer is small"));

  // Copying six bytes takes the terminator along, so the buffer is a readable string. The marker
  // then shows that calls with a zero size or a null pointer write nothing.
  std::memcpy(buffer, "xxxxx", 6);
  EXPECT_FALSE(utilSafeStringCopy(buffer, 0, "abc"));
  EXPECT_STREQ(buffer, "xxxxx");
  EXPECT_TRUE(logged("ERROR", "destination or source length is zero"));

  EXPECT_FALSE(utilSafeStringCopy(nullptr, 4, "abc"));
  EXPECT_FALSE(utilSafeStringCopy(buffer, sizeof(buffer), nullptr));
  EXPECT_STREQ(buffer, "xxxxx");
  EXPECT_TRUE(logged("ERROR", "srcPtr or dstPtr is NULL"));
}

TEST(PlatformUtils, FolderHelpersHonourHomeAndXdgDataHome) {
  std::string home = zeltest::testHome() + "/other-home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  NativeString folder;
  EXPECT_TRUE(utilGetUserHomeFolder(folder));
  EXPECT_EQ(folder, home);

  // Asking for the folder also creates it: neither .local nor share exists yet in the new home,
  // and both must come out private to the user.
  EXPECT_TRUE(utilGetUserAppDataFolder(folder));
  EXPECT_EQ(folder, home + "/.local/share");
  EXPECT_EQ(modeOf(home + "/.local"), 0700);
  EXPECT_EQ(modeOf(home + "/.local/share"), 0700);
  // Folders come without a trailing separator, however HOME is written.
  setenv("HOME", (home + "//").c_str(), 1);
  EXPECT_TRUE(utilGetUserHomeFolder(folder));
  EXPECT_EQ(folder, home);
  EXPECT_TRUE(utilGetUserAppDataFolder(folder));
  EXPECT_EQ(folder, home + "/.local/share");

  // The value ends in a separator and both of its folders are missing, so this covers the trimming
  // and the creation of parents in one call.
  std::string xdg = zeltest::testHome() + "/xdg/data/";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  EXPECT_TRUE(utilGetUserAppDataFolder(folder));
  EXPECT_EQ(folder, zeltest::testHome() + "/xdg/data");
  EXPECT_EQ(modeOf(zeltest::testHome() + "/xdg"), 0700);
  EXPECT_EQ(modeOf(zeltest::testHome() + "/xdg/data"), 0700);

  // A relative XDG_DATA_HOME is not a usable folder and is ignored.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_TRUE(utilGetUserAppDataFolder(folder));
  EXPECT_EQ(folder, home + "/.local/share");

  // Without a usable folder the lookup fails and leaves out alone.
  std::string blocker = zeltest::testHome() + "/blocker";
  ASSERT_TRUE(zeltest::writeFile(blocker, "x"));
  // The blocker is a regular file, so no data folder can be made below it.
  setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
  folder = "kept";
  EXPECT_FALSE(utilGetUserAppDataFolder(folder));
  EXPECT_EQ(folder, "kept");

  unsetenv("XDG_DATA_HOME");
  EXPECT_TRUE(utilGetConsoleUserHomeFolder(folder));
  EXPECT_FALSE(folder.empty());
  // The environment belongs to the whole process, so HOME is pointed back at the test home for
  // whatever runs next.
  setenv("HOME", zeltest::testHome().c_str(), 1);
}

TEST(PlatformUtils, CreateDirectoryMakesMissingParentsWithModeLessUmask) {
  // Fixing the umask makes the modes predictable: 0777 less 022 is 0755. The old value is kept so
  // that the end of the test can put it back.
  mode_t previous = umask(022);
  std::string base = zeltest::testHome() + "/made";
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  EXPECT_TRUE(utilCreateDirectory(base + "/a/b/c"));
  EXPECT_EQ(modeOf(base + "/a"), 0755);
  EXPECT_EQ(modeOf(base + "/a/b"), 0755);
  EXPECT_EQ(modeOf(base + "/a/b/c"), 0755);
  EXPECT_EQ(modeOf(base), 0700) << "an existing folder keeps its mode";

  // Something already at the path counts as made; nothing is created.
  ASSERT_TRUE(zeltest::writeFile(base + "/file", "x"));
  EXPECT_TRUE(utilCreateDirectory(base + "/file"));
  EXPECT_FALSE(isFolder(base + "/file"));
  // Below a file nothing can be made.
  EXPECT_FALSE(utilCreateDirectory(base + "/file/sub"));
  EXPECT_FALSE(utilCreateDirectoryRecursive(nullptr, getuid(), getgid(), 0700));

  // With an owner, chown and chmod reach existing and new folders alike.
  umask(077);
  EXPECT_TRUE(utilCreateDirectoryRecursive((base + "/a/x/y").c_str(), getuid(), getgid(), 0751));
  EXPECT_EQ(modeOf(base + "/a/x"), 0751);
  EXPECT_EQ(modeOf(base + "/a/x/y"), 0751);
  // This folder was made with 0755 above, so the call must change the mode of a folder that is
  // already there.
  EXPECT_TRUE(utilCreateDirectoryRecursive((base + "/a/b").c_str(), getuid(), getgid(), 0700));
  EXPECT_EQ(modeOf(base + "/a/b"), 0700);

  // Owner and mode are never applied through a symbolic link.
  std::string target = zeltest::testHome() + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  // The umask is still 077, so mkdir alone left the target at 0700. The chmod gives it 0755, which
  // differs from the 0700 requested through the link, so a change would be seen.
  ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  ASSERT_EQ(symlink(target.c_str(), (base + "/link").c_str()), 0);
  EXPECT_FALSE(utilCreateDirectoryRecursive((base + "/link").c_str(), getuid(), getgid(), 0700));
  EXPECT_EQ(modeOf(target), 0755);
  umask(previous);
}

TEST(PlatformUtils, FileExistsSeesFilesThroughLinksButNotFolders) {
  std::string base = zeltest::testHome();
  ASSERT_TRUE(zeltest::writeFile(base + "/plain", "x"));
  ASSERT_EQ(symlink((base + "/plain").c_str(), (base + "/to-plain").c_str()), 0);
  ASSERT_EQ(symlink((base + "/gone").c_str(), (base + "/dangling").c_str()), 0);
  EXPECT_TRUE(utilFileExistsAtPath(base + "/plain"));
  EXPECT_TRUE(utilFileExistsAtPath(base + "/to-plain"));
  EXPECT_FALSE(utilFileExistsAtPath(base + "/dangling"));
  EXPECT_FALSE(utilFileExistsAtPath(base));
  EXPECT_FALSE(utilFileExistsAtPath(base + "/missing"));
  // The byte 0xFF occurs in no UTF-8 text. The file is really there, yet the malformed path is
  // answered with false.
  std::string invalid = base + "/bad\xFF";
  ASSERT_TRUE(zeltest::writeFile(invalid, "x"));
  EXPECT_FALSE(utilFileExistsAtPath(invalid));
}

// True means that nothing went wrong, not that something was removed: a missing path and a folder
// both give true, and the folder stays.
TEST_F(PlatformUtilsLog, DeleteFileRemovesFilesAndLinksOnly) {
  std::string base = zeltest::testHome();
  ASSERT_TRUE(zeltest::writeFile(base + "/victim", "x"));
  ASSERT_TRUE(zeltest::writeFile(base + "/kept", "x"));
  ASSERT_EQ(symlink((base + "/kept").c_str(), (base + "/link").c_str()), 0);
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(base + "/missing"));
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(base));
  EXPECT_TRUE(isFolder(base));
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(base + "/victim"));
  EXPECT_FALSE(utilFileExistsAtPath(base + "/victim"));
  EXPECT_TRUE(utilDeleteFileIfExitsAtPath(base + "/link"));
  EXPECT_TRUE(utilFileExistsAtPath(base + "/kept")) << "the link goes, not its target";

  // Not even root may unlink a kernel file.
  EXPECT_FALSE(utilDeleteFileIfExitsAtPath("/proc/version"));
  bool found = false;
  // Finding the prefix at position 0 is a starts-with test. The system's error text after it is
  // left open.
  for (const std::string& message : messages())
    if (message.rfind("FATAL Error in utilDeleteFileIfExitsAtPath /proc/version. error ", 0) == 0)
      found = true;
  EXPECT_TRUE(found) << logText();
}

// Trailing and doubled separators do not count as components, the root stays the root, and a bare
// name such as "vks.db" leaves an empty path.
TEST(PlatformUtils, DeleteLastPathComponentFollowsPathRules) {
  const struct {
    const char* path;      // input
    const char* expected;  // path after the call
  } cases[] = {{"/a/b.db", "/a"}, {"/a/b/", "/a"}, {"/a", "/"},     {"/", "/"},
               {"vks.db", ""},    {"a/b", "a"},    {"/a//b", "/a"}, {"", ""}};
  for (const auto& test : cases) {
    NativeString path = test.path;
    EXPECT_TRUE(utilDeleteLastPathComponent(path)) << test.path;
    EXPECT_EQ(path, test.expected) << test.path;
  }
  // C0 AF is an overlong encoding of the slash. The path is refused as malformed and kept
  // unchanged, rather than split at it.
  NativeString invalid = "/a/\xC0\xAF/b";
  EXPECT_FALSE(utilDeleteLastPathComponent(invalid));
  EXPECT_EQ(invalid, "/a/\xC0\xAF/b");
}

TEST(PlatformUtils, Utf8CheckRejectsMalformedSequences) {
  EXPECT_TRUE(utilIsValidUTF8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // In order: an overlong NUL, the surrogate U+D800, a value above U+10FFFF, a three-byte sequence
  // missing its last byte, and a continuation byte without a lead byte.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(utilIsValidUTF8(bad)) << bad;
}

TEST(PlatformUtils, AutoreleasePoolsPair) {
  void* outer = utilCreateAutoreleasePool();
  void* inner = utilCreateAutoreleasePool();
  EXPECT_NE(outer, nullptr);
  EXPECT_NE(inner, nullptr);
  // Pools nest, so the inner one is released before the outer one.
  utilReleaseAutoreleasePool(inner);
  utilReleaseAutoreleasePool(outer);
}

// Fails like an unlink without permission, so the error path runs with a known errno even when the
// tests run as root.
int refuseUnlink(const char*) {
  errno = EACCES;
  return -1;
}

TEST_F(PlatformUtilsLog, OutsideTextReachesTheLogAsOneLineWithoutControlBytes) {
  struct Row {
    const char* name;   // what the text holds
    std::string text;   // the outside text
    std::string shown;  // how its line shows it
  };
  const Row rows[] = {
      {"a line feed", "a\nb", "a\\nb"},
      {"a forged line", "x\r\n[FATAL] x", "x\\r\\n[FATAL] x"},
      {"an escape sequence", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
  };
  // Starts from the real calls and replaces unlink alone, so everything else the helper does still
  // reaches the system.
  zel::os::SystemCalls calls = zel::os::realSystemCalls();
  calls.unlink = refuseUnlink;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A file name from outside that cannot be removed.
    const std::string path = zeltest::testHome() + "/" + row.text;
    ASSERT_TRUE(zeltest::writeFile(path, "x"));
    {
      // The replacement is active only inside this block, which ends before the log is examined.
      zel::os::ScopedSystemCalls scope(calls);
      EXPECT_FALSE(utilDeleteFileIfExitsAtPath(path));
    }
    EXPECT_TRUE(logged("FATAL", "Error in utilDeleteFileIfExitsAtPath " + zeltest::testHome() +
                                    "/" + row.shown + ". error " + std::strerror(EACCES)));
  }
  std::string text = logText();
  for (char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and fail the
    // comparison with 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << "raw byte " << int(byte);
  }
  // Every line is a whole log line.
  for (const std::string& message : messages()) EXPECT_FALSE(message.empty());
  // A raw line feed that slipped through from a file name would add a line to the text, so the
  // newlines must match the messages one to one.
  size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(messages().size(), lines);
}

}  // namespace
