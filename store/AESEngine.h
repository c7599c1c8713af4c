// AES in CBC mode with PKCS #7 padding over byte strings, written as upper-case
// hex by default. A local object of one operation on one thread; it owns its
// texts and hands out copies.
#pragma once

#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

class AESEngine {
 public:
  AESEngine();
  ~AESEngine();  // wipes the key and the plain text
  AESEngine(const AESEngine&) = delete;
  AESEngine& operator=(const AESEngine&) = delete;

  // Back to a clean engine: no error, no texts (the key and the plain text
  // wiped), hex output, raw input.
  void reset();

  // Inputs; an empty text or an unusable key length sets the error.
  void setPlainString(const std::string& text);
  void setEncryptedString(const std::string& text);
  void setKey(const std::string& keyBytes);

  // One encryption or decryption per reset; each returns its output, or the
  // error text when it failed (see hasError).
  std::string encrypt();
  std::string decrypt();

  // Appends the default IV (16 times the built-in character) while no IV is set.
  void setDefaultIV();

  // Output and input forms: 0 = upper-case hex text, non-zero = raw bytes.
  void setRawOutput(int raw) { rawOutput = raw; }
  void setRawInput(int raw) { rawInput = raw; }

  bool hasError() const { return error; }
  const std::string& getErrorText() const { return errorText; }

 private:
  // Sets the error and its text; returns the text.
  const std::string& fail(const std::string& text);

  bool error;                 // a step failed; every operation then returns errorText
  std::string key;            // the AES key bytes (16, 24 or 32 bytes work)
  std::string plainText;      // input of encryption, output of decryption
  std::string encryptedText;  // output of encryption, input of decryption
  std::string iv;             // the initialisation vector
  std::string errorText;      // what the last failure was
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryptor;  // keyed per encryption
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryptor;  // keyed per decryption
  bool decryptDone;  // a decryption has run since the last reset
  bool encryptDone;  // an encryption has run since the last reset
  bool ivSet;        // an IV was given; never in this system, so the default IV is used
  int rawOutput;     // 0: output as upper-case hex; else raw bytes
  int rawInput;      // 0: input is hex text and decoded first; else raw bytes
};
