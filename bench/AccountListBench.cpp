// ZEL_fetchAccounts (through the face, as the export calls it, the list
// handed back with releaseData) for 1, 100 and 1,000 signed-in users against
// a raw baseline on the same store file: one sqlite3 select of the profile
// records, an AES-256-CBC decryption and a libxml2 parse of each. Prints the
// ratio per size (target at most 2x, the same at every size).
#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <libxml/parser.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/logging/LogTarget.h"
#include "base/logging/Logger.h"
#include "base/logging/ProcessSemaphore.h"
#include "bench/BenchRounds.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "store/HexCodec.h"
#include "store/VksLib.h"
#include "support/LogLocks.h"

using zel::records::kClientDomain;
using zel::records::kSignInUsersSubDomain;

namespace {

const char kClient[] = "client-1";
const int kSizes[] = {1, 100, 1000};

std::string folder;  // the scratch folder; one data folder per size below it

// The data folder of the store with inUsers users; the store is found
// below it, so pointing the data folder there selects that store.
std::string dataFolder(int inUsers) { return folder + "/users-" + std::to_string(inUsers); }
std::string storeFile(int inUsers) { return dataFolder(inUsers) + "/Vexil/ZUMI/vks.db"; }
void useStoreOf(int inUsers) { setenv("XDG_DATA_HOME", dataFolder(inUsers).c_str(), 1); }

// A signed-in user with a name, an address and two service accounts.
UserProfile userProfile(int inIndex) {
  UserProfile profile;
  profile.userId = "U-" + std::to_string(inIndex);
  profile.device_token = "DT-" + std::to_string(inIndex);
  profile.displayName = "user " + std::to_string(inIndex);
  profile.email = "user" + std::to_string(inIndex) + "@example.test";
  profile.serviceAccounts = {{"sa-1", "X", "ACTIVE", "1"}, {"sa-2", "Y", "SUSPENDED", "2"}};
  return profile;
}

void fetchAccounts(benchmark::State& state, int inUsers, ZELRef inSession) {
  useStoreOf(inUsers);
  ZELLibImpl face;
  for (auto _ : state) {
    char* accounts = nullptr;
    if (face.fetchAccounts(inSession, kClient, &accounts) != 0) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(accounts);
    if (face.releaseData(inSession, 0, &accounts) != 0) state.SkipWithError("release failed");
  }
}

// Select, decrypt and parse every profile record; the number parsed.
int readRaw(const std::string& inPath, const std::string& inKey, const std::string& inIv) {
  sqlite3* db = nullptr;
  int parsed = 0;
  if (sqlite3_open_v2(inPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM vks_data WHERE domain = ? AND subDomain = ?", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, kClientDomain, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, kSignInUsersSubDomain, -1, SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const std::string hex(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                            static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
      CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryptor;
      decryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(inKey.data()), inKey.size(),
                             reinterpret_cast<const CryptoPP::byte*>(inIv.data()), inIv.size());
      std::string plain;
      CryptoPP::StringSource source(
          zel::store::hexToBytes(hex), true,
          new CryptoPP::StreamTransformationFilter(decryptor, new CryptoPP::StringSink(plain)));
      xmlDocPtr document = xmlReadMemory(plain.data(), static_cast<int>(plain.size()), nullptr,
                                         "UTF-8", XML_PARSE_NONET | XML_PARSE_NOBLANKS);
      if (document != nullptr) ++parsed;
      xmlFreeDoc(document);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return parsed;
}

void rawRead(benchmark::State& state, int inUsers, const std::string& inKey,
             const std::string& inIv) {
  const std::string path = storeFile(inUsers);
  for (auto _ : state) {
    if (readRaw(path, inKey, inIv) != inUsers) state.SkipWithError("raw read failed");
  }
}

std::string nameOf(const char* inKind, int inUsers) {
  return std::string(inKind) + "/" + std::to_string(inUsers);
}

}  // namespace

int main(int argc, char** argv) {
  char scratch[] = "/tmp/zel-accounts-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 2;
  folder = scratch;
  setenv("HOME", scratch, 1);
  int result = 1;
  ZELRef session = ZELLibImpl().createRef(nullptr, true);
  if (session == nullptr) return 2;
  std::string key;
  const std::string iv(16, ZEL_STORE_IV_CHAR);
  zelbench::BenchRounds rounds;
  for (int users : kSizes) {
    useStoreOf(users);
    for (int i = 0; i < users; ++i) {
      if (storeUserDataInLocalStore(kClient, userProfile(i)) != 0) return 2;
    }
    if (setDefaultUserForClient(kClient, "U-0") != 0) return 2;
    VksLibRef* ref = vks_createLibRef(nullptr);
    if (ref == nullptr) return 2;
    key = ref->key1;
    if (vks_freeLibRef(&ref) != 0 || readRaw(storeFile(users), key, iv) != users) return 2;
    rounds.add(
        nameOf("BM_FetchAccounts", users),
        [users, session](benchmark::State& state) { fetchAccounts(state, users, session); },
        benchmark::kMicrosecond);
    rounds.add(
        nameOf("BM_RawSelectDecryptParse", users),
        [users, key, iv](benchmark::State& state) { rawRead(state, users, key, iv); },
        benchmark::kMicrosecond);
  }
  bool ran = rounds.run(&argc, argv);
  for (int users : kSizes) {
    const std::string label = "ZEL_fetchAccounts / raw, " + std::to_string(users) + " users";
    rounds.printRatio(label.c_str(), nameOf("BM_FetchAccounts", users),
                      nameOf("BM_RawSelectDecryptParse", users), "target at most 2x");
  }
  result = ran && ZELLibImpl().releaseRef(&session) == 0 ? 0 : 1;

  zeltest::removeLogLockSet(Logger::getInstance()->logFilePath(), zumi::kFileSemaphoreProjectId);
  zeltest::removeLogLockSet(scratch, kProcessSemaphoreProjectId);
  std::error_code removeError;
  std::filesystem::remove_all(scratch, removeError);
  return result == 0 && !removeError ? 0 : 1;
}
