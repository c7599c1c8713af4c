/*
 * Runs one helper program at a time and offers small helpers for loopback ports and pauses. A
 * successful start sets pid, and isRunning both asks about the process and collects its exit
 * status, after which pid is -1 and start may be called again. stop and the destructor go through
 * isRunning first, so no signal is sent to an id that has already been given back.
 */
#include "support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zeltest {

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::start(const std::vector<std::string>& arguments, const std::string& outputPath) {
  if (arguments.empty() || pid > 0) return false;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order, so standard error is copied only after standard output points at
  // the file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t started = -1;
  int result = posix_spawn(&started, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return false;
  pid = started;
  return true;
}

bool ChildProcess::isRunning() {
  if (pid <= 0) return false;
  int status = 0;
  // With WNOHANG, 0 means still running. An ended process is collected here, and an error also
  // counts as ended.
  pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == 0) return true;
  pid = -1;
  return false;
}

void ChildProcess::stop(int graceMillis) {
  if (!isRunning()) return;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < graceMillis; waited += 10) {
    if (!isRunning()) return;
    sleepMillis(10);
  }
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool acceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

void sleepMillis(int millis) {
  // 1500 ms becomes 1 s and 500,000,000 ns. After a signal, nanosleep leaves the remaining time in
  // pause and the loop continues with it.
  timespec pause{millis / 1000, (millis % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace zeltest
