// Value encryption of the preferences store (AES-256-CBC, upper-case hex), the
// hex digests that name client records, and the derivation of the store keys.
// A CryptEngine is a local object of one operation on one thread; the only
// process-wide state is CryptEngine::sharedKey, which guards itself. The
// cipher and digest members are in CryptEngine.cpp; init and the generate*
// members (choosing and deriving the store keys) in StoreKeys.cpp.
#pragma once

#include <string>

#include "base/os/Mutex.h"
#include "base/os/ThreadAnnotations.h"
#include "store/AESEngine.h"
#include "store/HashEngine.h"

// Results of encrypt, decrypt and getHashStringForType.
enum CryptResult : int {
  CRYPT_OK = 0,              // done
  CRYPT_REFUSED = 1,         // not initialised, or the input or the key was refused
  CRYPT_NO_KEY = 2,          // no key to use
  CRYPT_EMPTY_INPUT = 3,     // the input is empty
  CRYPT_ENCRYPT_FAILED = 4,  // the encryption, or the digest, could not be finished
  CRYPT_DECRYPT_FAILED = 5,  // the decryption failed (another key, a damaged text)
  CRYPT_NOT_AES = 6,         // the type is not AES; out is a copy of in
};

class CryptEngine {
 public:
  // The process-wide AES key: a byte string with an explicit length that may
  // hold bytes of value 0; empty when the library is loaded. Any thread may
  // read or replace it.
  class SharedKey {
   public:
    SharedKey();  // empty; its lock is held across fork()
    std::string get() const EXCLUDES(mutex);
    // Replaces the key when the new one is not empty; nothing empties it again.
    void setIfNotEmpty(const std::string& keyBytes) EXCLUDES(mutex);

   private:
    mutable zel::os::Mutex mutex;         // guards value
    std::string value GUARDED_BY(mutex);  // the key bytes
  };

  // Built once and never destroyed: a worker thread inside a store call may
  // still use it while the process exits.
  static SharedKey& sharedKey;

  // Hash types of getHashStringForType and the one cipher type.
  static const int kHashSHA256 = 1;
  static const int kHashMD5 = 3;
  static const int kCipherAES = 1;

  // A non-empty key replaces sharedKey; passing sharedKey itself leaves it as it is.
  CryptEngine(int type, const std::string& key);
  CryptEngine(int type, const SharedKey& key);

  // Takes the type (0 counts as AES) and makes the key this object encrypts
  // and decrypts with: the given key when not empty (it also becomes
  // sharedKey), else sharedKey, else the default key. False when no key can
  // be had. The key stays with this object, so another thread's init cannot
  // change it before this object's encrypt or decrypt has run.
  [[nodiscard]] bool init(int type, const std::string& key);

  // in up to its first NUL byte to upper-case hex of its AES encryption, and
  // hex back to the plain bytes with their exact length. out is left
  // unchanged on every result but CRYPT_OK and CRYPT_NOT_AES.
  [[nodiscard]] CryptResult encrypt(const std::string& in, std::string& out);
  [[nodiscard]] CryptResult decrypt(const std::string& in, std::string& out);

  // Upper-case hex SHA-256 (type 1) or MD5 (type 3) of the bytes of in:
  // CRYPT_OK (also for an unsupported type, out unchanged), CRYPT_REFUSED
  // for an empty input, CRYPT_ENCRYPT_FAILED when the digest failed.
  [[nodiscard]] CryptResult getHashStringForType(int type, const std::string& in, std::string& out);

  // Store keys: 32 bytes each, derived from a seed and the logon user name.
  // False, with out unchanged, when a seed or the user name is missing.
  [[nodiscard]] bool generateKey(const std::string& seed, std::string& out);
  [[nodiscard]] bool generateKeyFromHDDSerialNumber(std::string& out);
  [[nodiscard]] bool generateKeyFromMachineSignature(std::string& out);
  [[nodiscard]] bool generateDefaultKey(std::string& out);
  // The derivation itself with the user name given.
  [[nodiscard]] bool generateKeyForUser(const std::string& seed, const std::string& userName,
                                        std::string& out);

 private:
  // encrypt (false) or decrypt (true) with this object's key.
  CryptResult runCipher(bool decrypting, const std::string& in, std::string& out);

  int type;                   // cipher type; 1 = AES, the only one encrypt/decrypt run
  AESEngine aesEngine;        // the cipher, reset before every use
  SHA256Engine sha256Engine;  // SHA-256 for getHashStringForType type 1
  MD5Engine md5Engine;        // MD5 for getHashStringForType type 3
  bool initialized;           // init has succeeded
  std::string activeKey;      // the key init chose; this object's copy of sharedKey
  std::string logonUserName;  // read by the first key derivation of this object
};
