#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>

#include "base/logging/ZumiUtils.h"
#include "support/TestEnvironment.h"

namespace {

// One in-place path helper, as the table calls it.
using PathHelper = bool (*)(std::string& path, const std::string& argument);

bool replaceExtension(std::string& path, const std::string& extension) {
  return zumi::replacePathExtension(path, extension);
}
bool appendComponent(std::string& path, const std::string& component) {
  return zumi::appendPathComponent(path, component);
}
// The unnamed parameter only makes the signature fit PathHelper; its value is ignored.
bool deleteLastComponent(std::string& path, const std::string&) {
  return zumi::deleteLastPathComponent(path);
}
bool deleteExtension(std::string& path, const std::string&) {
  return zumi::deletePathExtension(path);
}
bool appendExtension(std::string& path, const std::string& extension) {
  return zumi::appendPathExtension(path, extension);
}

struct PathCase {
  const char* helperName;  // which helper, for the failure message
  PathHelper helper;       // the helper under test
  const char* input;       // path handed in
  const char* argument;    // extension or component; unused by some helpers
  bool ok;                 // expected result
  const char* output;      // expected path afterwards
};

TEST(ZumiPaths, ExtensionsAndComponents) {
// Yields the first two fields of a row from one word, the name as a string and the function
// itself, so a failure message cannot name a different helper than the one called.
#define HELPER(function) #function, function
  // The rows fix the edge rules: a dot counts only in the last component, so /a.b/file gains
  // .debug and keeps its folder; one slash joins components whether or not the path ends in one;
  // the root is its own parent; and the leading dot of .profile starts no extension.
  const PathCase cases[] = {
      {HELPER(replaceExtension), "ZUMI.log", "trace", true, "ZUMI.trace"},
      {HELPER(replaceExtension), "/Users/a/Library/Logs/ZUMI.log", "trace", true,
       "/Users/a/Library/Logs/ZUMI.trace"},
      {HELPER(replaceExtension), "/a.b/file", "debug", true, "/a.b/file.debug"},
      {HELPER(replaceExtension), "", "trace", false, ""},
      {HELPER(appendComponent), "/tmp", "Silvo.log", true, "/tmp/Silvo.log"},
      {HELPER(appendComponent), "/tmp/", "Silvo.log", true, "/tmp/Silvo.log"},
      {HELPER(appendComponent), "/", "Silvo.log", true, "/Silvo.log"},
      {HELPER(appendComponent), "", "Silvo.log", true, "Silvo.log"},
      {HELPER(appendComponent), "", "", false, ""},
      {HELPER(deleteLastComponent), "/tmp/scratch.tiff", "", true, "/tmp"},
      {HELPER(deleteLastComponent), "/tmp/lock/", "", true, "/tmp"},
      {HELPER(deleteLastComponent), "/tmp", "", true, "/"},
      {HELPER(deleteLastComponent), "/", "", true, "/"},
      {HELPER(deleteLastComponent), "scratch.tiff", "", true, ""},
      {HELPER(deleteExtension), "/tmp/Silvo.log", "", true, "/tmp/Silvo"},
      {HELPER(deleteExtension), "scratch..tiff", "", true, "scratch."},
      {HELPER(deleteExtension), "/a.b/file", "", true, "/a.b/file"},
      {HELPER(deleteExtension), ".profile", "", true, ".profile"},
      {HELPER(appendExtension), "/tmp/Silvo 12-19-2013 14-05-09", "log", true,
       "/tmp/Silvo 12-19-2013 14-05-09.log"},
      {HELPER(appendExtension), "", "log", false, ""},
  };
#undef HELPER
  for (const PathCase& c : cases) {
    // The helpers edit their argument, so each row works on its own copy; the text is compared on
    // failing rows as well.
    std::string path = c.input;
    EXPECT_EQ(c.ok, c.helper(path, c.argument)) << c.helperName << "(" << c.input << ")";
    EXPECT_EQ(c.output, path) << c.helperName << "(" << c.input << ")";
  }
}

TEST(ZumiPaths, ExtensionLastComponentAndPlainName) {
  std::string out = "unchanged";
  EXPECT_TRUE(zumi::getPathExtension("/Users/a/Library/Logs/Silvo.log", out));
  EXPECT_EQ("log", out);
  out = "unchanged";
  EXPECT_FALSE(zumi::getPathExtension("/no/dot/here", out));
  EXPECT_EQ("unchanged", out);

  EXPECT_TRUE(zumi::getLastPathComponent("/tmp/Silvo.log", out));
  EXPECT_EQ("Silvo.log", out);
  EXPECT_TRUE(zumi::getLastPathComponent("/tmp/folder/", out));
  EXPECT_EQ("folder", out);

  EXPECT_TRUE(zumi::isPlainFileName("Silvo.log"));
  EXPECT_FALSE(zumi::isPlainFileName("Logs/Silvo.log"));
  EXPECT_FALSE(zumi::isPlainFileName("folder/"));
}

TEST(ZumiFormatting, MessageIsCutAtSizeMinusTwo) {
  std::string longText(5000, 'x');
  // The 16 bytes past the size handed over keep their # unless the helper writes too far; index
  // 4096 is the first of them.
  std::vector<char> buffer(4096 + 16, '#');
  // formatMessage takes a pointer to an argument list, so this variadic lambda starts one and ends
  // it after the call.
  auto format = [&](const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int count = zumi::formatMessage(buffer.data(), 4096, fmt, &args);
    va_end(args);
    return count;
  };
  // The count is the full length of the text, although only 4096 - 2 = 4094 characters are kept
  // before the terminator.
  EXPECT_EQ(5000, format("%s", longText.c_str()));
  EXPECT_EQ(4094u, strlen(buffer.data()));
  EXPECT_EQ('#', buffer[4096]) << "wrote past the buffer";

  buffer[0] = 'q';
  EXPECT_EQ(0, zumi::formatMessage(buffer.data(), 4096, "%s", nullptr));
  EXPECT_EQ('q', buffer[0]) << "no argument list writes nothing";

  char small[8];
  // formatString keeps size minus one characters, 8 - 1 = 7 here, and likewise returns the uncut
  // length.
  EXPECT_EQ(10, zumi::formatString(small, sizeof(small), "%s", "0123456789"));
  EXPECT_STREQ("0123456", small);
}

TEST(ZumiFormatting, AppendStringStaysInsideTheBuffer) {
  char full[1024];
  // 1023 characters and the terminator fill all 1024 bytes, so none of the four new ones has room.
  memset(full, 'a', 1023);
  full[1023] = '\0';
  zumi::appendString(full, sizeof(full), "more", 4);
  EXPECT_EQ(1023u, strlen(full));

  char dest[8] = "ab";
  // Two characters and the terminator leave 8 - 2 - 1 = 5 bytes, enough for cdefg; the count of
  // 100 exceeds both the room and the source.
  zumi::appendString(dest, sizeof(dest), "cdefghij", 100);
  EXPECT_STREQ("abcdefg", dest);
  char counted[8] = "ab";
  // Here the count is the limit: two characters are taken though five would fit.
  zumi::appendString(counted, sizeof(counted), "cdef", 2);
  EXPECT_STREQ("abcd", counted);

  // The copy belongs to the caller and is released with free, not delete.
  char* copy = zumi::duplicateString("text");
  ASSERT_NE(nullptr, copy);
  EXPECT_STREQ("text", copy);
  free(copy);
  EXPECT_EQ(nullptr, zumi::duplicateString(nullptr));
}

TEST(ZumiFormatting, UserInformationOfAURLIsLeftOutOfItsLogForm) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://user:secret@host.example/path?q=a@b", "https://host.example/path?q=a@b"},
      {"https://user@host.example:8443", "https://host.example:8443"},
      {"https://a@b:c@host.example", "https://host.example"},
      {"user:secret@host.example:8443/x", "host.example:8443/x"},
      {"\n  https://user:secret@host.example\n", "\n  https://host.example\n"},
      {"host/?next=https://user:secret@x", "host/?next=https://user:secret@x"},
      // User information may hold "/": everything to the last "@" ahead of
      // the query goes, a path's "@" included.
      {"https://advu:Url/SecretPw5@127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"user:pa/ss@host", "host"},
      {"https://u:p/q@host/a@b?x=c@d#e@f", "https://b?x=c@d#e@f"},
      {"https://host.example/a@b", "https://b"},
      {"https://host.example#frag@x", "https://host.example#frag@x"},
      {"gm.table.example.test:8443", "gm.table.example.test:8443"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.logged, zel::logging::withoutUserInformation(c.url));
  }
}

// A message is cut before a character or an escape that does not fit whole,
// and nothing after the cut goes in.
TEST(ZumiFormatting, LogTextIsCutOnlyBetweenCharactersAndEscapes) {
  const struct {
    const char* text;      // appended to "ab"
    size_t limit;          // room of the message
    bool escape;           // control characters escaped
    const char* expected;  // the message
    bool whole;            // the text fitted
  } cases[] = {
      {"c\xc3\xa9", 5, false, "abc\xc3\xa9", true},
      {"c\xc3\xa9", 4, false, "abc", false},
      {"\xe2\x82\xac", 4, false, "ab", false},
      {"\xf0\x9f\x98\x80", 5, false, "ab", false},
      {"\xf0\x9f\x98\x80x", 6, false, "ab\xf0\x9f\x98\x80", false},
      {"\x01\x01", 9, true, "ab\\x01", false},
      {"\n\x1b", 7, true, "ab\\n", false},
      {"\n", 3, true, "ab", false},
      {"\n", 3, false, "ab\n", true},
      // Runs of plain bytes are cut at the limit too, before and after an escape.
      {"cdef", 4, false, "abcd", false},
      {"cdef", 6, true, "abcdef", true},
      {"c\nd", 6, true, "abc\\nd", true},
      {"c\nde", 6, true, "abc\\nd", false},
      // A byte that starts no character, or whose character is broken off,
      // counts on its own.
      {"\xa9\xc3x", 4, false, "ab\xa9\xc3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    char message[16] = "ab";
    size_t used = 2;
    EXPECT_EQ(c.whole, zel::logging::appendLogText(message, used, c.limit, c.text, strlen(c.text),
                                                   c.escape));
    EXPECT_EQ(std::string(c.expected), std::string(message));
    EXPECT_EQ(strlen(c.expected), used);
  }
  // A text cut through its last character is taken without it.
  EXPECT_EQ(4u, zel::logging::withoutPartialCharacter("ab\xc3\xa9\xe2\x82", 6));
  EXPECT_EQ(4u, zel::logging::withoutPartialCharacter("ab\xc3\xa9", 4));
  EXPECT_EQ(2u, zel::logging::withoutPartialCharacter("ab\xf0\x9f\x98", 5));
  EXPECT_EQ(3u, zel::logging::withoutPartialCharacter("ab\xa9", 3));
}

TEST(ZumiTime, FileTimeStampText) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string text;
  ASSERT_TRUE(zel::logging::formatTimeString(1387461909, text));  // 2013-12-19 14:05:09 UTC
  EXPECT_EQ("12-19-2013 14-05-09", text);

  // date(1) just before and just after: the helper's text is one of the two
  // (to the minute), even when the clock passes a minute in between.
  const char* dateCommand = "date -u +'%m-%d-%Y %H-%M'";
  std::string before = zeltest::runCommand(dateCommand).substr(0, 16);
  std::string now;
  ASSERT_TRUE(zumi::getTimeString(now));
  std::string after = zeltest::runCommand(dateCommand).substr(0, 16);
  EXPECT_TRUE(now.substr(0, 16) == before || now.substr(0, 16) == after)
      << now << " between " << before << " and " << after;
}

TEST(ZumiFolders, LogsFolderIsCreatedPrivateAndKeptWhenPresent) {
  std::string logs;
  ASSERT_TRUE(zumi::getLogsFolder(logs));
  EXPECT_EQ(zeltest::testHome() + "/Library/Logs", logs);
  struct stat info {};
  ASSERT_EQ(0, stat(logs.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);

  // A mode other than 0700 makes it visible if the second call were to reset it.
  ASSERT_EQ(0, chmod(logs.c_str(), 0750));
  ASSERT_TRUE(zumi::getLogsFolder(logs));
  ASSERT_EQ(0, stat(logs.c_str(), &info));
  EXPECT_EQ(0750u, info.st_mode & 0777) << "an existing folder keeps its mode";
}

TEST(ZumiFolders, LogsFolderFailsWhenLibraryCannotBeMade) {
  // A regular file as home: mkdir of Library fails with ENOTDIR, even as root.
  std::string fileHome = zeltest::testHome() + "/plainfile";
  ASSERT_TRUE(zeltest::writeFile(fileHome, "x"));
  setenv("HOME", fileHome.c_str(), 1);
  std::string logs = "unchanged";
  // An EXPECT does not leave the test, so HOME is put back below even when this check fails.
  EXPECT_FALSE(zumi::getLogsFolder(logs));
  EXPECT_EQ("unchanged", logs);
  setenv("HOME", zeltest::testHome().c_str(), 1);
}

TEST(ZumiFiles, ExistenceSizeAndRename) {
  std::string file = zeltest::testHome() + "/a.txt";
  ASSERT_TRUE(zeltest::writeFile(file, "12345"));
  EXPECT_TRUE(zumi::fileExistsAtPath(file));
  EXPECT_FALSE(zumi::directoryExistsAtPath(file));
  EXPECT_TRUE(zumi::directoryExistsAtPath(zeltest::testHome()));
  EXPECT_FALSE(zumi::fileExistsAtPath(zeltest::testHome()));
  uint64_t size = 0;
  EXPECT_TRUE(zumi::getFileSize(file, size));
  EXPECT_EQ(5u, size);
  size = 77;
  EXPECT_FALSE(zumi::getFileSize(file + ".missing", size));
  EXPECT_EQ(77u, size);
  EXPECT_TRUE(zumi::renameFile(file, file + ".moved"));
  EXPECT_TRUE(zumi::fileExistsAtPath(file + ".moved"));
  EXPECT_FALSE(zumi::renameFile(file, file + ".again"));

  std::string nested = zeltest::testHome() + "/x/y/z";
  EXPECT_TRUE(zumi::createDirectory(nested));
  EXPECT_TRUE(zumi::directoryExistsAtPath(nested));
  EXPECT_FALSE(zumi::createDirectory(file + ".moved/sub"));
}

TEST(ZumiSystem, OSVersionMatchesUname) {
  int32_t major = -1, minor = -1, bugFix = -1;
  ASSERT_TRUE(zumi::getOSVersion(major, minor, bugFix));
  std::string release = zeltest::runCommand("uname -r");
  std::string expected = std::to_string(major) + "." + std::to_string(minor);
  // Searching back from position 0 can match only at the start, so this is a prefix test: 5 and 15
  // match a release such as 5.15.0.
  EXPECT_EQ(0u, release.rfind(expected, 0)) << release;
}

}  // namespace
