// Helpers shared by the store tests: unique store paths below the test's
// HOME, stored values read with the sqlite3 CLI, the openssl peer, and a
// lock held on a store file by another process. Used by one test thread at a time.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "store/VksLib.h"

namespace storetest {

// The IV of every store encryption, as hex for openssl.
std::string defaultIVHex();

// The INFO line of a store file given up as damaged and made anew.
extern const char kRebuiltLine[];

// Seconds of real time since start.
double secondsSince(std::chrono::steady_clock::time_point start);

// A fresh store path (folders not yet made) unique within the test process.
std::string freshStorePath();

// The stored text of one record as the sqlite3 CLI reads it.
std::string storedValue(const std::string& path, const std::string& domain,
                        const std::string& subDomain, const std::string& key);

// openssl enc of the bytes with AES-CBC (cipher e.g. "aes-256-cbc") under the
// key and the default IV, as upper-case hex; and decryption of upper-case hex.
std::string opensslEncrypt(const std::string& cipher, const std::string& key,
                           const std::string& plain);
std::string opensslDecrypt(const std::string& cipher, const std::string& key,
                           const std::string& hex, int* outExitCode = nullptr);

// Reads a value through the size probe and a buffer of that size.
int readValue(VksLibRef* ref, const std::string& domain, const std::string& subDomain,
              const std::string& key, std::string& out, bool decrypt = true);

// A sqlite3 CLI process holding BEGIN EXCLUSIVE on a store file from
// construction (once the lock is seen from outside) until release.
class ExternalLock {
 public:
  explicit ExternalLock(const std::string& path);
  ~ExternalLock();
  // True once the lock is held.
  bool held() const { return isHeld; }
  void release();

 private:
  FILE* cli = nullptr;  // stdin of the sqlite3 process
  bool isHeld = false;  // the lock was seen held
};

}  // namespace storetest
