/*
 * Holds the path of the test's HOME and the shell and file helpers the other test support code
 * builds on. The path is empty until main stores it through mutableTestHome; everyone else reads
 * it through testHome.
 */
#include "support/TestEnvironment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zeltest {

std::string& mutableTestHome() {
  static std::string home;
  return home;
}

const std::string& testHome() { return mutableTestHome(); }

std::string runCommand(const std::string& commandLine, int* outExitCode) {
  std::string output;
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (pipe == nullptr) {
    if (outExitCode) *outExitCode = -1;
    return output;
  }
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
  // The pipe is read to its end first, so a command with much output cannot block on a full pipe.
  // A command killed by a signal has no exit status and reports -1.
  int status = pclose(pipe);
  if (outExitCode) *outExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool writeFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data, so the loop continues from what is done.
    ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return close(fd) == 0;
}

int fileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 0777;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so bytes from 0x80 up do not become negative indexes; 0xAF gives "af".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
  }
  return hex;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  // An odd last digit is dropped: "0a1" gives the single byte 0x0A.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace zeltest
