// The fork registry as the library fills it: after one call of each kind (a
// session for a product version, which reads a signed table and writes the
// dispatch log, and a profile store), every rank holds its lock, so none of
// the library's process-wide locks is missing from the fork handlers.
#include <gtest/gtest.h>

#include <string>

#include "base/os/ForkLocks.h"
#include "client/ZELLibImpl.h"
#include "client/records/ProfileDocuments.h"
#include "client/session/ZELLibData.h"
#include "dispatch/DispatchFolders.h"
#include "support/TestEnvironment.h"
#include "tests/dispatch/DispatchTestSupport.h"

namespace {

using zel::os::LockRank;

const char kTable[] =
    "<DispatchInfo version=\"1.0\"><DispatchTable version=\"1.0\"><Table scope=\"GM\">"
    "<IdentityManagement>https://gm.table.example.test</IdentityManagement></Table>"
    "</DispatchTable><DTSignature>@SIG@</DTSignature></DispatchInfo>";

TEST(ForkRanks, AfterOneCallOfEachKindEveryRankHoldsItsLock) {
  const std::string root = dispatchtest::scratchFolder("ranks");
  const std::string hostFolder = root + "/bin";
  zeltest::runCommand("mkdir -p " + zeltest::shellQuote(hostFolder));
  zel::dispatch::setDispatchFoldersForTesting(hostFolder.c_str(), (root + "/share").c_str());
  dispatchtest::writeFileAt(hostFolder + "/dispatchtable.xml", dispatchtest::signTable(kTable));
  ZELLibImpl impl;
  ZELRef ref = impl.createRefForProductVersion(nullptr, "GM");
  ASSERT_NE(ref, nullptr);
  UserProfile profile;
  profile.userId = "guid-ranks";
  profile.device_token = "device-ranks";
  EXPECT_EQ(0, storeUserDataInLocalStore("client-ranks", profile));
  EXPECT_EQ(0, impl.releaseRef(&ref));
  zel::dispatch::setDispatchFoldersForTesting(nullptr, nullptr);

  for (int rank = 0; rank < static_cast<int>(LockRank::kCount); ++rank)
    EXPECT_TRUE(zel::os::rankHoldsLock(static_cast<LockRank>(rank))) << "rank " << rank;
}

}  // namespace
