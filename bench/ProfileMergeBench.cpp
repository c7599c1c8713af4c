// The profile store of a user with 2,500, 5,000 and 10,000 service
// accounts: the second store (read, merge every account into the stored
// document, write) against the first store of the same reply (no stored
// document yet) in the same run. Prints the ratio per size; a merge linear
// in its accounts keeps the ratio flat while both times grow with the size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "bench/BenchRounds.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/records/ZELLib_VKSWrapper.h"
#include "support/LogLocks.h"

using zel::records::kClientDomain;
using zel::records::kSignInUsersSubDomain;
using zel::records::makeUserKey;

namespace {

const char kClient[] = "client-1";
const int kSizes[] = {2500, 5000, 10000};

// A reply's profile with inAccounts service accounts.
UserProfile profileWith(const std::string& inUserId, int inAccounts) {
  UserProfile profile;
  profile.userId = inUserId;
  profile.device_token = "DT-bench";
  profile.name = "Ann Lee";
  profile.email = "ann@example.test";
  for (int i = 0; i < inAccounts; ++i)
    profile.serviceAccounts.push_back(
        {"sa-" + std::to_string(i), "SC-" + std::to_string(i % 7), "ACTIVE", "1"});
  return profile;
}

bool removeProfile(const std::string& inUserId) {
  ZELLib_VKSWrapper store;
  std::string key;
  return store.VKSCreateLibRef() && makeUserKey(inUserId, key) &&
         store.VKSDeleteRecordForFields(kClientDomain, kSignInUsersSubDomain, key);
}

// The first store: the user has no stored document before each one.
void firstStore(benchmark::State& state, const UserProfile& inProfile) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!removeProfile(inProfile.userId)) state.SkipWithError("remove failed");
    state.ResumeTiming();
    if (storeUserDataInLocalStore(kClient, inProfile) != 0) state.SkipWithError("store failed");
  }
}

// A later store: every account of the reply is found and updated in place.
void secondStore(benchmark::State& state, const UserProfile& inProfile) {
  for (auto _ : state) {
    if (storeUserDataInLocalStore(kClient, inProfile) != 0) state.SkipWithError("store failed");
  }
}

std::string nameOf(const char* inKind, int inAccounts) {
  return std::string(inKind) + "/" + std::to_string(inAccounts);
}

}  // namespace

int main(int argc, char** argv) {
  // The store and the log live in a scratch folder of their own.
  char folder[] = "/tmp/zel-merge-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("HOME", folder, 1);
  unsetenv("XDG_DATA_HOME");

  zelbench::BenchRounds rounds;
  for (int size : kSizes) {
    const UserProfile first = profileWith("U-FIRST-" + std::to_string(size), size);
    const UserProfile second = profileWith("U-SECOND-" + std::to_string(size), size);
    if (storeUserDataInLocalStore(kClient, second) != 0) return 2;
    rounds.add(
        nameOf("BM_FirstStore", size),
        [first](benchmark::State& state) { firstStore(state, first); }, benchmark::kMillisecond);
    rounds.add(
        nameOf("BM_SecondStore", size),
        [second](benchmark::State& state) { secondStore(state, second); }, benchmark::kMillisecond);
  }
  bool ran = rounds.run(&argc, argv);
  for (int size : kSizes) {
    const std::string label = "second store / first store, " + std::to_string(size) + " accounts";
    rounds.printRatio(label.c_str(), nameOf("BM_SecondStore", size), nameOf("BM_FirstStore", size),
                      "linear: the same ratio at every size");
  }

  zeltest::removeLogLockSet(Logger::getInstance()->logFilePath(), zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(folder, kProcessSemaphoreProjectId);
  std::error_code removeError;
  std::filesystem::remove_all(folder, removeError);
  return ran && !removeError ? 0 : 1;
}
