// Helper process of the cross-process test: configures the front end and
// writes <count> numbered lines once the start file appears.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logging/Logger.h"
#include "support/LogLocks.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <writer id> <count> <start file>\n", argv[0]);
    return 2;
  }
  int writer = atoi(argv[1]);
  int count = atoi(argv[2]);
  Logger* logger = Logger::getInstance();
  logger->configure(Logger::kVerbosityInfo, "ZELLib", nullptr);
  for (int waited = 0; access(argv[3], F_OK) != 0; ++waited) {
    if (waited > 20000) return 3;
    usleep(1000);
  }
  // Long lines make a torn or interleaved write easy to see.
  std::string padding(240, static_cast<char>('a' + writer % 26));
  for (int line = 0; line < count; ++line)
    logger->logInfo("Writer", "writer %d line %d %s end", writer, line, padding.c_str());
  zeltest::noteSetsMadeHereInHome();
  return 0;
}
