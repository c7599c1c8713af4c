// Thin file helpers of the dispatch client: open, status, existence, removal,
// folder creation, the temporary folder and reading one line. Stateless and
// silent; any thread.
#pragma once

#include <sys/stat.h>
#include <cstddef>
#include <cstdio>

// fopen of the path in the mode.
[[nodiscard]] FILE* openFileStream(const char* path, const char* mode);

// stat of the path; 0 on success.
int getFileStat(const char* path, struct stat* out);

// True when access with F_OK succeeds (a final link is followed).
[[nodiscard]] bool pathExists(const char* path);

// unlink; 0 on success.
int removeFile(const char* path);

// mkdir with mode 0755; 0 on success.
[[nodiscard]] int createFolder(const char* path);

// "/tmp" into the buffer and the buffer; null (nothing written) when size is below 5.
[[nodiscard]] char* getTempFolder(char* buffer, size_t size);

// Reads one line (ended by LF, CR LF or a lone CR) and keeps at most size - 1
// characters of it, NUL-terminated; the number kept, or -1 when the end of the
// file came before any character was kept.
[[nodiscard]] int readFileLine(FILE* stream, char* buffer, int size);
