// SHA-256 and MD5 digests of byte strings as upper-case hex. One template
// serves both engines; an engine is a local object of one operation on one
// thread.
#pragma once

#include <string>

#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

template <class Hasher>
class HashEngine {
 public:
  HashEngine();

  // Back to a clean engine; the last digest and error text stay until overwritten.
  void reset();

  // The text to hash; an empty text, or an error already set, sets the error.
  void setPlainString(const std::string& text);
  // Feeds a non-empty text to the hash unless the error is set; never fails.
  void update(const std::string& text);
  // Finishes the digest (once; later calls return the same digest). Returns
  // the empty text when the error is set, "Bad Hash encrypt" when the hash
  // library failed.
  std::string hash();

  bool hasError() const { return error; }
  const std::string& getErrorText() const { return errorText; }

 private:
  bool error;             // a step failed
  std::string plainText;  // the bytes set and updated so far
  std::string digest;     // the finished digest
  std::string errorText;  // what the last failure was
  bool done;              // a digest has been finished since the last reset
  int rawOutput;          // 0: the digest as upper-case hex (the only form in use)
  int rawInput;           // 1: the plain text is raw bytes (the only form in use)
  Hasher hasher;          // the Crypto++ hash object
};

using SHA256Engine = HashEngine<CryptoPP::SHA256>;
using MD5Engine = HashEngine<CryptoPP::Weak1::MD5>;

extern template class HashEngine<CryptoPP::SHA256>;
extern template class HashEngine<CryptoPP::Weak1::MD5>;
