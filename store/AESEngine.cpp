#include "store/AESEngine.h"

#include <cryptopp/filters.h>

#include "base/os/Text.h"
#include "store/HexCodec.h"

namespace {

const int kIVLength = 16;

// Keys the CBC object and runs the whole input through it with PKCS #7
// padding; throws CryptoPP::Exception for a refused key or a bad text.
template <class Mode>
std::string runCbc(Mode& mode, const std::string& key, const std::string& iv,
                   const std::string& input) {
  mode.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                    reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
  // Room for the whole output, so the sink never moves a part of it.
  std::string output;
  output.reserve(input.size() + kIVLength);
  CryptoPP::StringSource source(
      input, true,
      new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(output)));
  return output;
}

}  // namespace

AESEngine::AESEngine() { reset(); }

AESEngine::~AESEngine() {
  zel::os::wipeText(key);
  zel::os::wipeText(plainText);
}

void AESEngine::reset() {
  error = false;
  encryptDone = false;
  decryptDone = false;
  ivSet = false;
  zel::os::wipeText(key);
  zel::os::wipeText(plainText);
  encryptedText.clear();
  iv.clear();
  errorText.clear();
  rawOutput = 0;
  rawInput = 1;
}

const std::string& AESEngine::fail(const std::string& text) {
  error = true;
  errorText = text;
  return errorText;
}

void AESEngine::setPlainString(const std::string& text) {
  if (text.empty()) {
    fail("No valid Plain String Length");
  } else if (!error) {
    plainText = text;
  }
}

void AESEngine::setEncryptedString(const std::string& text) {
  if (text.empty()) {
    fail("No valid Encrypted String Length");
  } else if (!error) {
    encryptedText = text;
  }
}

void AESEngine::setKey(const std::string& keyBytes) {
  // Lengths such as 8 or 40 pass here and are refused by the cipher itself.
  if (keyBytes.empty() || keyBytes.size() % 8 != 0) {
    fail("No valid Key Length");
  } else if (!error) {
    key = keyBytes;
  }
}

void AESEngine::setDefaultIV() {
  if (ivSet) return;
  for (int i = 0; i < kIVLength; ++i) iv.push_back(ZEL_STORE_IV_CHAR);
}

std::string AESEngine::encrypt() {
  if (error) return errorText;
  if (key.empty() || plainText.empty()) return fail("You need to set key and/or plain text");
  if (encryptDone) return encryptedText;
  try {
    setDefaultIV();
    std::string decoded;
    const zel::os::WipedOnExit wiped{&decoded};
    if (rawInput == 0) decoded = zel::store::hexToBytes(plainText);
    const std::string cipher = runCbc(encryptor, key, iv, rawInput == 0 ? decoded : plainText);
    encryptedText += rawOutput == 0 ? zel::store::bytesToHex(cipher) : cipher;
  } catch (const CryptoPP::Exception& e) {
    return fail(e.what());
  }
  encryptDone = true;
  return encryptedText;
}

std::string AESEngine::decrypt() {
  if (error) return errorText;
  if (key.empty() || encryptedText.empty()) return fail("You need to set key and/or plain text");
  if (decryptDone || encryptDone) return plainText;
  if (rawInput == 0) encryptedText = zel::store::hexToBytes(encryptedText);
  try {
    setDefaultIV();
    std::string plain = runCbc(decryptor, key, iv.substr(0, kIVLength), encryptedText);
    std::string hex;
    const zel::os::WipedOnExit wiped{&plain, &hex};
    if (rawOutput == 0) hex = zel::store::bytesToHex(plain);
    plainText += rawOutput == 0 ? hex : plain;
  } catch (const CryptoPP::Exception& e) {
    return fail(e.what());
  }
  decryptDone = true;
  return plainText;
}
