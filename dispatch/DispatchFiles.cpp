/*
 * Turns null arguments into failure results before any system call is made. Path operations then
 * go through the systemCalls table, while streams come straight from fopen and belong to the
 * caller. Line reading keeps no state but the stream's own position.
 */
#include "dispatch/DispatchFiles.h"

#include <unistd.h>

#include <cstring>

#include "base/os/SystemCalls.h"

FILE* openFileStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return fopen(path, mode);
}

int getFileStat(const char* path, struct stat* out) {
  if (path == nullptr || out == nullptr) return -1;
  return zel::os::systemCalls().stat(path, out);
}

bool pathExists(const char* path) {
  return path != nullptr && zel::os::systemCalls().access(path, F_OK) == 0;
}

int removeFile(const char* path) {
  return path == nullptr ? -1 : zel::os::systemCalls().unlink(path);
}

int createFolder(const char* path) {
  return path == nullptr ? -1 : zel::os::systemCalls().mkdir(path, 0755);
}

char* getTempFolder(char* buffer, size_t size) {
  static const char kTempFolder[] = "/tmp";
  if (buffer == nullptr || size < sizeof(kTempFolder)) return nullptr;
  memcpy(buffer, kTempFolder, sizeof(kTempFolder));
  return buffer;
}

int readFileLine(FILE* stream, char* buffer, int size) {
  if (stream == nullptr || buffer == nullptr || size < 1) return -1;
  int kept = 0;
  bool endOfFile = false;
  for (;;) {
    int c = fgetc(stream);
    if (c == EOF) {
      endOfFile = true;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') {
      // A lone CR ends the line too; what follows it belongs to the next one.
      int next = fgetc(stream);
      if (next != '\n' && next != EOF) ungetc(next, stream);
      break;
    }
    // Characters past the limit are read and dropped, so the next call starts on a new line:
    // "abcdef" with size 4 keeps "abc" and returns 3.
    if (kept < size - 1) buffer[kept++] = static_cast<char>(c);
  }
  buffer[kept] = '\0';
  // A blank line returns 0, which keeps it distinct from the end of the file.
  return endOfFile && kept == 0 ? -1 : kept;
}
