#include "store/HashEngine.h"

#include "store/HexCodec.h"

template <class Hasher>
HashEngine<Hasher>::HashEngine() : error(false), done(false), rawOutput(0), rawInput(1) {
  hasher.Restart();
}

template <class Hasher>
void HashEngine<Hasher>::reset() {
  error = false;
  done = false;
  plainText.clear();
  hasher.Restart();
  rawOutput = 0;
  rawInput = 1;
}

template <class Hasher>
void HashEngine<Hasher>::setPlainString(const std::string& text) {
  plainText = text;
  if (text.empty() || error) {
    error = true;
    errorText = "Error during plain text assign";
  } else {
    error = false;
  }
}

template <class Hasher>
void HashEngine<Hasher>::update(const std::string& text) {
  if (error || text.empty()) return;
  plainText += text;
  hasher.Update(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
}

template <class Hasher>
std::string HashEngine<Hasher>::hash() {
  if (done) return digest;
  if (plainText.empty()) {
    error = true;
    errorText = "You need to set plain text";
    return errorText;
  }
  if (error) return std::string();
  try {
    std::string bytes(Hasher::DIGESTSIZE, '\0');
    hasher.Final(reinterpret_cast<CryptoPP::byte*>(&bytes[0]));
    digest = rawOutput == 0 ? zel::store::bytesToHex(bytes) : bytes;
  } catch (const CryptoPP::Exception& e) {
    error = true;
    errorText = e.what();
    return "Bad Hash encrypt";
  }
  done = true;
  return digest;
}

// The member bodies are visible only here, so each hasher in use must be instantiated here or its
// users fail to link.
template class HashEngine<CryptoPP::SHA256>;
template class HashEngine<CryptoPP::Weak1::MD5>;
