/*
 * Runs a squid process for the lifetime of one object. The constructor prepares a folder with the
 * password file, then lets startOnFreePort pick a port, write the configuration for it and wait
 * until squid accepts connections. Failures in the constructor surface as exceptions, the last one
 * carrying squid's own output. The destructor stops the process but leaves the folder in the
 * test's HOME.
 */
#include "support/SquidProxy.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TestEnvironment.h"

namespace zeltest {

namespace {

// Started as root, squid runs as this user; it then needs its own folder.
const char* const kSquidUser = "proxy";

// squid applies the first http_access rule that matches, so the allow line must stay above "deny
// all". No pid file is written, so several instances do not compete for one.
std::string configuration(const std::string& folder, int port, bool asRoot) {
  std::string text = "http_port 127.0.0.1:" + std::to_string(port) +
                     "\n"
                     "pid_filename none\n"
                     "cache_log " +
                     folder +
                     "/cache.log\n"
                     "access_log " +
                     folder +
                     "/access.log\n"
                     "coredump_dir " +
                     folder +
                     "\n"
                     "cache deny all\n"
                     "cache_mem 8 MB\n"
                     "shutdown_lifetime 0 seconds\n"
                     "pinger_enable off\n"
                     "visible_hostname zeltest\n"
                     "auth_param basic program " ZEL_TEST_SQUID_BASIC_AUTH " " +
                     folder +
                     "/passwords\n"
                     "auth_param basic realm zeltest\n"
                     "acl authenticated proxy_auth REQUIRED\n"
                     "http_access allow authenticated\n"
                     "http_access deny all\n";
  if (asRoot) text += std::string("cache_effective_user ") + kSquidUser + "\n";
  return text;
}

}  // namespace

SquidProxy::SquidProxy(const std::string& user, const std::string& password) {
  bool asRoot = geteuid() == 0;
  // Counts the objects of this process, giving each its own folder; mkdir would fail on a folder
  // that already exists.
  static int serial = 0;
  folder = testHome() + "/squid-" + std::to_string(++serial);
  if (mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("no folder for squid");
  int exitCode = -1;
  // printf '%s' passes percent signs and backslashes through unchanged and adds no line feed that
  // could be mistaken for part of the password.
  std::string hash = runCommand(
      "printf '%s' " + shellQuote(password) + " | openssl passwd -apr1 -stdin", &exitCode);
  if (exitCode != 0 || hash.empty()) throw std::runtime_error("no password hash for squid");
  if (!writeFile(folder + "/passwords", user + ":" + hash))
    throw std::runtime_error("no password file");
  // writeFile creates files as 0600. The helper that checks passwords may run as another user than
  // the file's owner, so reading is opened to all.
  chmod((folder + "/passwords").c_str(), 0644);
  if (asRoot) {
    // squid drops to its own user, which must reach its folder inside HOME.
    passwd* account = getpwnam(kSquidUser);
    if (account == nullptr) throw std::runtime_error("no user for squid");
    // Execute permission alone lets the other user pass through HOME to the folder without listing
    // it.
    chmod(testHome().c_str(), 0711);
    if (chown(folder.c_str(), account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("squid's folder cannot be handed over");
  }
  // A port free a moment ago can be taken before squid binds it: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnFreePort()) return;
  }
  throw std::runtime_error("squid did not start: " + readFile(folder + "/output.txt") +
                           readFile(folder + "/cache.log"));
}

bool SquidProxy::startOnFreePort() {
  // Chosen anew on each attempt, so the configuration below has to be rewritten with it.
  listenPort = freeLoopbackPort();
  if (listenPort <= 0) return false;
  std::string conf = folder + "/squid.conf";
  if (!writeFile(conf, configuration(folder, listenPort, geteuid() == 0))) return false;
  chmod(conf.c_str(), 0644);
  // With -N squid stays in the foreground instead of detaching, so isRunning and stop act on squid
  // itself.
  if (!process.start({ZEL_TEST_SQUID, "-N", "-f", conf}, folder + "/output.txt")) return false;
  // Up to 1500 polls, 20 ms apart, give about 30 seconds. An early exit, such as a port already
  // taken, ends the wait at once and leaves the next attempt to the constructor.
  for (int waited = 0; waited < 30000; waited += 20) {
    if (!process.isRunning()) return false;
    if (acceptsConnections(listenPort)) return true;
    sleepMillis(20);
  }
  process.stop();
  return false;
}

SquidProxy::~SquidProxy() { process.stop(); }

std::string SquidProxy::url() const { return "http://127.0.0.1:" + std::to_string(listenPort); }

}  // namespace zeltest
