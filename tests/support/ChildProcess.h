// A helper process that a test starts and stops (the identity stand-in,
// squid): spawned with its output in a file, stopped by its own process id.
// Owned and used by one test thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zeltest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // stops the process when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts arguments[0] (a path) with the arguments; standard output and
  // error go to outputPath. False when it could not be started.
  bool start(const std::vector<std::string>& arguments, const std::string& outputPath);

  // Whether the process has not ended yet.
  bool isRunning();

  // SIGTERM, then SIGKILL when it has not ended within the grace time.
  void stop(int graceMillis = 10000);

  pid_t id() const { return pid; }

 private:
  pid_t pid = -1;  // the running process; -1 when none
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool acceptsConnections(int port);

// Sleeps for the given milliseconds.
void sleepMillis(int millis);

}  // namespace zeltest
