/*
 * Runs a python3 server for a test and talks to it through files in a folder of its own. The
 * constructor writes a first script, starts the process and waits for the file port, so a finished
 * object has a server that has reported its port. From then on script() and release() write files
 * for the server, while requests() and connections() read what it has recorded. Files for the
 * server are replaced by renaming, so that it doesn't read half a script. The functions at the end
 * split recorded raw requests into head, body and header lines.
 */
#include "support/IdentityStandIn.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "support/TestEnvironment.h"

namespace zeltest {

namespace {

// Bytes from the test go in as hex, so quotes, control characters or invalid UTF-8 need no JSON
// escaping: the body "hi" becomes "6869". The pad, raw, held and flood parts are written only when
// the reply uses them.
std::string replyJson(const StandInReply& reply) {
  std::string headers;
  for (const auto& field : reply.headers) {
    if (!headers.empty()) headers += ",";
    headers += "[\"" + toHex(field.first) + "\",\"" + toHex(field.second) + "\"]";
  }
  char delay[32];
  // Three decimals, so delays are kept to the millisecond and 0.0004 becomes 0.000.
  std::snprintf(delay, sizeof delay, "%.3f", reply.delaySeconds);
  std::string json = "{\"status\":" + std::to_string(reply.status) + ",\"headers\":[" + headers +
                     "],\"body\":\"" + toHex(reply.body) + "\",\"delay\":" + delay +
                     ",\"close\":" + (reply.closeWithoutReply ? "true" : "false");
  if (reply.padBytes > 0)
    json += ",\"pad\":{\"at\":" + std::to_string(reply.padAt) +
            ",\"bytes\":" + std::to_string(reply.padBytes) + "}";
  if (reply.sendsRaw) json += ",\"raw\":\"" + toHex(reply.raw) + "\"";
  if (reply.held) json += ",\"held\":true";
  if (reply.floods) {
    char interval[32];
    std::snprintf(interval, sizeof interval, "%.3f", reply.flood.intervalSeconds);
    json += std::string(",\"flood\":{\"chunked\":") + (reply.flood.chunked ? "true" : "false") +
            ",\"length\":" + std::to_string(reply.flood.declaredLength) +
            ",\"interval\":" + interval + "}";
  }
  return json + "}";
}

// The temporary file lies in the same folder, so the rename replaces the target in one step and a
// reader finds either the old content or all of the new.
bool writeAtomically(const std::string& path, const std::string& content) {
  std::string temporary = path + ".tmp";
  return writeFile(temporary, content) && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

StandInReply rawReply(std::string bytes) {
  StandInReply reply;
  reply.sendsRaw = true;
  reply.raw = std::move(bytes);
  return reply;
}

StandInReply heldReply(int status, std::string body) {
  StandInReply reply(status, std::move(body));
  reply.held = true;
  return reply;
}

// Only the offset and the count go into the script, so a very large body doesn't make the script
// large.
StandInReply paddedReply(std::string body, std::size_t at, std::size_t bytes, int status) {
  StandInReply reply(status, std::move(body));
  reply.padAt = at;
  reply.padBytes = bytes;
  return reply;
}

StandInReply floodReply(const StandInFlood& flood, int status) {
  StandInReply reply(status);
  reply.floods = true;
  reply.flood = flood;
  return reply;
}

IdentityStandIn::IdentityStandIn(ServerCertificate certificate)
    : IdentityStandIn(false, certificate) {}

IdentityStandIn IdentityStandIn::plainHTTP() {
  return IdentityStandIn(true, ServerCertificate::Trusted);
}

IdentityStandIn::IdentityStandIn(bool inPlain, ServerCertificate certificate) : plain(inPlain) {
  // Gives each object in this process its own folder, starting at standin-1. The mkdir below fails
  // on a folder that already exists, so records of an earlier server aren't mixed in.
  static std::atomic<int> serial{0};
  folder = testHome() + "/standin-" + std::to_string(++serial);
  if (mkdir(folder.c_str(), 0700) != 0) throw std::runtime_error("no folder for the stand-in");
  // Written before the process starts, so a script is there from the beginning: no listed replies,
  // and status 200 with an empty body as the default.
  script({});
  std::vector<std::string> arguments = {
      ZEL_TEST_PYTHON3, std::string(ZEL_TEST_SOURCE_DIR) + "/support/identity_standin.py", "--dir",
      folder};
  if (plain) {
    arguments.push_back("--plain");
  } else {
    CertificateFiles files = serverCertificate(certificate);
    arguments.insert(arguments.end(), {"--cert", files.chain, "--key", files.key});
  }
  if (!process.start(arguments, folder + "/output.txt"))
    throw std::runtime_error("the stand-in could not be started");
  // Looks for the port about every 10 ms for up to 20 seconds of sleeping, and gives up early when
  // the process has ended.
  for (int waited = 0; waited < 20000; waited += 10) {
    std::string port = readFile(folder + "/port");
    if (!port.empty()) {
      listenPort = std::stoi(port);
      return;
    }
    if (!process.isRunning()) break;
    sleepMillis(10);
  }
  // Stopped before its output is read, so the exception's text includes what the process wrote
  // while ending.
  process.stop();
  throw std::runtime_error("the stand-in did not start: " + readFile(folder + "/output.txt"));
}

IdentityStandIn::~IdentityStandIn() { process.stop(); }

std::string IdentityStandIn::baseURL() const {
  return std::string(plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(listenPort);
}

void IdentityStandIn::script(const std::vector<StandInReply>& replies,
                             const StandInReply& fallback) {
  std::string list;
  for (const StandInReply& reply : replies) {
    if (!list.empty()) list += ",";
    list += replyJson(reply);
  }
  // The number grows with each call, so two scripts with the same replies still differ. The
  // constructor's script is number 1.
  std::string json = "{\"generation\":" + std::to_string(++generation) + ",\"replies\":[" + list +
                     "],\"default\":" + replyJson(fallback) + "}";
  if (!writeAtomically(folder + "/script.json", json))
    throw std::runtime_error("the stand-in's script could not be written");
}

std::vector<std::string> IdentityStandIn::requests() const {
  std::vector<std::string> names;
  std::string records = folder + "/records";
  // No records folder means no requests yet, and the result is empty.
  if (DIR* directory = opendir(records.c_str())) {
    while (dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".raw") == 0) names.push_back(name);
    }
    closedir(directory);
  }
  // readdir promises no order, so the order of arrival rests on the record names sorting that way
  // as text.
  std::sort(names.begin(), names.end());
  std::vector<std::string> raw;
  for (const std::string& name : names) raw.push_back(readFile(records + "/" + name));
  return raw;
}

bool IdentityStandIn::waitForRequests(std::size_t count, int timeoutMillis) const {
  // Checks before looking at the time, so a timeout of 0 still checks once. Only the sleeps are
  // counted: with 25 the last check comes at 30.
  for (int waited = 0;; waited += 10) {
    if (requests().size() >= count) return true;
    if (waited >= timeoutMillis) return false;
    sleepMillis(10);
  }
}

void IdentityStandIn::release() {
  // The file is empty; its being there is the signal.
  if (!writeAtomically(folder + "/release", ""))
    throw std::runtime_error("the stand-in's held answers could not be released");
}

int IdentityStandIn::connections() const {
  std::string count = readFile(folder + "/connections");
  // A file that is missing or still empty counts as no connections.
  return count.empty() ? 0 : std::stoi(count);
}

// Without an empty line, find gives npos and the whole text is returned as the head.
std::string requestHead(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n")); }

std::string requestBody(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  // Skips the four bytes of the empty line. An unfinished head gives an empty body, the same as a
  // request without one.
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

std::vector<std::string> requestFieldLines(const std::string& raw) {
  std::string head = requestHead(raw);
  std::vector<std::string> lines;
  // Starting at the first line end skips the request line; a head with no line end gives no lines.
  // The head was cut before its last line end, so the last field runs to the end of the text: "GET
  // / HTTP/1.1\r\nHost: a\r\nX: 1" gives "Host: a" and "X: 1".
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    std::size_t end = head.find("\r\n", start);
    lines.push_back(head.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end;
  }
  return lines;
}

}  // namespace zeltest
