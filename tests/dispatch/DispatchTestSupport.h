// Helpers of the dispatch tests: fixture keys, tables signed with the openssl
// command line, scratch folders and reading the dispatch log back.
// Single-threaded test code only.
#pragma once

#include <string>
#include <vector>

namespace dispatchtest {

// Where a fixture of tests/fixtures/ lives.
std::string fixturePath(const std::string& name);
// The development key pair's private half and a key the build does not know.
std::string developmentPrivateKey();
std::string otherPrivateKey();

// How a test signs the signed range of a table.
enum class Signing {
  kBareDigest,  // PKCS #1 v1.5 type 1 over the bare SHA-256 digest, as the signers do
  kStandard,    // openssl dgst -sign: the digest inside a DigestInfo
  kWrapped,     // kBareDigest, Base64 broken into lines of 64
};

// The raw bytes from the first "<DispatchTable" to the end of the first
// "</DispatchTable>"; empty when there is no such range.
std::string signedRange(const std::string& table);

// The table with "@SIG@" replaced by the Base64 signature of its signed range.
std::string signTable(const std::string& tableTemplate, Signing signing = Signing::kBareDigest,
                      const std::string& privateKey = developmentPrivateKey());

// A fresh folder below the test home.
std::string scratchFolder(const std::string& tag);

// Creates the folder and its parents, then writes the file.
void writeFileAt(const std::string& path, const std::string& content);

// Lines the dispatch log gained since the mark was taken.
class DispatchLogTail {
 public:
  DispatchLogTail();
  std::vector<std::string> lines() const;
  // True when some new line's message is exactly message.
  bool hasMessage(const std::string& message) const;
  // True when some new line at the level (e.g. "INFO") contains the text.
  bool hasLine(const std::string& level, const std::string& text) const;
  // All new lines, for failure messages.
  std::string text() const;

 private:
  std::string path;  // the dispatch log
  size_t start;      // its number of lines when the mark was taken
};

}  // namespace dispatchtest
