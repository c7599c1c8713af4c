// Prints the machine signature, optionally read below a fixture system root
// given as the only argument, so tests can compare separate processes.
#include <cstdio>

#include "base/os/SystemLayer.h"
#include "base/platform/MachineSignature.h"

int main(int argc, char** argv) {
  if (argc > 1) zel::os::setSystemRootForTesting(argv[1]);
  MachineSignature signature;
  if (!GenerateMachineSignature(&signature)) return 1;
  std::printf("%s\n", signature.text);
  return 0;
}
