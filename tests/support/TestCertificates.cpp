/*
 * The certificates are made on first use, when any function here first asks for their folder, and
 * later calls reuse it. testHome must therefore be set before that. trustOnlyTestCa changes the
 * environment of the whole process, which child processes started later inherit.
 */
#include "support/TestCertificates.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "support/TestEnvironment.h"

namespace zeltest {

namespace {

const std::string& certificateFolder() {
  // If the script fails, the exception leaves this static uninitialised, so the next call runs the
  // script again. Its error output is merged in to appear in the exception text.
  static const std::string folder = [] {
    std::string path = testHome() + "/pki";
    int exitCode = -1;
    std::string output =
        runCommand(shellQuote(std::string(ZEL_TEST_SOURCE_DIR) + "/support/make_certificates.sh") +
                       " " + shellQuote(path) + " 2>&1",
                   &exitCode);
    if (exitCode != 0) throw std::runtime_error("making the test certificates failed: " + output);
    return path;
  }();
  return folder;
}

const char* baseName(ServerCertificate kind) {
  switch (kind) {
    case ServerCertificate::Trusted:
      return "trusted";
    case ServerCertificate::Expired:
      return "expired";
    case ServerCertificate::SelfSigned:
      return "selfsigned";
    case ServerCertificate::OtherHost:
      return "otherhost";
    case ServerCertificate::NoRoot:
      return "noroot";
  }
  return "trusted";
}

}  // namespace

CertificateFiles serverCertificate(ServerCertificate kind) {
  std::string base = certificateFolder() + "/" + baseName(kind);
  return {base + ".pem", base + ".key"};
}

std::string testCaFile() { return certificateFolder() + "/ca.pem"; }

void trustOnlyTestCa() {
  std::string emptyFolder = testHome() + "/no-certificates";
  // The result is ignored because a second call finds the folder already there.
  mkdir(emptyFolder.c_str(), 0700);
  setenv("SSL_CERT_FILE", testCaFile().c_str(), 1);
  setenv("SSL_CERT_DIR", emptyFolder.c_str(), 1);
}

}  // namespace zeltest
