// Fuzzes the dispatch table reader: the input is a table file. When it holds
// "@SIG@", that is replaced by a valid signature of its signed range under
// the development key, so the fuzzer also reaches what runs after the check.
// Every endpoint of both scopes is then looked up with the two-call protocol.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/DTSignature.h"
#include "dispatch/DispatchClient.h"
#include "support/LogLocks.h"

using zel::dispatch::kEndpointNameCount;
using zel::dispatch::kScopeGM;
using zel::dispatch::kScopePR;

namespace {

std::string scratchHome;  // HOME of this run: its dispatch log goes there

void removeScratchHome() {
  if (scratchHome.empty()) return;
  std::string log = scratchHome + "/Library/Logs/zumilib.log";
  zeltest::removeLogLockSets(log);
  unlink(log.c_str());
  rmdir((scratchHome + "/Library/Logs").c_str());
  rmdir((scratchHome + "/Library").c_str());
  rmdir(scratchHome.c_str());
}

EVP_PKEY* signingKey() {
  static EVP_PKEY* key = [] {
    BIO* file = BIO_new_file(ZEL_DISPATCH_FUZZ_KEY, "r");
    EVP_PKEY* loaded = file ? PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(file);
    if (loaded == nullptr) abort();
    return loaded;
  }();
  return key;
}

// Base64 of the bare-digest signature of the signed range; empty when there is none.
std::string signatureOf(const std::string& table) {
  size_t open = table.find("<DispatchTable");
  size_t close = table.find("</DispatchTable>");
  if (open == std::string::npos || close == std::string::npos || close <= open) return "";
  std::string digest;
  if (generateMessageDigest(table.data() + open, close + 16 - open, digest) != 0) return "";
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(signingKey(), nullptr);
  std::vector<unsigned char> signature(512);
  size_t length = signature.size();
  bool signedOk =
      context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_sign(context, signature.data(), &length,
                    reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  if (!signedOk) abort();
  std::vector<unsigned char> text(4 * ((length + 2) / 3) + 1);
  int written = EVP_EncodeBlock(text.data(), signature.data(), static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text.data()), static_cast<size_t>(written));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zel-dispatch-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  scratchHome = pattern;
  setenv("HOME", pattern, 1);
  atexit(removeScratchHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string table(reinterpret_cast<const char*>(data), size);
  size_t at = table.find("@SIG@");
  if (at != std::string::npos) table.replace(at, 5, signatureOf(table));
  DispatchClient client;
  if (client.loadTableText(table.c_str(), table.size()) != 0) return 0;
  for (int scope : {kScopePR, kScopeGM}) {
    if (client.setScope(nullptr, scope) != 0) abort();
    for (int index = 0; index < kEndpointNameCount; ++index) {
      int length = -1;
      if (client.getEndpointAddr(index, nullptr, &length) != 0 || length < 0) abort();
      std::vector<char> url(static_cast<size_t>(length) + 1, '#');
      char* buffer = url.data();
      if (client.getEndpointAddr(index, &buffer, &length) != 0) abort();
      if (url[static_cast<size_t>(length)] != '\0') abort();
    }
  }
  return 0;
}
