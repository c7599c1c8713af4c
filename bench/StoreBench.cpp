// A get and a set through a fresh store handle (open, derive keys, one
// operation, close) against raw baselines on the same file: for the get
// sqlite3 open, one prepared select, close and an AES-256-CBC decryption of
// the same value; for the set open, one write transaction, close. Prints the
// ratios (targets: get at most 3x, set at most 2x).
#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <sqlite3.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "store/HexCodec.h"
#include "store/VksLib.h"
#include "tests/support/LogLocks.h"

namespace {

const char kDomain[] = "ZELLib";
const char kSubDomain[] = "SignInUsers";
const char kKey[] = "0cc175b9c0f1b6a831c399e269772661";
const std::string kValue = std::string(480, 'p') + "<DeviceToken>abc</DeviceToken>";

std::string storePath;  // the store file of the run
std::string storeKey;   // the key the handle writes with
std::string ivBytes;    // the store's IV

// Runs a prepared statement with three or four bound texts; the first
// column of the first row goes to out when given.
bool runStatement(sqlite3* db, const char* sql, std::initializer_list<const std::string*> params,
                  std::string* out) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  int index = 1;
  for (const std::string* param : params) {
    sqlite3_bind_text(statement, index++, param->data(), static_cast<int>(param->size()),
                      SQLITE_STATIC);
  }
  int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW && out != nullptr) {
    out->assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

void BM_GetThroughFreshHandle(benchmark::State& state) {
  std::string buffer(kValue.size() + 1, '\0');
  for (auto _ : state) {
    VksLibRef* ref = vks_createLibRef(storePath.c_str());
    char* into = &buffer[0];
    size_t size = buffer.size();
    if (ref == nullptr ||
        vks_getValueForKey(ref, kDomain, kSubDomain, kKey, &into, &size, true) != 0) {
      state.SkipWithError("get failed");
    }
    vks_freeLibRef(&ref);
  }
}

void BM_GetRaw(benchmark::State& state) {
  const std::string domain = kDomain, subDomain = kSubDomain, key = kKey;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string hex;
    runStatement(db, "SELECT value FROM vks_data WHERE domain = ? AND subDomain = ? AND key = ?",
                 {&domain, &subDomain, &key}, &hex);
    sqlite3_close(db);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryptor;
    decryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(storeKey.data()),
                           storeKey.size(), reinterpret_cast<const CryptoPP::byte*>(ivBytes.data()),
                           ivBytes.size());
    std::string plain;
    CryptoPP::StringSource source(
        hexToBytes(hex), true,
        new CryptoPP::StreamTransformationFilter(decryptor, new CryptoPP::StringSink(plain)));
    if (plain != kValue) state.SkipWithError("raw get read another value");
  }
}

void BM_SetThroughFreshHandle(benchmark::State& state) {
  for (auto _ : state) {
    VksLibRef* ref = vks_createLibRef(storePath.c_str());
    if (ref == nullptr || vks_setValueForKey(ref, kDomain, kSubDomain, kKey, kValue.c_str()) != 0) {
      state.SkipWithError("set failed");
    }
    vks_freeLibRef(&ref);
  }
}

void BM_SetRaw(benchmark::State& state) {
  const std::string domain = kDomain, subDomain = kSubDomain, key = "raw";
  const std::string value(2 * (kValue.size() / 16 + 1) * 16, 'A');  // the stored text's length
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    runStatement(
        db, "INSERT OR REPLACE INTO vks_data (domain, subDomain, key, value) VALUES (?, ?, ?, ?)",
        {&domain, &subDomain, &key, &value}, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_GetThroughFreshHandle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetThroughFreshHandle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetRaw)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.aggregate_name == "median") {
        times[name] = run.GetAdjustedRealTime();
        medians[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians[name]) {
        times[name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;  // benchmark name -> real time per iteration
  std::map<std::string, bool> medians;  // benchmark name -> times holds the median of repetitions
};

}  // namespace

int main(int argc, char** argv) {
  // The handle logs and finds its folders below HOME: keep both in a scratch folder.
  char folder[] = "/tmp/zel-store-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("HOME", folder, 1);
  unsetenv("XDG_DATA_HOME");
  storePath = std::string(folder) + "/Vexil/ZUMI/vks.db";
  VksLibRef* ref = vks_createLibRef(storePath.c_str());
  if (ref == nullptr || vks_setValueForKey(ref, kDomain, kSubDomain, kKey, kValue.c_str()) != 0)
    return 2;
  storeKey = ref->key1;
  vks_freeLibRef(&ref);
  ivBytes = std::string(16, ZEL_STORE_IV_CHAR);

  // Repetitions and their medians unless the command line asks otherwise:
  // the file system's timings vary from run to run.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {&repetitions[0], &aggregatesOnly[0]});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* raw) {
    return reporter.times[raw] > 0 ? reporter.times[ours] / reporter.times[raw] : 0.0;
  };
  std::printf("get through a fresh handle / raw: %.2fx (target at most 3x)\n",
              ratio("BM_GetThroughFreshHandle", "BM_GetRaw"));
  std::printf("set through a fresh handle / raw: %.2fx (target at most 2x)\n",
              ratio("BM_SetThroughFreshHandle", "BM_SetRaw"));
  // The log locks are keyed by the scratch folder and the log file: remove
  // them with the folder.
  zeltest::removeLogLockSet(Logger::getInstance()->logFilePath(), zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(folder, kProcessSemaphoreProjectId);
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
