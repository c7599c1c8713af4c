#include "StoreTestSupport.h"

#include <sqlite3.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <thread>

#include "support/SqliteCli.h"
#include "support/TestEnvironment.h"

namespace storetest {

namespace {

// A file below the test home for data handed to the command-line tools.
std::string scratchFile(const std::string& content) {
  static int counter = 0;
  std::string path = zeltest::testHome() + "/scratch-" + std::to_string(++counter);
  zeltest::writeFile(path, content);
  return path;
}

// True when another connection holds a lock that keeps readers out.
bool readersLockedOut(const std::string& path) {
  // SQLite may hand back a handle even when the open fails, so it is closed on that path too;
  // closing null does nothing.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // Reading the schema table needs a shared lock, which an exclusive lock denies. No busy timeout
  // is set, so SQLITE_BUSY comes back at once instead of after a wait.
  int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_BUSY;
}

}  // namespace

const char kRebuiltLine[] =
    "Deleted vks.db file with incorrect permissions now recreating one with default permissions";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string defaultIVHex() { return zeltest::toHex(std::string(16, ZEL_STORE_IV_CHAR)); }

std::string freshStorePath() {
  static int counter = 0;
  return zeltest::testHome() + "/store-" + std::to_string(++counter) + "/Vexil/ZUMI/vks.db";
}

std::string storedValue(const std::string& path, const std::string& domain,
                        const std::string& subDomain, const std::string& key) {
  using zeltest::sqlTextLiteral;
  return zeltest::sqliteQuery(
      path, "SELECT value FROM vks_data WHERE domain=" + sqlTextLiteral(domain) +
                " AND subDomain=" + sqlTextLiteral(subDomain) + " AND key=" + sqlTextLiteral(key));
}

std::string opensslEncrypt(const std::string& cipher, const std::string& key,
                           const std::string& plain) {
  // The text travels through a file, so NUL bytes and quotes never meet the shell. xxd wraps its
  // output, and tr joins the lines into one hex string.
  return zeltest::runCommand("openssl enc -" + cipher + " -K " + zeltest::toHex(key) + " -iv " +
                             defaultIVHex() + " -in " + zeltest::shellQuote(scratchFile(plain)) +
                             " | xxd -p -u | tr -d '\\n'");
}

std::string opensslDecrypt(const std::string& cipher, const std::string& key,
                           const std::string& hex, int* outExitCode) {
  const std::string cipherFile = scratchFile(zeltest::fromHex(hex));
  return zeltest::runCommand("openssl enc -d -" + cipher + " -K " + zeltest::toHex(key) + " -iv " +
                                 defaultIVHex() + " -in " + zeltest::shellQuote(cipherFile),
                             outExitCode);
}

int readValue(VksLibRef* ref, const std::string& domain, const std::string& subDomain,
              const std::string& key, std::string& out, bool decrypt) {
  size_t size = 0;
  // The null buffer makes this a size query. The size counts the closing NUL: "abc" gives 4, and 3
  // characters reach out, which stays untouched on failure.
  int result = vks_getValueForKey(ref, domain.c_str(), subDomain.c_str(), key.c_str(), nullptr,
                                  &size, decrypt);
  if (result != VKS_OK) return result;
  std::unique_ptr<char[]> buffer(new char[size]);
  char* into = buffer.get();
  result = vks_getValueForKey(ref, domain.c_str(), subDomain.c_str(), key.c_str(), &into, &size,
                              decrypt);
  if (result == VKS_OK) out.assign(buffer.get(), size - 1);
  return result;
}

ExternalLock::ExternalLock(const std::string& path) {
  cli = popen(("sqlite3 " + zeltest::shellQuote(path) + " > /dev/null").c_str(), "w");
  if (cli == nullptr) return;
  // A lock another connection still holds for a moment (a handle closing
  // on another thread) is waited for, not taken as a failed BEGIN.
  fputs(".timeout 5000\nBEGIN EXCLUSIVE;\n", cli);
  fflush(cli);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!(isHeld = readersLockedOut(path)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

ExternalLock::~ExternalLock() { release(); }

void ExternalLock::release() {
  if (cli == nullptr) return;
  fputs("COMMIT;\n.quit\n", cli);
  // pclose waits for the process to exit, so the lock is gone on return. The null cli then makes a
  // second release, as from the destructor, do nothing.
  pclose(cli);
  cli = nullptr;
  isHeld = false;
}

}  // namespace storetest
