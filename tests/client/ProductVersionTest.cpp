// Sessions for a product version: the scope taken from the product id, the
// identity service's address taken from a signed table beside the host, and
// the built-in address of the scope whenever the table gives none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/logging/Logger.h"
#include "client/ZELLibImpl.h"
#include "client/net/HTTPConnector.h"
#include "client/session/ZELLibData.h"
#include "dispatch/DispatchFolders.h"
#include "support/IdentityStandIn.h"
#include "support/LogReader.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "tests/dispatch/DispatchTestSupport.h"

using zel::dispatch::setDispatchFoldersForTesting;
using zel::net::HTTPHeaderMap;
using zel::session::ZELProxyCredentials;

namespace {

using dispatchtest::DispatchLogTail;

const std::string kProductionURL = std::string("https://") + ZEL_PRODUCTION_HOST;
const std::string kPreProductionURL = std::string("https://") + ZEL_PREPRODUCTION_HOST;

// The table of the tests: the GM address has no scheme, to show that nothing
// is put in front of a table's address.
const char kTable[] =
    "<DispatchInfo version=\"1.0\">\n"
    "  <DispatchTable version=\"1.0\">\n"
    "    <Table scope=\"GM\">\n"
    "      <IdentityManagement>gm.table.example.test:8443</IdentityManagement>\n"
    "    </Table>\n"
    "    <Table scope=\"PR\">\n"
    "      <IdentityManagement>\n"
    "        https://pr.table.example.test/base\n"
    "      </IdentityManagement>\n"
    "    </Table>\n"
    "  </DispatchTable>\n"
    "  <DTSignature>@SIG@</DTSignature>\n"
    "</DispatchInfo>\n";

// Lines of this process's front-end log that contain text.
int frontEndLines(const std::string& text) {
  // The count covers whatever the file already holds, lines of earlier tests included, so callers
  // compare it with a count taken before the call or ask for at least one line.
  return zeltest::countLinesContaining(Logger::getInstance()->logFilePath(), text);
}

// Keeps one session at a time in ref and points the dispatch folders at a scratch tree, so that
// the tests decide which table is found. The folder setting outlives a test unless TearDown resets
// it.
class ProductVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = dispatchtest::scratchFolder("product");
    hostFolder = root + "/bin";
    zeltest::runCommand("mkdir -p " + zeltest::shellQuote(hostFolder));
    setDispatchFoldersForTesting(hostFolder.c_str(), (root + "/share").c_str());
  }
  void TearDown() override {
    // A null handle makes releaseRef return 1, so a test that ended without a session must skip
    // the release.
    if (ref != nullptr) {
      EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
    }
    setDispatchFoldersForTesting(nullptr, nullptr);
  }

  // Creates the session; its base URL, or "null" when none was made.
  std::string create(const char* leid, void* context = nullptr) {
    // A successful release sets ref back to null, so a loop can call create again without losing
    // the earlier session.
    if (ref != nullptr) {
      EXPECT_EQ(ZELLibImpl().releaseRef(&ref), 0);
    }
    ref = ZELLibImpl().createRefForProductVersion(context, leid);
    return ref == nullptr ? "null" : ref->getServerURL();
  }

  void placeTable(const std::string& text) {
    // The text is written as given, so a table has to be edited before it is signed; a change
    // after signing makes it count as tampered.
    dispatchtest::writeFileAt(hostFolder + "/dispatchtable.xml", text);
  }

  // signTable uses the development key. When the build verifies with another key, even a
  // well-formed table is refused, so tests that need an accepted table ask this first; the
  // fallback tests hold in either build.
  static bool tableKeyIsDevelopment() { return ZEL_DISPATCH_KEY_IS_DEVELOPMENT != 0; }

  std::string hostFolder;  // stands for the host executable's folder
  ZELRef ref = nullptr;    // the session under test
};

TEST_F(ProductVersionTest, MissingProductIdMakesNoSessionAndAsksNoTable) {
  // The cast gives both list elements the type const char*; a bare nullptr beside "" would leave
  // the loop's list without a single deduced type.
  for (const char* leid : {static_cast<const char*>(nullptr), ""}) {
    DispatchLogTail dispatchLog;
    int before = frontEndLines("invalid LEID in the ZEL_createRefForProductVersion call");
    EXPECT_EQ("null", create(leid));
    EXPECT_EQ(before + 1, frontEndLines("invalid LEID in the ZEL_createRefForProductVersion call"));
    EXPECT_TRUE(dispatchLog.lines().empty()) << dispatchLog.text();
  }
}

TEST_F(ProductVersionTest, WithoutATableEachScopeTakesItsBuiltInAddress) {
  // The scope is PR when the id contains the upper-case letters PR side by side: XPRY matches in
  // its middle, while pr differs in case and P-R is split, so both take GM. The url members are
  // references to the two constants above, which outlive the table.
  const struct {
    const char* leid;
    const char* scope;
    const std::string& url;
  } cases[] = {
      {"XPRY", "PR", kPreProductionURL}, {"PR", "PR", kPreProductionURL},
      {"pr", "GM", kProductionURL},      {"GM", "GM", kProductionURL},
      {"P-R", "GM", kProductionURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leid);
    int scopeLines = frontEndLines(std::string("This product version is for ") + c.scope);
    int fallbackLines = frontEndLines("received empty url from dispatchlib taking fallback urls");
    int context = 0;
    EXPECT_EQ(c.url, create(c.leid, &context));
    EXPECT_EQ(&context, ref->getClientContext());
    EXPECT_EQ(scopeLines + 1, frontEndLines(std::string("This product version is for ") + c.scope));
    EXPECT_EQ(fallbackLines + 1,
              frontEndLines("received empty url from dispatchlib taking fallback urls"));
    // Three GM rows log the same address, so an exact count would depend on the row; a lower bound
    // holds for all of them.
    EXPECT_LE(1, frontEndLines("Fallback URL taken for ZELLib:" + c.url));
    EXPECT_LE(1, frontEndLines(std::string("Created ZELLib instance with LEID:") + c.leid +
                               " and endpoint:" + c.url));
  }
}

TEST_F(ProductVersionTest, ASignedTableGivesTheScopesAddressAsWritten) {
  if (!tableKeyIsDevelopment()) GTEST_SKIP() << "the build verifies tables with another key";
  placeTable(dispatchtest::signTable(kTable));
  // The PR address stands between line breaks in the table; those go.
  EXPECT_EQ("https://pr.table.example.test/base", create("EDITION-PR-1"));
  EXPECT_LE(1, frontEndLines("URL retreived from dispatchlib"));
  // "PR" anywhere picks pre-production, so this GM product id avoids the pair.
  EXPECT_EQ("gm.table.example.test:8443", create("GM-EDITION-7"));
  EXPECT_LE(1, frontEndLines("URL retreived from dispatchlib gm.table.example.test:8443"));
  EXPECT_LE(1, frontEndLines("Created ZELLib instance with LEID:GM-EDITION-7 and endpoint:"
                             "gm.table.example.test:8443"));
}

TEST_F(ProductVersionTest, ARequestOnTheSessionsAddressReachesTheServiceThere) {
  if (!tableKeyIsDevelopment()) GTEST_SKIP() << "the build verifies tables with another key";
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  zeltest::trustOnlyTestCa();
  zeltest::IdentityStandIn standIn;
  standIn.script({{200, "{}"}});
  // Written as a signer pretty-prints it: the address on a line of its own.
  std::string table = kTable;
  // 34 is the length of the address being replaced: 8 for the scheme, 21 for the host and 5 for
  // /base. The change comes before signTable, so the signature covers the new address.
  table.replace(table.find("https://pr.table.example.test/base"), 34, standIn.baseURL() + "/idm");
  placeTable(dispatchtest::signTable(table));
  ASSERT_EQ(standIn.baseURL() + "/idm", create("EDITION-PR-2"));

  HTTPConnector connector;
  HTTPHeaderMap fields;
  std::string body;
  EXPECT_EQ(CONNECTOR_OK,
            connector.SendHTTPRequest(ref->getServerURL(), "/zel/token/v1", "POST", &fields,
                                      "grant_type=probe", nullptr, &body, 30));
  ASSERT_TRUE(standIn.waitForRequests(1));
  // A find result of 0 means the request opens with this line: the table's /idm comes first, then
  // the path given to the connector, so the base path was neither dropped nor replaced.
  EXPECT_EQ(0u, standIn.requests()[0].find("POST /idm/zel/token/v1 HTTP/1.1\r\n"))
      << standIn.requests()[0];
}

TEST_F(ProductVersionTest, ATableThatGivesNoAddressFallsBack) {
  std::string tampered = dispatchtest::signTable(kTable);
  // gm becomes GM, the same length and still well-formed XML, so the signature alone can give the
  // change away.
  tampered.replace(tampered.find("gm.table"), 2, "GM");
  // The PR entry has an address element holding two spaces, with another element beside it, and
  // the GM entry has a real address. A PR session must take neither the neighbour's text nor the
  // other scope's address.
  std::string noPRAddress = dispatchtest::signTable(
      "<DispatchInfo version=\"1.0\"><DispatchTable version=\"1.0\"><Table scope=\"PR\">"
      "<Other>https://other</Other><IdentityManagement>  </IdentityManagement></Table>"
      "<Table scope=\"GM\"><IdentityManagement>https://gm</IdentityManagement></Table>"
      "</DispatchTable><DTSignature>@SIG@</DTSignature></DispatchInfo>");
  std::string unsigned_ = kTable;
  // Removes the five-character marker, which leaves an empty signature element rather than none.
  // The name ends in an underscore because unsigned is a keyword.
  unsigned_.replace(unsigned_.find("@SIG@"), 5, "");
  const struct {
    const char* what;
    std::string table;
    const char* leid;
    const std::string& url;
    const char* dispatchLine;  // what the dispatch log says, when anything
  } cases[] = {
      {"tampered", tampered, "GM", kProductionURL,
       "Failed to verify dispatch table file signature."},
      {"unsigned", unsigned_, "PR", kPreProductionURL, "Got empty dispatch table signature."},
      {"signed by another key",
       dispatchtest::signTable(kTable, dispatchtest::Signing::kBareDigest,
                               dispatchtest::otherPrivateKey()),
       "PR", kPreProductionURL, "Failed to verify dispatch table file signature."},
      {"no PR address", noPRAddress, "PR", kPreProductionURL, nullptr},
      {"a signed table in a file of 2 MB",
       dispatchtest::signTable(kTable) + std::string(size_t{2} << 20, ' '), "GM", kProductionURL,
       "bytes is over the limit of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    placeTable(c.table);
    DispatchLogTail dispatchLog;
    EXPECT_EQ(c.url, create(c.leid));
    if (c.dispatchLine != nullptr) {
      EXPECT_NE(std::string::npos, dispatchLog.text().find(c.dispatchLine)) << dispatchLog.text();
    }
  }
}

TEST_F(ProductVersionTest, SavedProxyCredentialsComeIntoTheSession) {
  // Saved before create, because a session reads the stored credentials when it is made. No table
  // is placed, hence the built-in address on the next line.
  ASSERT_EQ(0, ZELLibImpl().setProxyCredentials("proxy-user", "proxy-secret"));
  ASSERT_EQ(kProductionURL, create("GM"));
  ZELProxyCredentials proxy = ref->getProxyCredentials();
  EXPECT_EQ("proxy-user", proxy.proxyUserName);
  EXPECT_EQ("proxy-secret", proxy.proxyPassword);
}

}  // namespace
