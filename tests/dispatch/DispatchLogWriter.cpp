// Helper process of the dispatch log tests: each run is a fresh process, so
// the log is made anew by its first use here.
//   dispatch_log_writer threads <threads> <lines>   threads log at once from the start
//   dispatch_log_writer lines <level> <text> ...    one line per pair, text as data
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/DispatchLogger.h"

namespace {

void logAt(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logAt(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  DispatchLogger::getInstance()->log(level, "DispatchClientLib", fmt, args);
  va_end(args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "threads") == 0) {
    int threads = atoi(argv[2]);
    int lines = atoi(argv[3]);
    std::vector<std::thread> workers;
    // Every thread's first call may be the one that builds the log.
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t, lines] {
        for (int line = 0; line < lines; ++line)
          DispatchLogger::getInstance()->logInfo("DispatchClientLib", "thread %d line %d", t, line);
      });
    }
    for (std::thread& worker : workers) worker.join();
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "lines") == 0 && argc % 2 == 0) {
    for (int i = 2; i + 1 < argc; i += 2) logAt(atoi(argv[i]), "%s", argv[i + 1]);
    return 0;
  }
  fprintf(stderr, "usage: %s threads <threads> <lines> | lines <level> <text> ...\n", argv[0]);
  return 2;
}
