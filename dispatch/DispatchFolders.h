// Where the dispatch client looks for its table: the folder of the host
// executable, the machine-wide data folder and the common folder below it,
// and reading the table file. Any thread; the only state is the test seam.
#pragma once

#include <cstdint>
#include <string>

#include "dispatch/DispatchStatus.h"

namespace zel::dispatch {

// Size of the folder buffers of getLocalAppSupportFolder and getCommonFolder.
constexpr size_t kDispatchPathBytes = 1024;

// The largest table file that is read. Real tables hold a few KiB of
// endpoints; the bound keeps a file planted in a shared folder from making
// the host allocate and read gigabytes.
constexpr int64_t kMaxDispatchTableBytes = int64_t{1} << 20;

// Tests only: the host folder and the machine-wide data folder the lookups
// report in place of the real ones; null restores the real one, an empty
// host folder stands for an unknown one. Nothing outside the process can set them.
void setDispatchFoldersForTesting(const char* hostFolder, const char* localDataFolder);

}  // namespace zel::dispatch

// A heap copy (free it with free) of the host executable's folder followed
// by "/"; null when it is unknown.
[[nodiscard]] char* getMainBundleParentPath();

// Whether the folder is a file package; there are none here, so always false.
bool isFilePackageAtPath(const char* path);

// The folder beside the host: DISPATCH_OK, or DISPATCH_NO_BUNDLE_PATH when it is unknown.
[[nodiscard]] DispatchStatus getBinaryFolder(std::string& out);

// The machine-wide data folder, created (0755) when missing, in the buffer
// of kDispatchPathBytes; null when it cannot be had or does not fit.
[[nodiscard]] char* getLocalAppSupportFolder(char* buffer);

// The data folder followed by "/Vexil", created (0755) when missing, in the
// buffer of kDispatchPathBytes; null when any step fails or the path does not fit.
[[nodiscard]] char* getCommonFolder(char* buffer);

// The whole file in a new zero-filled buffer one byte longer than the file
// (free it with free) stored in *out; the number of bytes read, or -1 (then
// *out is null) for a null out, a null or empty path, a file that cannot be
// opened or is no regular file (a final link is followed), a file over
// kMaxDispatchTableBytes (refused from its size, with an ERROR line, before
// anything is read), or a failed allocation.
[[nodiscard]] int64_t readFileContents(char** out, const char* path);
