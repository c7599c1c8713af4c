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
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "bench/BenchRounds.h"
#include "store/HexCodec.h"
#include "store/VksLib.h"
#include "support/LogLocks.h"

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
    if (vks_freeLibRef(&ref) != 0) state.SkipWithError("free failed");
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
        zel::store::hexToBytes(hex), true,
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
    if (vks_freeLibRef(&ref) != 0) state.SkipWithError("free failed");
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
  if (vks_freeLibRef(&ref) != 0) return 2;
  ivBytes = std::string(16, ZEL_STORE_IV_CHAR);

  // Get and set with their baselines alternate: the file system's timings
  // vary from run to run and hit all four alike.
  zelbench::BenchRounds rounds;
  rounds.add("BM_GetThroughFreshHandle", BM_GetThroughFreshHandle, benchmark::kMicrosecond);
  rounds.add("BM_GetRaw", BM_GetRaw, benchmark::kMicrosecond);
  rounds.add("BM_SetThroughFreshHandle", BM_SetThroughFreshHandle, benchmark::kMicrosecond);
  rounds.add("BM_SetRaw", BM_SetRaw, benchmark::kMicrosecond);
  bool ran = rounds.run(&argc, argv);
  rounds.printRatio("get through a fresh handle / raw", "BM_GetThroughFreshHandle", "BM_GetRaw",
                    "target at most 3x");
  rounds.printRatio("set through a fresh handle / raw", "BM_SetThroughFreshHandle", "BM_SetRaw",
                    "target at most 2x");
  // The log locks are keyed by the scratch folder and the log file: remove
  // them with the folder.
  zeltest::removeLogLockSet(Logger::getInstance()->logFilePath(), zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(folder, kProcessSemaphoreProjectId);
  std::error_code removeError;
  std::filesystem::remove_all(folder, removeError);
  return ran && !removeError ? 0 : 1;
}
