#include "store/CryptEngine.h"

#include "base/logging/Logger.h"
#include "base/os/ForkLocks.h"
#include "base/os/Text.h"

namespace {

const char kTag[] = "CryptEngine";

Logger* logger() { return Logger::getInstance(); }

// The text of in up to its first NUL byte, as the store's values are C texts.
std::string upToFirstNul(const std::string& in) { return std::string(in.c_str()); }

}  // namespace

namespace {

CryptEngine::SharedKey& makeSharedKey() {
  static CryptEngine::SharedKey* key = new CryptEngine::SharedKey;
  return *key;
}

}  // namespace

CryptEngine::SharedKey& CryptEngine::sharedKey = makeSharedKey();

CryptEngine::SharedKey::SharedKey() {
  zel::os::registerForkLock(zel::os::LockRank::kCryptKey, mutex);
}

std::string CryptEngine::SharedKey::get() const {
  zel::os::MutexLock guard(mutex);
  return value;
}

void CryptEngine::SharedKey::setIfNotEmpty(const std::string& keyBytes) {
  if (keyBytes.empty()) return;
  std::string copy = keyBytes;  // made before locking, so the lock is held briefly
  zel::os::MutexLock guard(mutex);
  // The old key ends up in copy, which is declared before guard and so is freed only after the
  // mutex is released.
  value.swap(copy);
}

// Leaves activeKey empty and a type of 0 unmapped; encrypt and decrypt refuse non-empty input
// until init has succeeded.
CryptEngine::CryptEngine(int inType, const std::string& key) : type(inType), initialized(false) {
  sharedKey.setIfNotEmpty(key);
}

CryptEngine::CryptEngine(int inType, const SharedKey& key) : type(inType), initialized(false) {
  // Copying the shared key onto itself changes nothing.
  (void)key;
}

namespace {

// The messages and failure result of one direction of the cipher.
struct CipherTexts {
  const char* emptyInput;    // in is empty
  const char* noKey;         // no key to use
  const char* badInput;      // the AES engine refused the input, with %s
  const char* badKey;        // the AES engine refused the key, with %s
  const char* failed;        // the cipher failed, with %s
  CryptResult failedResult;  // the result of that failure
};

// Filled by position, in the field order of CipherTexts. badInput, badKey and failed serve as the
// logger's format string, so each needs exactly one %s; the other two texts are passed as
// arguments.
const CipherTexts kEncryptTexts = {"invalid arguments to cryptEngine encrypt",
                                   "key should be set before proceeding for encryption...",
                                   "While encrypting ...failed to set plain string  error: %s",
                                   "While encrypting ...failed to set key  error: %s",
                                   "Failed to encrypt data  error: %s",
                                   CRYPT_ENCRYPT_FAILED};

const CipherTexts kDecryptTexts = {"invalid arguments to cryptEngine decrypt",
                                   "key should be set before proceeding for decryption...",
                                   "While decrypting ...failed to set encrypt key  error: %s",
                                   "While decrypting ...failed to set key  error: %s",
                                   "Failed in error: %s",
                                   CRYPT_DECRYPT_FAILED};

}  // namespace

CryptResult CryptEngine::encrypt(const std::string& in, std::string& out) {
  return runCipher(false, in, out);
}

CryptResult CryptEngine::decrypt(const std::string& in, std::string& out) {
  return runCipher(true, in, out);
}

CryptResult CryptEngine::runCipher(bool decrypting, const std::string& in, std::string& out) {
  const CipherTexts& texts = decrypting ? kDecryptTexts : kEncryptTexts;
  if (in.empty()) {
    logger()->logWarn(kTag, "%s", texts.emptyInput);
    return CRYPT_EMPTY_INPUT;
  }
  if (!initialized) {
    logger()->logWarn(kTag, "CryptEngine is not initialized...");
    return CRYPT_REFUSED;
  }
  if (activeKey.empty()) {
    logger()->logWarn(kTag, "%s", texts.noKey);
    return CRYPT_NO_KEY;
  }
  if (type != kCipherAES) {
    out = in;
    return CRYPT_NOT_AES;
  }
  aesEngine.reset();
  // The plain text is wiped before its memory goes back.
  std::string input = upToFirstNul(in);
  std::string result;
  const zel::os::WipedOnExit wiped{&input, &result};
  if (decrypting) {
    aesEngine.setRawInput(0);   // the stored text is hex
    aesEngine.setRawOutput(1);  // the value comes back as bytes
    aesEngine.setEncryptedString(input);
  } else {
    aesEngine.setPlainString(input);
  }
  if (aesEngine.hasError()) {
    logger()->logWarn(kTag, texts.badInput, aesEngine.getErrorText().c_str());
    return CRYPT_REFUSED;
  }
  aesEngine.setKey(activeKey);
  if (aesEngine.hasError()) {
    logger()->logWarn(kTag, texts.badKey, aesEngine.getErrorText().c_str());
    return CRYPT_REFUSED;
  }
  result = decrypting ? aesEngine.decrypt() : aesEngine.encrypt();
  if (aesEngine.hasError()) {
    logger()->logWarn(kTag, texts.failed, aesEngine.getErrorText().c_str());
    return texts.failedResult;
  }
  zel::os::assignWiped(out, result.data(), result.size());
  return CRYPT_OK;
}

namespace {

// One hash run of getHashStringForType over a reset engine.
template <class Engine>
CryptResult hashWith(Engine& engine, const std::string& in, std::string& out) {
  engine.reset();
  engine.setPlainString(in);
  if (engine.hasError()) {
    logger()->logWarn(kTag, "While hashing ...failed to set plain string  error: %s",
                      engine.getErrorText().c_str());
    return CRYPT_REFUSED;
  }
  // setPlainString has only stored the text; without this call the digest would cover no bytes.
  engine.update(in);
  // Written before the check, so on CRYPT_ENCRYPT_FAILED out holds whatever hash() returned.
  out = engine.hash();
  if (engine.hasError()) {
    logger()->logWarn(kTag, "Failed to hash data  error: %s", engine.getErrorText().c_str());
    return CRYPT_ENCRYPT_FAILED;
  }
  return CRYPT_OK;
}

}  // namespace

CryptResult CryptEngine::getHashStringForType(int hashType, const std::string& in,
                                              std::string& out) {
  // Only logs: a supported type then gets CRYPT_REFUSED from hashWith, an unsupported one
  // CRYPT_OK.
  if (in.empty()) logger()->logWarn(kTag, "Invalid arguments to getHashStringForType");
  if (hashType == kHashMD5) return hashWith(md5Engine, in, out);
  if (hashType == kHashSHA256) return hashWith(sha256Engine, in, out);
  logger()->logWarn(kTag, " Unsupported Hash type to getHashStringForType");
  return CRYPT_OK;
}
