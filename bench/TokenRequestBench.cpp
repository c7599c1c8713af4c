// ZEL_fetchAccessToken from the call to its callback (the refresh-token
// grant of a signed-in user: the host's store lookup, the worker thread, one
// TLS POST, the reply parsed, profile, default user and device id stored)
// against a baseline of the same grant as a plain libcurl POST on a new
// connection to the same stand-in plus one SQLite write transaction of the
// stored profile's size. Prints the median ratio (target at most 2x).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "bench/BenchRounds.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/session/ZELLibData.h"
#include "support/IdentityStandIn.h"
#include "support/LogLocks.h"
#include "support/TestCertificates.h"

namespace zeltest {
// Returns a reference, so main can assign its temporary folder straight through the call.
std::string& mutableTestHome();
}

namespace {

const char kReply[] =
    R"({"userId":"U-BENCH","access_token":"AT-bench","refresh_token":"RT-bench","name":"Ann Lee",)"
    R"("first_name":"Ann","last_name":"Lee","email":"ann@example.test","countryCode":"DE",)"
    R"("serviceAccounts":[{"ident":"sa-1","serviceCode":"X","serviceStatus":"A","serviceLevel":"1"}]})";
// Carries the same client, refresh token and scope as the library's call. CURLOPT_POSTFIELDS keeps
// only the pointer, so the text has to outlive the transfer; static storage ensures that.
const char kGrant[] =
    "grant_type=refresh_token&redirect_uri=oak-app1://path&client_id=client-1"
    "&client_secret=secret-1&refresh_token=RT-bench&scope=openid";

// The one callback in flight; the benchmark waits for it.
struct Completion {
  // Guards calls and status, which the callback writes and the benchmark reads.
  std::mutex mutex;
  std::condition_variable done;
  // A running count, not a flag: a waiter compares it with the value it saw earlier, so nothing
  // has to be reset between iterations.
  int calls = 0;   // callbacks so far
  int status = 0;  // status of the last one
};

// The cast relies on the client context being the Completion that main hands to createRefEx.
void onCallback(int inStatus, const char*, void* inContext) {
  Completion* completion = static_cast<Completion*>(inContext);
  std::lock_guard<std::mutex> lock(completion->mutex);
  ++completion->calls;
  completion->status = inStatus;
  completion->done.notify_all();
}

// Benchmark functions receive only a State, so main passes them the session, address and sizes
// through these variables and fills them in before the rounds run.
Completion completion;
ZELRef session = nullptr;
std::string baseURL;       // the stand-in's address
std::string rawStorePath;  // the baseline's SQLite file
size_t profileSize = 0;    // bytes of the stored profile record, hex-encrypted

void BM_FetchAccessToken(benchmark::State& state) {
  for (auto _ : state) {
    int before = 0;
    {
      // Read before the call starts, because the callback may arrive before fetchAccessToken
      // returns. With calls at 4, before is 4; an early callback makes it 5 and the wait below
      // ends at once.
      std::lock_guard<std::mutex> lock(completion.mutex);
      before = completion.calls;
    }
    // A nonzero result means the grant did not start, so the loop is left instead of waiting for a
    // callback.
    if (ZELLibImpl().fetchAccessToken(session, "client-1", "secret-1", "U-BENCH", nullptr, "openid",
                                      onCallback) != 0) {
      state.SkipWithError("not started");
      break;
    }
    std::unique_lock<std::mutex> lock(completion.mutex);
    // The predicate covers both a spurious wakeup and a notification sent before the wait began.
    completion.done.wait(lock, [&] { return completion.calls > before; });
    if (completion.status != 0) state.SkipWithError("the grant failed");
  }
}

// libcurl may deliver the body in several pieces, hence the append. Returning any count other than
// the bytes received would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The easy handle and the database are opened and closed inside the loop, so each iteration pays
// for a fresh TLS connection and a fresh database open.
void BM_PlainCurlPostAndWrite(benchmark::State& state) {
  const std::string value(profileSize, 'A');
  // Has 32 characters, the length of an MD5 digest in hex.
  const std::string key = "0cc175b9c0f1b6a831c399e269772661";
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(easy, CURLOPT_URL, (baseURL + "/zel/token/v1").c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kGrant);
    curl_easy_setopt(easy, CURLOPT_CAINFO, zeltest::testCaFile().c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK || body != kReply) state.SkipWithError("the plain POST failed");
    sqlite3* db = nullptr;
    // The first iteration creates the file and table; later ones replace the same row, so the
    // table stays at one row.
    sqlite3_open_v2(rawStorePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, v TEXT)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t (k, v) VALUES (?, ?)", -1, &statement,
                       nullptr);
    // SQLITE_STATIC makes SQLite use the buffers without copying; key and value outlive the
    // statement.
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(statement);
    // Finalized before the close, since sqlite3_close refuses a connection that still has open
    // statements.
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/zel-token-bench-XXXXXX";
  // mkdtemp writes the final name into the array, which is why folder is not a const pointer. Exit
  // code 2 stands for a failed setup, 1 for a failed run.
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("HOME", folder, 1);
  unsetenv("XDG_DATA_HOME");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  zeltest::mutableTestHome() = folder;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int result = 1;
  {
    zeltest::trustOnlyTestCa();
    zeltest::IdentityStandIn standIn;
    standIn.script({}, {200, kReply});
    baseURL = standIn.baseURL();
    rawStorePath = std::string(folder) + "/raw.db";
    session = ZELLibImpl().createRefEx(&completion,
                                       ("127.0.0.1:" + std::to_string(standIn.port())).c_str());
    // A signed-in user whose refresh token the session holds.
    UserProfile profile;
    profile.userId = "U-BENCH";
    profile.device_token = "DT-bench";
    profile.name = "Ann Lee";
    if (session == nullptr || storeUserDataInLocalStore("client-1", profile) != 0 ||
        storeDeviceIdInLocalStore("device-1") != 0)
      return 2;
    session->setTokens({"client-1", "RT-bench", "DT-bench", "U-BENCH", "openid"});
    std::string stored;
    if (!fetchUserProfileDataFromLocalStore("U-BENCH", stored)) return 2;
    // A stored text of 300 bytes gives 2 * (300 + 200) = 1000 characters for the baseline's value.
    profileSize = 2 * (stored.size() + 200);  // hex of the encrypted record, with its accounts

    zelbench::BenchRounds rounds;
    rounds.add("BM_FetchAccessToken", BM_FetchAccessToken, benchmark::kMillisecond);
    rounds.add("BM_PlainCurlPostAndWrite", BM_PlainCurlPostAndWrite, benchmark::kMillisecond);
    bool ran = rounds.run(&argc, argv);
    rounds.printRatio("ZEL_fetchAccessToken to its callback / plain POST and write",
                      "BM_FetchAccessToken", "BM_PlainCurlPostAndWrite", "target at most 2x");
    // Released on its own line, so a failed run cannot short-circuit the release.
    const bool released = ZELLibImpl().releaseRef(&session) == 0;
    result = ran && released ? 0 : 1;
  }
  zeltest::removeLogLockSet(Logger::getInstance()->logFilePath(), zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(folder, kProcessSemaphoreProjectId);
  // With an error_code, a folder that cannot be deleted neither throws nor changes the exit code.
  std::error_code removeError;
  std::filesystem::remove_all(folder, removeError);
  curl_global_cleanup();
  return result;
}
