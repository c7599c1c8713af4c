// One request whose host name is never resolved, in a fresh process with
// mount and network namespaces of its own: the resolver it is given listens
// on 127.0.0.1 and never answers, and gives up only after 20 seconds.
//   client_net_lookup_probe <folder> <time limit s> cancel|wait
// ("cancel" sends a cancel message once the resolver's query has come in)
// prints "<connector result> <milliseconds taken>" and exits 0; exits 3
// when it cannot have namespaces of its own, 4 when the silent resolver
// cannot be set up, 2 on wrong arguments.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "client/net/HTTPConnector.h"
#include "tests/client/net/CancelSender.h"

namespace {

enum ProbeExit {
  kProbeRan = 0,               // the request ran; its outcome is printed
  kProbeBadArguments = 2,      // not called as above
  kProbeNoNamespaces = 3,      // no mount and network namespaces of its own
  kProbeNoSilentResolver = 4,  // the silent resolver could not be set up
};

// The resolver file in folder, bound over the system's in this namespace.
bool useSilentResolver(const std::string& folder) {
  std::string path = folder + "/silent-resolv.conf";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool written = std::fputs("nameserver 127.0.0.1\noptions timeout:20 attempts:1\n", file) >= 0;
  written = std::fclose(file) == 0 && written;
  return written && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// A fresh network namespace starts with its loopback down.
bool raiseLoopback() {
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  ifreq loopback{};
  std::memcpy(loopback.ifr_name, "lo", sizeof "lo");
  bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
  loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
  up = up && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
  close(control);
  return up;
}

// Bound and never read: every query waits for the resolver's time-out.
// The socket, or -1.
int listenSilently() {
  int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (silent >= 0 && bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return silent;
  if (silent >= 0) close(silent);
  return -1;
}

// Waits until a query has come in on the silent socket: the lookup is under way.
bool queryArrives(int silent) {
  pollfd query{silent, POLLIN, 0};
  int ready;
  do {
    ready = poll(&query, 1, 60 * 1000);
  } while (ready < 0 && errno == EINTR);
  return ready == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return kProbeBadArguments;
  int timeLimitSeconds = std::atoi(argv[2]);
  const std::string cancelMode = argv[3];
  if (cancelMode != "cancel" && cancelMode != "wait") return kProbeBadArguments;
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return kProbeNoNamespaces;
  int silent = -1;
  if (!useSilentResolver(argv[1]) || !raiseLoopback() || (silent = listenSilently()) < 0)
    return kProbeNoSilentResolver;
  std::thread canceller;
  if (cancelMode == "cancel") {
    canceller = std::thread([silent] {
      int connection = nettest::connectToCancelPort();
      // Sent only while the lookup is under way; without a query the request
      // ends by itself and the probe's result shows it.
      if (connection >= 0 && queryArrives(silent))
        static_cast<void>(nettest::sendMessage(connection, 1));
      else if (connection >= 0)
        close(connection);
    });
  }
  auto start = std::chrono::steady_clock::now();
  HTTPConnector connector;
  zel::net::HTTPHeaderMap headers;
  std::string body;
  int result = connector.SendHTTPRequest("https://identity.example", "/zel/token/v1", "POST",
                                         &headers, "", nullptr, &body, timeLimitSeconds);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (canceller.joinable()) canceller.join();
  std::printf("%d %lld\n", result, static_cast<long long>(took.count()));
  return kProbeRan;
}
