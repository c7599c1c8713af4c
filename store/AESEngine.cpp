#include "store/AESEngine.h"

#include <cryptopp/filters.h>

#include "store/HexCodec.h"

namespace {

const int kIVLength = 16;

}  // namespace

AESEngine::AESEngine() { reset(); }

void AESEngine::reset() {
  error = false;
  encryptDone = false;
  decryptDone = false;
  ivSet = false;
  key.clear();
  plainText.clear();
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
    encryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                           reinterpret_cast<const CryptoPP::byte*>(iv.data()), iv.size());
    const std::string input = rawInput == 0 ? hexToBytes(plainText) : plainText;
    std::string cipher;
    CryptoPP::StringSource source(
        input, true,
        new CryptoPP::StreamTransformationFilter(encryptor, new CryptoPP::StringSink(cipher)));
    encryptedText += rawOutput == 0 ? bytesToHex(cipher) : cipher;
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
  if (rawInput == 0) encryptedText = hexToBytes(encryptedText);
  try {
    setDefaultIV();
    decryptor.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size(),
                           reinterpret_cast<const CryptoPP::byte*>(iv.data()), kIVLength);
    std::string plain;
    CryptoPP::StringSource source(
        encryptedText, true,
        new CryptoPP::StreamTransformationFilter(decryptor, new CryptoPP::StringSink(plain)));
    plainText += rawOutput == 0 ? bytesToHex(plain) : plain;
  } catch (const CryptoPP::Exception& e) {
    return fail(e.what());
  }
  decryptDone = true;
  return plainText;
}
