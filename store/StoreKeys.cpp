// Choosing and deriving the store keys: an engine takes the given key, the
// shared key or the default key; every key is derived afresh from a seed (the
// platform serial number, the machine signature or the built-in default seed)
// and the logon user name; nothing is kept between calls.
#include <atomic>
#include <cstring>
#include <utility>

#include "base/logging/Logger.h"
#include "base/os/OneTimeSetUp.h"
#include "base/os/SystemLayer.h"
#include "base/platform/MachineSignature.h"
#include "base/platform/PlatformUtils.h"
#include "store/CryptEngine.h"
#include "store/StoreKeys.h"

namespace {

const char kStoreTag[] = "VKS";
const char kCryptTag[] = "CryptEngine";

// A store key is 32 bytes: the fold of a 64-character hex digest.
const size_t kStoreKeyLength = 32;
// The seed taken from the machine signature: kind, "000" and 28 characters.
const size_t kSignatureSeedLength = 32;

Logger* logger() { return Logger::getInstance(); }

}  // namespace

bool pairSwapBytes(std::string& ioBytes) {
  for (size_t i = 0; i + 1 < ioBytes.size(); i += 2) std::swap(ioBytes[i], ioBytes[i + 1]);
  return true;
}

bool interleaveHalves(const std::string& a, const std::string& b, std::string& out) {
  const size_t halfA = a.size() / 2;
  const size_t halfB = b.size() / 2;
  out.append(a, 0, halfA);
  out.append(b, 0, halfB);
  out.append(a, halfA, std::string::npos);
  out.append(b, halfB, std::string::npos);
  return true;
}

bool getHDDSerialNumber(std::string& out) { return zel::os::platformSerialNumber(out); }

bool getLogonUserName(std::string& out) {
  std::string name = zel::os::userName();
  if (name.empty()) {
    logger()->logWarn(kStoreTag, "failed in getting logon user name");
    return false;
  }
  out = name;
  return true;
}

bool CryptEngine::generateKeyForUser(const std::string& seed, const std::string& userName,
                                     std::string& out) {
  std::string mixed;
  interleaveHalves(seed, userName, mixed);
  pairSwapBytes(mixed);

  AESEngine aes;
  aes.reset();
  aes.setPlainString(mixed);
  if (aes.hasError()) {
    logger()->logWarn(kCryptTag, "While encrypting ...failed to set plain string  error: %s",
                      aes.getErrorText().c_str());
    return false;
  }
  std::string textKey = ZEL_STORE_TEXT_KEY;
  pairSwapBytes(textKey);
  aes.setKey(textKey);
  if (aes.hasError()) {
    logger()->logWarn(kCryptTag, "While encrypting ...failed to set key  error: %s",
                      aes.getErrorText().c_str());
    return false;
  }
  const std::string cipherHex = aes.encrypt();
  if (aes.hasError()) {
    logger()->logWarn(kCryptTag, "Failed to encrypt data  error: %s", aes.getErrorText().c_str());
    return false;
  }

  std::string digest;
  if (getHashStringForType(kHashSHA256, cipherHex, digest) != CRYPT_OK ||
      digest.size() != 2 * kStoreKeyLength) {
    return false;
  }
  std::string key(kStoreKeyLength, '\0');
  for (size_t j = 0; j < kStoreKeyLength; ++j) {
    key[j] = static_cast<char>(digest[j] ^ digest[j + kStoreKeyLength]);
  }
  pairSwapBytes(key);
  out = key;
  return true;
}

// The key of one engine; the default key is derived when there is no other.
bool CryptEngine::init(int inType, const std::string& key) {
  type = inType == 0 ? kCipherAES : inType;
  sharedKey.setIfNotEmpty(key);
  std::string chosen = key.empty() ? sharedKey.get() : key;
  if (chosen.empty()) {
    if (!generateDefaultKey(chosen)) {
      logger()->logWarn(kCryptTag, "Failed in key generation");
      return false;
    }
    sharedKey.setIfNotEmpty(chosen);
  }
  activeKey = chosen;
  initialized = true;
  return true;
}

bool CryptEngine::generateKey(const std::string& seed, std::string& out) {
  // One store handle derives three keys with one engine; the name is read once.
  if (logonUserName.empty() && !getLogonUserName(logonUserName)) {
    logger()->logWarn(kStoreTag, " Failed in getting user name while generating key");
    return false;
  }
  return generateKeyForUser(seed, logonUserName, out);
}

bool CryptEngine::generateKeyFromHDDSerialNumber(std::string& out) {
  std::string serial;
  if (!getHDDSerialNumber(serial)) {
    logger()->logWarn(kStoreTag, "Failed in getting HDD SerialNumber");
    return false;
  }
  return generateKey(serial, out);
}

bool CryptEngine::generateKeyFromMachineSignature(std::string& out) {
  // The signature stands for the machine, so it is read once per process:
  // reading the network interfaces costs more than the rest of opening a
  // store, and a key that changed while the process runs would make its own
  // records unreadable. Read at first use, under the set-up lock, since tests
  // point the machine's files elsewhere after load.
  struct ReadSignature {
    bool generated = false;      // the signature could be made
    MachineSignature signature;  // the signature made
  };
  static std::atomic<const ReadSignature*> machine{nullptr};
  const ReadSignature* read = zel::os::builtOnce(machine, [] {
    ReadSignature* made = new ReadSignature;  // never destroyed
    made->generated = GenerateMachineSignature(&made->signature);
    return made;
  });
  if (!read->generated) {
    logger()->logWarn(kStoreTag, "Failed in getting GenerateMachineSignature");
    return false;
  }
  const MachineSignature& signature = read->signature;
  return generateKey(std::string(signature.text, strnlen(signature.text, kSignatureSeedLength)),
                     out);
}

bool CryptEngine::generateDefaultKey(std::string& out) {
  NativeString seed;
  if (!utilConvertIntToNativeString(ZEL_STORE_DEFAULT_SEED, seed)) return false;
  return generateKey(seed, out);
}
