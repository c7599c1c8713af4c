// The table reader and the session functions on tables signed by the openssl
// command line: where the file is looked for, each check with its status and
// line, what is loaded from the signed text, scopes, lookups and release.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DispatchTestSupport.h"
#include "base/logging/LogTestSupport.h"
#include "dispatch/DispatchClient.h"
#include "dispatch/DispatchFolders.h"
#include "dispatch/DispatchHelpers.h"
#include "dispatch/DispatchLib.h"
#include "support/LogReader.h"
#include "support/Progress.h"
#include "support/TestEnvironment.h"

using zel::dispatch::kEndpointNameCount;
using zel::dispatch::kIdentityManagementEndpoint;
using zel::dispatch::kMaxDispatchTableBytes;
using zel::dispatch::kScopeFromLeid;
using zel::dispatch::kScopeGM;
using zel::dispatch::kScopePR;
using zel::dispatch::setDispatchFoldersForTesting;

namespace {

using dispatchtest::DispatchLogTail;
using dispatchtest::Signing;
using dispatchtest::signTable;

// A table template: the DispatchTable's attributes, its content, and what
// stands around it; "@SIG@" is the signature's place.
std::string tableTemplate(const std::string& tables,
                          const std::string& tableAttributes = " version=\"1.0\"",
                          const std::string& infoAttributes = " version=\"1.0\"",
                          const std::string& signature = "<DTSignature>@SIG@</DTSignature>") {
  // Each attribute argument brings its own leading blank, so an empty argument leaves the element
  // without attributes. The signature argument replaces the whole element, which lets a test leave
  // it out or spoil it.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DispatchInfo" + infoAttributes +
         ">\n  <DispatchTable" + tableAttributes + ">\n" + tables + "  </DispatchTable>\n  " +
         signature + "\n</DispatchInfo>\n";
}

// Both URLs are 23 characters long; the length checks in the lookup, session and fork tests depend
// on that.
const char kTwoScopes[] =
    "    <Table scope=\"GM\">\n"
    "      <IdentityManagement>https://gm.example.test</IdentityManagement>\n"
    "    </Table>\n"
    "    <Table scope=\"PR\">\n"
    "      <IdentityManagement>https://pr.example.test</IdentityManagement>\n"
    "    </Table>\n";

// The host folder, its Q3 sibling and the common folder of one test.
class DispatchTableTest : public ::testing::Test {
 protected:
  // Only the host folder is created. The Q3 and common paths are merely computed, so a test starts
  // without any table and decides itself where one appears.
  void SetUp() override {
    root = dispatchtest::scratchFolder("dispatch");
    hostFolder = root + "/app/bin";
    localFolder = root + "/share";
    beside = hostFolder + "/dispatchtable.xml";
    q3 = root + "/app/Q3/dispatchtable.xml";
    common = localFolder + "/Vexil/ZUMI/Silvo/Q3/dispatchtable.xml";
    zeltest::runCommand("mkdir -p " + zeltest::shellQuote(hostFolder));
    // The override is process-wide state, which is why TearDown takes it back with nulls.
    // Otherwise the next test would search this test's folders.
    setDispatchFoldersForTesting(hostFolder.c_str(), localFolder.c_str());
  }
  void TearDown() override { setDispatchFoldersForTesting(nullptr, nullptr); }

  // Loads text placed beside the host into a new client; its status.
  int load(const std::string& text, DispatchClient& client) {
    // The place beside the host is searched first, so this text is the one that gets read whatever
    // the other two folders hold.
    dispatchtest::writeFileAt(beside, text);
    return client.loadDispatchTable();
  }

  // The URL of an endpoint name in a scope of a loaded client, by lookup.
  static std::string lookup(DispatchClient& client, int scope, int index) {
    // The lookup goes the way a caller must: select a scope, ask for the length, then fetch into a
    // buffer with one more byte for the terminator. An endpoint that the scope lacks is no error
    // and comes back as the empty string.
    EXPECT_EQ(0, client.setScope(nullptr, scope));
    int length = -1;
    EXPECT_EQ(0, client.getEndpointAddr(index, nullptr, &length));
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '#');
    char* data = buffer.data();
    EXPECT_EQ(0, client.getEndpointAddr(index, &data, &length));
    return std::string(data);
  }

  std::string root;         // the test's scratch folder
  std::string hostFolder;   // stands for the host executable's folder
  std::string localFolder;  // stands for the machine-wide data folder
  std::string beside;       // the table beside the host
  std::string q3;           // the table in the Q3 sibling folder
  std::string common;       // the table in the common folder
};

TEST_F(DispatchTableTest, SearchOrderIsBesideThenQ3ThenCommon) {
  auto tableFor = [](const std::string& host) {
    // The host name in the URL tells which copy was read, since the three tables are otherwise
    // alike.
    return signTable(tableTemplate("    <Table scope=\"GM\"><IdentityManagement>https://" + host +
                                   "</IdentityManagement></Table>\n"));
  };
  const struct {
    const char* what;
    bool atBeside, atQ3, atCommon;
    const char* expected;
  } cases[] = {
      {"all three", true, true, true, "https://beside"},
      {"Q3 and common", false, true, true, "https://q3"},
      {"common only", false, false, true, "https://common"},
      {"beside only", true, false, false, "https://beside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The scratch folders outlive a single row, so the tables of the previous row have to go
    // first, or a leftover copy would win the search.
    zeltest::runCommand("rm -rf " + zeltest::shellQuote(root + "/app/Q3") + " " +
                        zeltest::shellQuote(localFolder) + " && rm -f " +
                        zeltest::shellQuote(beside));
    if (c.atBeside) dispatchtest::writeFileAt(beside, tableFor("beside"));
    if (c.atQ3) dispatchtest::writeFileAt(q3, tableFor("q3"));
    if (c.atCommon) dispatchtest::writeFileAt(common, tableFor("common"));
    DispatchLogTail log;
    DispatchClient client;
    ASSERT_EQ(0, client.loadDispatchTable()) << log.text();
    EXPECT_EQ(c.expected, lookup(client, kScopeGM, kIdentityManagementEndpoint));
    // The line about the Q3 folder must appear exactly when the first place had no table, so it is
    // also checked for absence.
    EXPECT_EQ(
        !c.atBeside,
        log.hasMessage("Dispatch table Not found parallel to binary, looking into Q3 folder"));
    // The Q3 path is logged as it was built, with ".." in it. The member q3 names the same file
    // but would not match the text.
    std::string used = c.atBeside ? beside
                       : c.atQ3   ? hostFolder + "/../Q3/dispatchtable.xml"
                                  : common;
    EXPECT_TRUE(log.hasMessage("Dispatch table loaded from path: " + used + " ")) << log.text();
  }
}

TEST_F(DispatchTableTest, NoTableAnywhereGivesThreeWithTwoInfoLinesAndAFatalOne) {
  DispatchLogTail log;
  DispatchClient client;
  // Status 3 means that no place had a table. The three lines checked next follow the order of the
  // search: beside, Q3, common.
  EXPECT_EQ(3, client.loadDispatchTable());
  EXPECT_TRUE(log.hasLine("INFO", "Dispatch table Not found parallel to binary, looking into Q3"));
  EXPECT_TRUE(log.hasLine("INFO",
                          "Dispatch table file doesnot in parallel to binary or inside "
                          "the binary, falling back to HGD path."));
  EXPECT_TRUE(log.hasLine("FATAL", "Dispatch table file doesnot exists in HGD.")) << log.text();
  EXPECT_TRUE(log.hasMessage("(re)load Local Dispatch Table status-[3]."));
  // The common folder is made on the way, as the machine-wide one would be.
  EXPECT_EQ(0, access((localFolder + "/Vexil").c_str(), F_OK));

  // A common folder that cannot be made (a file stands in its place).
  dispatchtest::writeFileAt(localFolder + "/Vexil.tmp", "");
  // With a plain file named Vexil, the folders below it can be neither made nor searched.
  zeltest::runCommand("rm -rf " + zeltest::shellQuote(localFolder + "/Vexil") + " && mv " +
                      zeltest::shellQuote(localFolder + "/Vexil.tmp") + " " +
                      zeltest::shellQuote(localFolder + "/Vexil"));
  DispatchLogTail second;
  EXPECT_EQ(3, client.loadDispatchTable());
  // Either message is accepted, because the status and the FATAL level are what matters: the
  // failure may be noticed when the folder is made or when the file is looked for.
  EXPECT_TRUE(second.hasLine("FATAL", "Dispatch table file doesnot exists in HGD.") ||
              second.hasLine("FATAL", "Failed to get HGD path to read the dispatch table."))
      << second.text();

  // A machine-wide data folder that cannot be had (a file stands above it).
  dispatchtest::writeFileAt(root + "/plain", "");
  // The parent "plain" is a regular file, so no folder can exist below it. Here the failure must
  // already be reported for the data folder itself.
  setDispatchFoldersForTesting(hostFolder.c_str(), (root + "/plain/share").c_str());
  DispatchLogTail noData;
  EXPECT_EQ(3, client.loadDispatchTable());
  EXPECT_TRUE(noData.hasLine("FATAL", "Failed to get HGD path to read the dispatch table."))
      << noData.text();

  // An unknown host folder.
  setDispatchFoldersForTesting("", localFolder.c_str());
  DispatchLogTail third;
  // This is status 1 and not 3: without a host folder there is no path to start the search from,
  // so it ends before any place is tried.
  EXPECT_EQ(1, client.loadDispatchTable());
  EXPECT_TRUE(third.hasLine("ERROR", "Failed to get the local dispatch table path."));
}

TEST_F(DispatchTableTest, OnlyARegularFileIsReadAndALinkToOneIsFollowed) {
  // A FIFO in the table's place: opening it to read would wait for a writer.
  ASSERT_EQ(0, mkfifo(beside.c_str(), 0600));
  std::atomic<bool> loaded{false};
  std::atomic<bool> unblocked{false};
  std::thread writer([&] {
    // After a while a load stuck in the open is let go, so the test ends either way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded) {
      if (std::chrono::steady_clock::now() >= deadline) {
        int fd = open(beside.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          unblocked = true;
          close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  DispatchLogTail log;
  DispatchClient client;
  EXPECT_EQ(4, client.loadDispatchTable());
  loaded = true;
  writer.join();
  EXPECT_FALSE(unblocked) << "the load waited for a writer of the FIFO";
  EXPECT_TRUE(log.hasLine("ERROR", "Failed to read the dispatch table file contents."));

  // A table installed as a link to the real file is read through it.
  unlink(beside.c_str());
  std::string real = root + "/tables/dispatchtable.xml";
  dispatchtest::writeFileAt(real, signTable(tableTemplate(kTwoScopes)));
  ASSERT_EQ(0, symlink(real.c_str(), beside.c_str()));
  DispatchClient linked;
  ASSERT_EQ(0, linked.loadDispatchTable());
  EXPECT_EQ("https://gm.example.test", lookup(linked, kScopeGM, kIdentityManagementEndpoint));
}

TEST_F(DispatchTableTest, EachCheckFailsWithItsStatusAndLine) {
  const std::string signedTable = signTable(tableTemplate(kTwoScopes));
  std::string tamperedInside = signedTable;
  // One blank inside the signed element becomes a tab.
  tamperedInside[tamperedInside.find("    <Table scope=\"PR\">")] = '\t';
  std::string changedOutside = signedTable;
  changedOutside.replace(changedOutside.find("<DispatchInfo version=\"1.0\""), 27,
                         "<!-- re-shipped --><DispatchInfo version=\"4.2\"");
  const std::string breaking = "<!-- </DispatchTable> -->\n";

  const struct {
    const char* what;
    std::string text;
    int status;
    const char* line;  // a message of the failing step (prefix of the whole message)
  } cases[] = {
      {"signed table", signedTable, 0, "(re)load Local Dispatch Table status-[0]."},
      {"change outside the signed element", changedOutside, 0, nullptr},
      {"empty file", "", 4, "Failed to read the dispatch table file contents."},
      {"not XML", "<DispatchInfo version=\"1.0\"><DispatchTable", 5,
       "Invalid dispatchTableDoc xml-"},
      {"wrong root", "<Other version=\"1.0\"/>", 5,
       "Invalid dispatchTableDoc xml-root is [Other]."},
      {"no DispatchTable version", signTable(tableTemplate(kTwoScopes, "")), 5,
       "Failed to get version attribute for the DispatchTable tag."},
      {"empty DispatchTable version", signTable(tableTemplate(kTwoScopes, " version=\"\"")), 5,
       "Got empty version attribute for the DispatchTable tag."},
      {"no DispatchInfo version", signTable(tableTemplate(kTwoScopes, " version=\"1.0\"", "")), 5,
       "Failed to get version attribute for the DispatchInfo tag."},
      {"empty DispatchInfo version",
       signTable(tableTemplate(kTwoScopes, " version=\"1.0\"", " version=\"\"")), 5,
       "Got empty version attribute for the DispatchInfo tag."},
      {"newer table and no DispatchInfo version: the table's check comes first",
       signTable(tableTemplate(kTwoScopes, " version=\"1.1\"", "")), 5,
       "This version of UVA client can't handle dispatch table with version-1.1."},
      {"no signature", tableTemplate(kTwoScopes, " version=\"1.0\"", " version=\"1.0\"", ""), 5,
       "Failed to get dispatch table signature."},
      {"empty signature",
       tableTemplate(kTwoScopes, " version=\"1.0\"", " version=\"1.0\"", "<DTSignature/>"), 5,
       "Got empty dispatch table signature."},
      {"signature not Base64",
       tableTemplate(kTwoScopes, " version=\"1.0\"", " version=\"1.0\"",
                     "<DTSignature>!!!!</DTSignature>"),
       5, "Failed to base64 decode the signature present in dispatch table."},
      {"closing tag before the opening tag", breaking + signedTable, 5,
       "Couldnot find proper formated DispatchTable tag."},
      {"standard signature", signTable(tableTemplate(kTwoScopes), Signing::kStandard), 7,
       "Failed to verify dispatch table file signature."},
      {"another key",
       signTable(tableTemplate(kTwoScopes), Signing::kBareDigest, dispatchtest::otherPrivateKey()),
       7, "Failed to verify dispatch table file signature."},
      {"a blank inside the signed element changed", tamperedInside, 9,
       "Failed to verify dispatch table file signature."},
      {"Table without scope",
       signTable(tableTemplate("    <Table><IdentityManagement>https://x</IdentityManagement>"
                               "</Table>\n")),
       9, "Dispatch table scope is empty or null."},
      {"Table with an empty scope",
       signTable(tableTemplate("    <Table scope=\"\"><IdentityManagement>https://x"
                               "</IdentityManagement></Table>\n")),
       9, "Dispatch table scope is empty or null."},
      {"empty CDATA endpoint",
       signTable(tableTemplate("    <Table scope=\"GM\"><IdentityManagement><![CDATA[]]>"
                               "</IdentityManagement></Table>\n")),
       5, "Dispatch table- Got empty string end point node name or value."},
      {"signed range ends in a comment inside the element, so it parses only in part",
       signTable(tableTemplate(std::string(kTwoScopes) + "    <!-- </DispatchTable> -->\n")), 9,
       "Dispatch table element is NULL."},
      {"signed range starts at another element",
       signTable("<DispatchInfo version=\"1.0\"><DispatchTableNotes/>\n<DispatchTable "
                 "version=\"1.0\">" +
                 std::string(kTwoScopes) +
                 "</DispatchTable><DTSignature>@SIG@</DTSignature></DispatchInfo>"),
       9, "Dispatch table element is NULL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DispatchLogTail log;
    DispatchClient client;
    EXPECT_EQ(c.status, load(c.text, client)) << log.text();
    if (c.line != nullptr) {
      EXPECT_NE(std::string::npos, log.text().find(c.line)) << log.text();
    }
    EXPECT_TRUE(
        log.hasMessage("(re)load Local Dispatch Table status-[" + std::to_string(c.status) + "]."));
  }
}

TEST_F(DispatchTableTest, ATableFileOverTheBoundIsRefusedFromItsSizeBeforeItIsRead) {
  const std::string signedTable = signTable(tableTemplate(kTwoScopes));
  const size_t bound = static_cast<size_t>(kMaxDispatchTableBytes);
  // Blanks after the root stand for a table's trailing white space.
  auto blanksTo = [&](size_t size) {
    return signedTable + std::string(size - signedTable.size(), ' ');
  };
  const struct {
    const char* what;
    std::string text;  // the file's bytes
    off_t size;        // the file's size; past the text, a hole
    int status;
  } cases[] = {
      {"a signed table filled with blanks to the bound", blanksTo(bound), 0, 0},
      {"one blank more", blanksTo(bound + 1), 0, 4},
      {"a 4 GB sparse file after a signed table", signedTable, off_t{4} << 30, 4},
      {"2 MB of blanks", std::string(size_t{2} << 20, ' '), 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dispatchtest::writeFileAt(beside, c.text);
    off_t size = c.size != 0 ? c.size : static_cast<off_t>(c.text.size());
    ASSERT_EQ(0, truncate(beside.c_str(), size));
    DispatchLogTail log;
    // In a child, so that its peak memory shows the load's alone.
    int code = logtest::runInChild(60, [] {
      struct rusage before {};
      getrusage(RUSAGE_SELF, &before);
      DispatchLibSession session = dispatchlib_createSession(nullptr, kScopeGM);
      struct rusage after {};
      getrusage(RUSAGE_SELF, &after);
      bool made = session != nullptr;
      if (dispatchlib_releaseSession(&session) != 0) return 3;
      // Peak resident sizes in KiB.
      if (after.ru_maxrss - before.ru_maxrss >= 50 * 1024) return 2;
      return made ? 0 : 1;
    });
    EXPECT_EQ(c.status == 0 ? 0 : 1, code) << "2: the load took 50 MB or more";
    EXPECT_TRUE(
        log.hasMessage("(re)load Local Dispatch Table status-[" + std::to_string(c.status) + "]."))
        << log.text();
    const std::string boundLine = "Dispatch table file of " + std::to_string(size) +
                                  " bytes is over the limit of " + std::to_string(bound) +
                                  " bytes.";
    EXPECT_EQ(c.status != 0, log.hasLine("ERROR", boundLine)) << log.text();
    EXPECT_EQ(c.status != 0,
              log.hasLine("ERROR", "Failed to read the dispatch table file contents."));
  }
}

TEST_F(DispatchTableTest, TextEndingInACutMultiByteCharacterIsNotReadPastItsEnd) {
  // Each text ends, NUL included, on the last byte before a page that cannot
  // be read, so any read past its end faults at once.
  const long page = sysconf(_SC_PAGESIZE);
  // Two adjoining pages are mapped and the second one is then made inaccessible. This turns a read
  // of even one byte too many into a crash instead of a silent success.
  char* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, static_cast<void*>(pages));
  ASSERT_EQ(0, mprotect(pages + page, page, PROT_NONE));
  // The byte f0 announces a character of four bytes and e2 one of three. Here one and two bytes
  // are present, so a reader that trusts the announced length would step over the terminator into
  // the closed page.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"element text", "<?xml version=\"1.0\"?><DispatchInfo version=\"1.0\">\xf0"},
      {"attribute value", "<?xml version=\"1.0\"?><DispatchInfo version=\"\xf0"},
      {"after a byte-order mark", "\xef\xbb\xbf<DispatchInfo version=\"1.0\">ab\xe2\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The terminator is counted in, so it lands on the last readable byte. With 4096-byte pages, a
    // text of 50 characters starts at offset 4045 and its terminator sits at 4095.
    char* text = pages + page - (c.text.size() + 1);
    memcpy(text, c.text.c_str(), c.text.size() + 1);
    DispatchLogTail log;
    DispatchClient client;
    // The text is handed over directly and not through a file, so that its position in memory is
    // the one arranged above.
    EXPECT_EQ(5, client.loadTableText(text, c.text.size()));
    EXPECT_TRUE(log.hasLine("ERROR", "Invalid dispatchTableDoc xml-")) << log.text();
  }
  munmap(pages, 2 * page);
}

TEST_F(DispatchTableTest, MarkupBeyondTheLimitsIsRefusedBeforeItIsParsed) {
  // The parser descends once per nested element; this many levels would
  // overflow the stack of the host's thread.
  std::string nested = "<DispatchInfo version=\"1.0\">";
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  // It compares each attribute of an element with all before it; this many
  // would keep the host's thread busy for seconds.
  std::string crowded = "<DispatchInfo version=\"1.0\"";
  for (int i = 0; i < 50000; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  crowded += "/>";
  // A signed table with filler endpoints and a URL query of "q=1&" pairs.
  auto tableOf = [](size_t endpoints, size_t queryMarks) {
    std::string tables = "    <Table scope=\"GM\">";
    for (size_t i = 0; i < endpoints; ++i) tables += "<E>https://e</E>";
    tables += "<IdentityManagement>https://gm/?";
    for (size_t i = 0; i < queryMarks; ++i) tables += "q=1&amp;";
    return signTable(tableTemplate(tables + "</IdentityManagement></Table>\n"));
  };
  // Five elements besides the filler; the "=" of the rest of the text.
  const size_t elementsBeside = 5;
  const std::string plain = tableOf(0, 0);
  // The attribute limit counts "=" in the raw text, so URL text and Base64 padding count as well.
  // The table without filler has seven: two in the XML declaration, two version attributes, one
  // scope and two of padding. A 256-byte signature always ends in two "=", so the count also holds
  // for tables signed anew.
  const size_t marksBeside = static_cast<size_t>(std::count(plain.begin(), plain.end(), '='));
  const std::string elementsLine = "Invalid dispatchTableDoc xml-more than 1024 elements.";
  const std::string attributesLine = "Invalid dispatchTableDoc xml-more than 1024 attributes.";
  // The signed rows come in pairs just at and just above each limit, so a limit that is off by one
  // fails here. The unsigned rows expect the limit's own message, which shows that the refusal
  // comes before any signature check.
  const struct {
    const char* what;
    std::string text;
    int status;
    const std::string* line;  // the refusal; null when the table loads
  } cases[] = {
      {"100000 levels, unsigned", nested, 5, &elementsLine},
      {"50000 attributes, unsigned", crowded, 5, &attributesLine},
      {"1024 elements, signed", tableOf(1024 - elementsBeside, 0), 0, nullptr},
      {"1025 elements, signed", tableOf(1025 - elementsBeside, 0), 5, &elementsLine},
      {"1024 \"=\", signed", tableOf(0, 1024 - marksBeside), 0, nullptr},
      {"1025 \"=\", signed", tableOf(0, 1025 - marksBeside), 5, &attributesLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DispatchLogTail log;
    DispatchClient client;
    // The tables in this test are large, so only the first part of the log is shown on a failure.
    EXPECT_EQ(c.status, load(c.text, client)) << log.text().substr(0, 2000);
    for (const std::string* line : {&elementsLine, &attributesLine}) {
      // Comparing the pointers checks both messages at once: the expected one must be there and
      // the other must not. For a row that loads, the pointer is null and neither may appear.
      EXPECT_EQ(line == c.line, log.hasMessage(*line)) << *line;
    }
    if (c.status == 0) {
      EXPECT_EQ(0u, lookup(client, kScopeGM, kIdentityManagementEndpoint).find("https://gm/?"));
    }
  }
}

TEST_F(DispatchTableTest, OutsideTextInEveryLoggedArgumentStaysOnItsLine) {
  // CR, LF and ESC, and a forged line after them; in XML as references.
  const std::string forged = "01/01/26 00:00:00:000 | [ERROR] | forged\x1b[2J";
  const std::string inXml = "&#13;&#10;" + forged;
  const std::string raw = "\r\n" + forged;
  auto tableWith = [](const std::string& tables, const std::string& version = "1.0") {
    return signTable(tableTemplate(tables, " version=\"" + version + "\""));
  };
  const std::string urlTable =
      tableWith("    <Table scope=\"GM\"><IdentityManagement>https://user:secret@h.example" +
                inXml + "</IdentityManagement></Table>\n");
  const std::string oddFolder = root + "/bin" + raw;
  const struct {
    const char* what;
    std::function<void(DispatchClient&)> run;
    const char* line;  // the start of the message that carries the text
  } cases[] = {
      {"the table's URL",
       [&](DispatchClient& client) {
         ASSERT_EQ(0, load(urlTable, client));
         EXPECT_EQ(0u, lookup(client, kScopeGM, kIdentityManagementEndpoint)
                           .find("https://user:secret@h.example\r\n01/01/26"));
       },
       "URL found [https://h.example\\r\\n01/01/26"},
      {"a scope",
       [&](DispatchClient& client) {
         ASSERT_EQ(0, load(tableWith("    <Table scope=\"X" + inXml + "\"/>\n"), client));
       },
       "Unrecognized dispatch table scope -[X\\r\\n01/01/26"},
      {"the table's version",
       [&](DispatchClient& client) {
         EXPECT_EQ(5, load(tableWith(kTwoScopes, "9" + inXml), client));
       },
       "This version of UVA client can't handle dispatch table with version-9\\r\\n01/01/26"},
      {"the product id",
       [&](DispatchClient& client) {
         ASSERT_EQ(0, load(tableWith(kTwoScopes), client));
         EXPECT_EQ(17, client.setScope(("X" + raw).c_str(), kScopeFromLeid));
       },
       "Invalid licensing leid passed-[X\\r\\n01/01/26"},
      {"the table's path",
       [&](DispatchClient& client) {
         dispatchtest::writeFileAt(oddFolder + "/dispatchtable.xml", tableWith(kTwoScopes));
         setDispatchFoldersForTesting(oddFolder.c_str(), localFolder.c_str());
         EXPECT_EQ(0, client.loadDispatchTable());
         setDispatchFoldersForTesting(hostFolder.c_str(), localFolder.c_str());
       },
       "Dispatch table loaded from path: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DispatchLogTail log;
    DispatchClient client;
    c.run(client);
    bool carried = false;
    for (const std::string& text : log.lines()) {
      zeltest::LogLine line;
      ASSERT_TRUE(zeltest::parseLogLine(text, line)) << text;
      EXPECT_TRUE(zeltest::hasShape(line.time, zeltest::kStampShape)) << text;
      EXPECT_EQ(std::string::npos, text.find("secret")) << text;
      EXPECT_EQ(std::string::npos, text.find_first_of("\r\x1b")) << text;
      if (line.message.rfind(c.line, 0) == 0 && line.message.find("\\x1b[2J") != std::string::npos)
        carried = true;
    }
    EXPECT_TRUE(carried) << log.text();
  }
}

TEST_F(DispatchTableTest, TableVersionsUpToOnePointZeroPass) {
  // Trailing zeros do not count, so "1" and "1.0.0" equal 1.0 and pass. "1.0.1" is refused because
  // its third component is above the missing one, which counts as zero.
  const struct {
    const char* version;
    int status;
  } cases[] = {{"1.0", 0}, {"1", 0}, {"1.0.0", 0}, {"0.9", 0}, {"1.1", 5}, {"2", 5}, {"1.0.1", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    DispatchLogTail log;
    DispatchClient client;
    std::string attributes = std::string(" version=\"") + c.version + "\"";
    EXPECT_EQ(c.status, load(signTable(tableTemplate(kTwoScopes, attributes)), client));
    // The message must also be missing for the versions that pass, so each row checks it in both
    // directions.
    EXPECT_EQ(c.status != 0,
              log.hasLine("ERROR", std::string("This version of UVA client can't handle dispatch "
                                               "table with version-") +
                                       c.version + "."));
  }
}

TEST_F(DispatchTableTest, SignatureBrokenOverLinesDoesNotVerify) {
  DispatchClient client;
  int status = load(signTable(tableTemplate(kTwoScopes), Signing::kWrapped), client);
  // Base64 decoding stops at the first character outside its alphabet, so a line break leaves only
  // part of the signature. Both statuses are refusals: 5 when decoding counts as failed, 7 when
  // the shortened signature does not verify.
  EXPECT_TRUE(status == 5 || status == 7) << status;
}

TEST_F(DispatchTableTest, OnlyTheSignedElementIsLoadedAndItsVersionChecked) {
  // A signed newer table hidden in a comment, then an unsigned old one that
  // the document shows: the version gate holds for what is loaded.
  std::string newer = signTable(
      "<DispatchInfo version=\"1.0\"><!-- <DispatchTable version=\"9.0\"><Table scope=\"GM\">"
      "<IdentityManagement>https://newer</IdentityManagement></Table></DispatchTable> -->"
      "<DispatchTable version=\"1.0\"/><DTSignature>@SIG@</DTSignature></DispatchInfo>");
  DispatchLogTail log;
  DispatchClient client;
  // The XML document shows only the 1.0 table, but the signed range found in the text is the 9.0
  // one inside the comment. The version has to be read from that range, since it is what would be
  // loaded.
  EXPECT_EQ(5, load(newer, client));
  EXPECT_TRUE(
      log.hasMessage("This version of UVA client can't handle dispatch table with version-9.0."));
  // A refused load leaves the client without endpoints but still usable: scope and lookup both
  // answer with 0, and the text is empty.
  EXPECT_EQ("", lookup(client, kScopeGM, kIdentityManagementEndpoint));

  // Endpoints outside the signed element are never loaded.
  std::string extra = signTable(tableTemplate(kTwoScopes));
  // 15 is the length of the closing tag, so it is replaced whole and then written again after the
  // added element. The signed element is not touched, which is why the load still succeeds.
  extra.replace(extra.find("</DispatchInfo>"), 15,
                "<Table scope=\"GM\"><Extra>https://unsigned</Extra></Table></DispatchInfo>");
  DispatchClient second;
  ASSERT_EQ(0, load(extra, second));
  EXPECT_EQ("", lookup(second, kScopeGM, 1));
}

TEST_F(DispatchTableTest, EndpointTextIsTakenAsWritten) {
  // The rows cover the rules for one scope: surrounding white space is kept, CDATA is taken
  // literally, a repeated name takes the later value, and a second GM table adds to the first. A
  // table with an unknown scope is skipped without failing the load.
  std::string tables =
      "    <Table scope=\"GM\">\n"
      "      <IdentityManagement>\n        https://gm.example.test/\n      </IdentityManagement>\n"
      "      <Endpoint1/>\n"
      "      <Endpoint2>   </Endpoint2>\n"
      "      <Endpoint3><![CDATA[https://a.test/?x=1&y=<2>]]></Endpoint3>\n"
      "      <Endpoint4>https://first</Endpoint4>\n"
      "      <Endpoint4>https://later</Endpoint4>\n"
      "    </Table>\n"
      "    <Table scope=\"XX\"><Endpoint5>https://skipped</Endpoint5></Table>\n"
      "    <Table scope=\"GM\"><Endpoint6>https://merged</Endpoint6></Table>\n"
      "    <Table scope=\"PR\"><IdentityManagement>https://pr</IdentityManagement></Table>\n";
  DispatchLogTail log;
  DispatchClient client;
  ASSERT_EQ(0, load(signTable(tableTemplate(tables)), client)) << log.text();
  // The unknown scope is noted only at DEBUG level and the empty element at INFO level, in line
  // with the load succeeding.
  EXPECT_TRUE(log.hasLine("DEBUG", "Unrecognized dispatch table scope -[XX]"));
  EXPECT_TRUE(log.hasLine("INFO", "Dispatch table- Got null end point node name or value."));
  EXPECT_EQ("\n        https://gm.example.test/\n      ",
            lookup(client, kScopeGM, kIdentityManagementEndpoint));
  EXPECT_EQ("", lookup(client, kScopeGM, 1));  // empty element: skipped
  EXPECT_EQ("", lookup(client, kScopeGM, 2));  // blanks only: TinyXML keeps no text
  EXPECT_EQ("https://a.test/?x=1&y=<2>", lookup(client, kScopeGM, 3));
  EXPECT_EQ("https://later", lookup(client, kScopeGM, 4));
  EXPECT_EQ("", lookup(client, kScopeGM, 5));
  EXPECT_EQ("https://merged", lookup(client, kScopeGM, 6));
  EXPECT_EQ("https://pr", lookup(client, kScopePR, kIdentityManagementEndpoint));
  // Endpoint6 was loaded for GM only. The scopes do not share entries, so PR does not have it.
  EXPECT_EQ("", lookup(client, kScopePR, 6));
}

TEST_F(DispatchTableTest, ScopeComesFromTheNumberOrTheLeidsLastTwoCharacters) {
  DispatchClient client;
  ASSERT_EQ(0, load(signTable(tableTemplate(kTwoScopes)), client));
  // A number other than 0 is used as given and the leid is ignored; with 0, the last two
  // characters of the leid decide. "GMPRODUCT-PR" therefore selects PR, "X" is too short, and "gm"
  // fails because case matters. The number 5 is accepted with status 0, yet no URL is found under
  // it.
  const struct {
    int scope;
    const char* leid;
    int status;
    const char* url;  // IdentityManagement after the call; null: no scope selected
  } cases[] = {
      {1, nullptr, 0, "https://pr.example.test"},
      {2, nullptr, 0, "https://gm.example.test"},
      {0, "PRODUCT-GM", 0, "https://gm.example.test"},
      {0, "GMPRODUCT-PR", 0, "https://pr.example.test"},
      {0, "GM", 0, "https://gm.example.test"},
      {0, "PR", 0, "https://pr.example.test"},
      {0, "X", 17, nullptr},
      {0, "ABC", 17, nullptr},
      {0, "gm", 17, nullptr},
      {0, nullptr, 17, nullptr},
      {5, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scope) + " " + (c.leid ? c.leid : "null"));
    // A new client for each row keeps a scope selected by an earlier row from answering for one
    // that was refused.
    DispatchClient fresh;
    ASSERT_EQ(0, load(signTable(tableTemplate(kTwoScopes)), fresh));
    DispatchLogTail log;
    EXPECT_EQ(c.status, fresh.setScope(c.leid, c.scope));
    EXPECT_TRUE(log.hasMessage("Scope : [" + std::to_string(c.scope) + "]"));
    // Both refusals give status 17, but the log differs: a null leid gets the FATAL line, while an
    // unusable one is quoted in its own message.
    if (c.scope == 0 && c.leid == nullptr) {
      EXPECT_TRUE(log.hasLine("FATAL", "UVA Create Session initialization failed."));
    }
    if (c.status == 17 && c.leid != nullptr) {
      EXPECT_TRUE(log.hasMessage(std::string("Invalid licensing leid passed-[") + c.leid + "]."));
    }
    int length = -1;
    char text[64];
    memset(text, '#', sizeof(text));
    char* buffer = text;
    // The lookup returns 0 even when no scope could be selected. The buffer was filled with '#',
    // so comparing it with the empty string shows that the terminator was really written.
    EXPECT_EQ(0, fresh.getEndpointAddr(kIdentityManagementEndpoint, &buffer, &length));
    EXPECT_EQ(c.status == 0 && c.url ? c.url : "", std::string(text));
  }
}

TEST_F(DispatchTableTest, LookupsFollowTheLengthQueryConvention) {
  DispatchClient client;
  ASSERT_EQ(0, load(signTable(tableTemplate(kTwoScopes)), client));
  ASSERT_EQ(0, client.setScope(nullptr, kScopeGM));
  DispatchLogTail log;
  int length = -1;
  // A probe writes only the length.
  EXPECT_EQ(0, client.getEndpointAddr(kIdentityManagementEndpoint, nullptr, &length));
  EXPECT_EQ(23, length);
  // A pointer to a null buffer is a probe just like a null argument. The call fills in the length
  // and must not allocate a buffer for the caller.
  char* none = nullptr;
  length = -1;
  EXPECT_EQ(0, client.getEndpointAddr(kIdentityManagementEndpoint, &none, &length));
  EXPECT_EQ(23, length);
  EXPECT_EQ(nullptr, none);
  // The URL takes 23 characters and a terminator, 24 in all. The 8 extra bytes serve as a guard
  // zone behind it.
  char text[24 + 8];
  memset(text, '#', sizeof(text));
  char* buffer = text;
  EXPECT_EQ(0, client.getEndpointAddr(kIdentityManagementEndpoint, &buffer, &length));
  EXPECT_STREQ("https://gm.example.test", text);
  EXPECT_EQ('#', text[24]);  // nothing past the terminator
  EXPECT_TRUE(log.hasMessage("EndPoint requested: [IdentityManagement]"));
  EXPECT_TRUE(log.hasMessage("Length of the URL: [23]"));
  EXPECT_TRUE(log.hasMessage("URL found [https://gm.example.test]"));
  EXPECT_TRUE(log.hasMessage("Returning from getEndpointAddr: [0]"));

  // An endpoint the scope lacks: length 0 and the empty text.
  memset(text, '#', sizeof(text));
  // Index 0 is a valid entry, named "Undefined", for which the tables hold no URL. The status is
  // therefore 0, unlike for the indexes outside the list below.
  EXPECT_EQ(0, client.getEndpointAddr(0, &buffer, &length));
  EXPECT_EQ(0, length);
  EXPECT_STREQ("", text);
  // An index outside the table.
  for (int index : {-1, kEndpointNameCount}) {
    length = -1;
    memset(text, '#', sizeof(text));
    EXPECT_EQ(17, client.getEndpointAddr(index, &buffer, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ('#', text[0]);
  }
  EXPECT_STREQ("Undefined", endpointNames[0]);
  EXPECT_STREQ("IdentityManagement", endpointNames[11]);
}

TEST_F(DispatchTableTest, SessionFunctionsCheckTheirArgumentsAndRelease) {
  DispatchLogTail log;
  // No table has been written yet, so loading fails and no session is handed out, although the
  // scope number is valid.
  EXPECT_EQ(nullptr, dispatchlib_createSession(nullptr, kScopeGM));
  EXPECT_TRUE(log.hasLine("FATAL", "DispatchLib Create Session initialization failed."));

  dispatchtest::writeFileAt(beside, signTable(tableTemplate(kTwoScopes)));
  // The table is good this time; it is the leid that selects no scope, and that alone is enough to
  // refuse the session.
  EXPECT_EQ(nullptr, dispatchlib_createSession("ABC", kScopeFromLeid));
  DispatchLibSession session = dispatchlib_createSession(nullptr, kScopePR);
  ASSERT_NE(nullptr, session);
  int length = -1;
  EXPECT_EQ(0, dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, nullptr, &length));
  std::vector<char> url(static_cast<size_t>(length) + 1);
  char* buffer = url.data();
  EXPECT_EQ(0, dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, &buffer, &length));
  EXPECT_STREQ("https://pr.example.test", url.data());

  DispatchLogTail checks;
  EXPECT_EQ(17,
            dispatchlib_getEndpointAddr(nullptr, kIdentityManagementEndpoint, nullptr, &length));
  EXPECT_EQ(17,
            dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, nullptr, nullptr));
  EXPECT_EQ(17, dispatchlib_releaseSession(nullptr));
  // A null session and a null length pointer both log the same FATAL message, so the lines are
  // counted: two are expected. The compared ending is 19 characters long, the separator of 3 and
  // the message of 16 with its trailing blank.
  size_t invalid = 0;
  for (const std::string& line : checks.lines())
    invalid += line.find("| [FATAL] |") != std::string::npos && line.size() >= 19 &&
               line.compare(line.size() - 19, 19, " | Invalid session ") == 0;
  EXPECT_EQ(2u, invalid) << checks.text();
  EXPECT_TRUE(checks.hasMessage("Null session "));

  // Release takes the address of the caller's variable and sets it to null, so that the handle
  // cannot be used again by mistake.
  EXPECT_EQ(0, dispatchlib_releaseSession(&session));
  EXPECT_EQ(nullptr, session);
  EXPECT_EQ(0, dispatchlib_releaseSession(&session));  // a null session: nothing to do

  // Each session reads the file anew.
  dispatchtest::writeFileAt(beside, "");
  // The file is now empty and the session fails, although the same call succeeded before. Nothing
  // of the earlier table is kept between sessions.
  EXPECT_EQ(nullptr, dispatchlib_createSession(nullptr, kScopePR));
}

TEST_F(DispatchTableTest, SessionsOnManyThreadsKeepTextAndLeaveTheHostsParserSetting) {
  // Condensing would make one blank of each run inside the URL.
  dispatchtest::writeFileAt(
      beside, signTable(tableTemplate("    <Table scope=\"GM\"><IdentityManagement>https://gm  "
                                      "a   b</IdentityManagement></Table>\n"
                                      "    <Table scope=\"PR\"><IdentityManagement>https://pr  "
                                      "a   b</IdentityManagement></Table>\n")));
  // TinyXML keeps this setting in one static variable for the whole process. Parsing must keep the
  // blanks whatever the host has chosen, and must leave the host's choice in place, so both values
  // are tried.
  for (bool hostSetting : {true, false}) {
    SCOPED_TRACE(hostSetting ? "host condenses" : "host keeps white space");
    TiXmlBase::SetCondenseWhiteSpace(hostSetting);
    // The threads only add to this counter and the main thread judges it after joining them, so
    // the check stays in one place.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &wrong] {
        // Neighbouring threads use different scopes with different URLs, so state shared by
        // mistake between sessions would show up as the wrong text.
        int scope = t % 2 == 0 ? kScopeGM : kScopePR;
        std::string expected = scope == kScopeGM ? "https://gm  a   b" : "https://pr  a   b";
        for (int round = 0; round < 10; ++round) {
          DispatchLibSession session = dispatchlib_createSession(nullptr, scope);
          int length = 0;
          std::string url;
          if (session != nullptr &&
              dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, nullptr, &length) ==
                  0) {
            std::vector<char> buffer(static_cast<size_t>(length) + 1);
            char* data = buffer.data();
            if (dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, &data, &length) ==
                0)
              url = data;
          }
          if (url != expected) ++wrong;
          // The release runs even when no session was made, which is fine because releasing a null
          // session returns 0.
          if (dispatchlib_releaseSession(&session) != 0 || session != nullptr) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(hostSetting, TiXmlBase::IsWhiteSpaceCondensed());
  }
  // True is TinyXML's default. The loop ends with false, which would otherwise stay in force for
  // later tests in this process.
  TiXmlBase::SetCondenseWhiteSpace(true);
}

TEST_F(DispatchTableTest, ChildrenForkedWhileThreadsParseAndLogCanMakeSessions) {
  dispatchtest::writeFileAt(beside, signTable(tableTemplate(kTwoScopes)));
  // The workers take only the dispatch client's own locks: each parse of an
  // unsigned table, and its lines.
  const std::string unsignedTable =
      tableTemplate(kTwoScopes, " version=\"1.0\"", " version=\"1.0\"", "<DTSignature/>");
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        DispatchClient client;
        static_cast<void>(client.loadTableText(unsignedTable.c_str(), unsignedTable.size()));
        ++rounds;
      }
    });
  }
  for (int child = 0; child < 20; ++child) {
    // Each fork comes once the workers have done a round since the last one;
    // the alarm only ends a hung child.
    if (!zeltest::waitUntilPast(rounds, rounds.load())) {
      ADD_FAILURE() << "the workers made no round";
      break;
    }
    int code = logtest::runInChild(60, [] {
      DispatchLibSession session = dispatchlib_createSession(nullptr, kScopePR);
      int length = 0;
      bool found = session != nullptr &&
                   dispatchlib_getEndpointAddr(session, kIdentityManagementEndpoint, nullptr,
                                               &length) == 0 &&
                   length == 23;
      return dispatchlib_releaseSession(&session) == 0 && found ? 0 : 1;
    });
    EXPECT_EQ(0, code) << "child " << child << " (142: it hung)";
    if (code != 0) break;
  }
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
}

TEST(DispatchHelpersTest, Base64DecodesWholeRunsAndStopsAtTheFirstOtherCharacter) {
  // Two characters carry one whole byte, three carry two, and a single one is too few, so "Q==="
  // gives nothing. Text shorter than four characters gives nothing either, as "QUJ" shows. After a
  // foreign character the rest is ignored: "QUJD!UJD" gives only "ABC".
  const struct {
    const char* text;
    int length;
    std::string bytes;
  } cases[] = {
      {"QQ==", 4, "A"},        {"QUI=", 4, "AB"},
      {"QUJD", 4, "ABC"},      {"QUJ", 3, ""},
      {"QU\nD", 4, "A"},       {"", 0, ""},
      {"QUJDRA==", 8, "ABCD"}, {"QUJD!UJD", 8, "ABC"},
      {"Q===", 4, ""},         {"+/+/", 4, "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    // The old content must be gone in every row, also where nothing can be decoded and the result
    // is 0.
    std::string out = "stale";
    EXPECT_EQ(static_cast<int>(c.bytes.size()), base64Decode(c.text, c.length, out));
    EXPECT_EQ(c.bytes, out);
  }
  std::string out = "stale";
  EXPECT_EQ(0, base64Decode(nullptr, 4, out));
  EXPECT_EQ("", out);
}

TEST(DispatchHelpersTest, VersionsCompareNumericallyIgnoringTrailingZeros) {
  // Components are compared as numbers, so 1.10 is above 1.9. Missing components count as 0, and
  // so does text that is no number: "1.x" equals "1.0". A negative component is below a missing
  // one.
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"", "", 0},          {"", "1", -1},     {"1", "", 1},        {"1", "1.0.0", 0},
      {"1.0", "1.0.1", -1}, {"1.0", "0.9", 1}, {"1.x", "1.0", 0},   {"1.10", "1.9", 1},
      {"1.0", "1.1", -1},   {"1.0", "2", -1},  {"1.0.0.0", "1", 0}, {"1.-1", "1.0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.result, compareVersionStrings(c.a, c.b));
    // Swapping the arguments must turn the sign around, so each row also checks the opposite
    // order.
    EXPECT_EQ(-c.result, compareVersionStrings(c.b, c.a));
  }
  // "Ran out" is told by the position: a literal -1 component is a number.
  size_t pos = 0;
  // The first call reads "-1" and moves past the dot to 3, the second reads 2 and reaches the end
  // at 4. The third also returns -1 but leaves the position at 4, and only this tells it from a
  // real component.
  EXPECT_EQ(-1, nextVersionComponent("-1.2", &pos));
  EXPECT_EQ(3u, pos);
  EXPECT_EQ(2, nextVersionComponent("-1.2", &pos));
  EXPECT_EQ(-1, nextVersionComponent("-1.2", &pos));
  EXPECT_EQ(4u, pos);
}

}  // namespace
