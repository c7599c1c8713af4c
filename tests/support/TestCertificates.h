// Certificates of the test servers, made at test time by the openssl tool
// (support/make_certificates.sh) in the test's HOME, once per test process.
// Test-thread only.
#pragma once

#include <string>

namespace zeltest {

// What a test server shows to its clients.
enum class ServerCertificate {
  Trusted,     // 127.0.0.1 and localhost, issued by the test CA
  Expired,     // the same names, issued by the test CA, expired in 2020
  SelfSigned,  // 127.0.0.1, signed by itself
  OtherHost,   // issued by the test CA for another host name only
  NoRoot,      // issued by an intermediate CA the server does not send
};

struct CertificateFiles {
  std::string chain;  // PEM certificate file the server sends
  std::string key;    // PEM private key
};

// The files of one kind; throws when the certificates cannot be made.
CertificateFiles serverCertificate(ServerCertificate kind);

// The test CA's certificate (PEM).
std::string testCaFile();

// Makes the connector trust the test CA alone: SSL_CERT_FILE names it and
// SSL_CERT_DIR an empty folder, so the machine's own store plays no part.
void trustOnlyTestCa();

}  // namespace zeltest
