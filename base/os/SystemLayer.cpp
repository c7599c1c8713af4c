#include "base/os/SystemLayer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/os/FileSystem.h"
#include "base/os/ForkLocks.h"
#include "base/os/Mutex.h"
#include "base/os/SystemCalls.h"
#include "base/os/Text.h"

namespace zel::os {
namespace {

// Reads one password database entry (through the seam); fills whichever
// outputs are given.
bool lookupUser(uid_t uid, std::string* outHome, std::string* outName, gid_t* outGroup = nullptr) {
  // The entry is fetched whole before anything is copied, so a failed lookup leaves the outputs
  // alone. homeFolderOfUser and userName rely on that: they ignore the result and go on with the
  // empty text they started from.
  UserEntry entry;
  if (!systemCalls().userEntry(uid, &entry)) return false;
  if (outHome) *outHome = entry.home;
  if (outName) *outName = entry.name;
  if (outGroup) *outGroup = entry.group;
  return true;
}

// Null, which secure_getenv gives for an unset variable, counts as not absolute, and so does an
// empty text, whose first character is its NUL.
bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A home that folders can be made in: absolute and not the root itself.
bool isUsableHome(const std::string& home) {
  // The root test is made on the stripped text because that is the form homeFolder and
  // consoleUserServed hand out.
  return !home.empty() && home[0] == '/' && withoutTrailingSeparators(home) != "/";
}

// The system root seam.
Mutex systemRootLock;                               // guards systemRoot
std::string systemRoot GUARDED_BY(systemRootLock);  // "" for "/", else a fixture tree
[[maybe_unused]] const bool systemRootLockRegistered =
    (registerForkLock(LockRank::kSystemRoot, systemRootLock), true);

// The stored root has no trailing slash and the argument starts with one, so plain joining gives
// one separator: "/tmp/tree" and "/etc/machine-id" become "/tmp/tree/etc/machine-id".
std::string underSystemRoot(const std::string& absolutePath) {
  MutexLock guard(systemRootLock);
  return systemRoot + absolutePath;
}

// Reads a small sysfs or /etc file whole (at most 4 KiB).
bool readSmallFile(const std::string& path, std::string& outText) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  char buffer[4096];
  std::string text;
  // One read may return less than the file holds, so only a result of 0 ends the text. A read
  // interrupted by a signal is simply repeated.
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Bounds the memory used for a file that never ends. Exactly 4096 bytes pass; a 4097th byte
    // stops the loop and makes the size test after close refuse the file.
    if (text.size() > sizeof(buffer)) break;
  }
  close(fd);
  if (text.size() > sizeof(buffer)) return false;
  // An empty file is a success with an empty text, so callers that need a value must test for that
  // themselves.
  outText = text;
  return true;
}

bool readNumber(const std::string& path, long& outValue) {
  std::string text;
  if (!readSmallFile(path, text)) return false;
  text = trimmed(text);
  // Without this test strtol would return 0 with end on the NUL, and a blank file would pass as
  // the number 0.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but never clears it, so an old error would otherwise
  // spoil a good value. The whole text must be the number: "1" passes, "1x" leaves end on the 'x'
  // and fails.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  outValue = value;
  return true;
}

// Firmware fills unset serial fields with texts like these.
bool isPlaceholderSerial(const std::string& serial) {
  // Entries must be in lower case, since the serial is lowered before it is compared. Whole texts
  // are compared, so "unknown1" does not match "unknown".
  static const char* const kPlaceholders[] = {"none",
                                              "not specified",
                                              "not applicable",
                                              "not available",
                                              "n/a",
                                              "unknown",
                                              "default string",
                                              "to be filled by o.e.m.",
                                              "system serial number",
                                              "chassis serial number",
                                              "serial number",
                                              "0123456789",
                                              "123456789"};
  if (serial.empty()) return true;
  std::string lower(serial);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The list is tried first, then the test for one repeated character, which also refuses any
  // serial of a single character, such as "7".
  for (const char* placeholder : kPlaceholders)
    if (lower == placeholder) return true;
  // "0000000", "FFFFFFFF", "........" and the like.
  return std::all_of(serial.begin(), serial.end(), [&](char c) { return c == serial[0]; });
}

// One candidate for the primary interface.
struct InterfaceCandidate {
  long ifindex;      // kernel interface index; the lowest one wins
  bool hasDevice;    // backed by a device (a "device" entry exists)
  std::string path;  // sysfs folder of the interface
};

}  // namespace

// secure_getenv gives null in a process running with raised rights, such as a set-user-ID program,
// so HOME is then ignored and the password database decides. The result can be empty, which
// userDataFolder tests for.
std::string homeFolder() {
  // A HOME of "/" is refused like an empty or relative one: the user's
  // folders would land at the file system root.
  const char* home = secure_getenv("HOME");
  if (home != nullptr && isUsableHome(home)) return withoutTrailingSeparators(home);
  return homeFolderOfUser(geteuid());
}

bool consoleUser(uid_t& outUid) { return systemCalls().consoleUser(&outUid); }

std::string homeFolderOfUser(uid_t uid) {
  std::string home;
  lookupUser(uid, &home, nullptr);
  return withoutTrailingSeparators(home);
}

// Works through locals and writes the three outputs together at the end, so on true they all
// describe the same user and on false they keep their earlier values.
bool consoleUserServed(uid_t& outUid, gid_t& outGroup, std::string& outHome) {
  // Only a root process may act as another user; every other process keeps
  // to its own home, whoever sits at the console.
  uid_t console = 0;
  // The test for root comes first, so an ordinary process never asks for the console user at all.
  if (geteuid() != 0 || !consoleUser(console) || console == 0) return false;
  std::string home;
  gid_t group = 0;
  // A console user without a usable home has none to name; the effective
  // user's stands in, never an empty text.
  if (!lookupUser(console, &home, nullptr, &group) || !isUsableHome(home)) return false;
  outUid = console;
  outGroup = group;
  outHome = withoutTrailingSeparators(home);
  return true;
}

std::string consoleUserHomeFolder() {
  uid_t console = 0;
  gid_t group = 0;
  std::string home;
  if (consoleUserServed(console, group, home)) return home;
  return homeFolder();
}

std::string userName() {
  std::string name;
  lookupUser(geteuid(), nullptr, &name);
  return name;
}

std::string userDataFolder() {
  const char* xdg = secure_getenv("XDG_DATA_HOME");
  std::string folder;
  // A relative value is treated like an unset one; it would name a different folder after each
  // change of the working directory.
  if (isAbsolute(xdg)) {
    folder = xdg;
  } else {
    std::string home = homeFolder();
    // An empty home would otherwise turn into "/.local/share", a folder at the file system root.
    if (home.empty()) return home;
    folder = home + "/.local/share";
  }
  folder = withoutTrailingSeparators(folder);
  FolderResult made = makeFolders(folder, 0700);
  if (made != FolderResult::kMade && made != FolderResult::kExisted) return std::string();
  return folder;
}

std::string localDataFolder() { return "/usr/local/share"; }

// Reads up to three numbers joined by dots and stops at the first other character: "6.1-rc3" gives
// 6 and 1, ends at the '-', and leaves the third number 0.
bool osVersion(int& outMajor, int& outMinor, int& outBugFix) {
  struct utsname names {};
  if (uname(&names) != 0) return false;
  int parts[3] = {0, 0, 0};
  const char* cursor = names.release;
  for (int index = 0; index < 3; ++index) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(cursor, &end, 10);
    // An unmoved end pointer means there were no digits. Only a bad first number is a failure; a
    // later one keeps its 0, so "6.x" gives 6, 0, 0. The range test comes before the cast to int,
    // which could not hold a larger value.
    if (end == cursor || errno != 0 || value < 0 || value > INT_MAX) {
      if (index == 0) return false;
      break;
    }
    parts[index] = static_cast<int>(value);
    if (*end != '.') break;
    cursor = end + 1;
  }
  outMajor = parts[0];
  outMinor = parts[1];
  outBugFix = parts[2];
  return true;
}

std::string executableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL, so the text is built from the returned length.
  // "/usr/bin/tool" then gives "/usr/bin", and "/tool" gives "/".
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  std::string exe(path, static_cast<size_t>(length));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// A root of "/" is reduced to the empty text, the same as the default. The change applies to paths
// built afterwards.
void setSystemRootForTesting(const std::string& root) {
  MutexLock guard(systemRootLock);
  systemRoot = root;
  while (!systemRoot.empty() && systemRoot.back() == '/') systemRoot.pop_back();
}

bool primaryEthernetInterface(std::string& outInterfacePath) {
  // The prefix is fetched once, so the whole scan stays in one tree even if the root is changed
  // meanwhile.
  const std::string netFolder = underSystemRoot("/sys/class/net");
  DIR* folder = opendir(netFolder.c_str());
  if (folder == nullptr) return false;
  std::vector<InterfaceCandidate> candidates;
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "lo") continue;
    std::string path = netFolder + "/" + name;
    long type = 0;
    long assignType = -1;
    long ifindex = 0;
    unsigned char address[6];
    // ARPHRD_ETHER (1) covers wired and wireless Ethernet; only a permanent
    // address (addr_assign_type 0) stays the same across boots.
    if (!readNumber(path + "/type", type) || type != 1) continue;
    if (!readNumber(path + "/addr_assign_type", assignType) || assignType != 0) continue;
    if (!readNumber(path + "/ifindex", ifindex)) continue;
    // The bytes are not used here. The read keeps out an interface without a usable address, which
    // could otherwise win by its low index and leave the caller with no address.
    if (!interfaceHardwareAddress(path, address)) continue;
    struct stat info {};
    // Virtual interfaces such as bridges have no "device" entry; they stay candidates but rank
    // behind those that have one.
    bool hasDevice = stat((path + "/device").c_str(), &info) == 0;
    candidates.push_back(InterfaceCandidate{ifindex, hasDevice, path});
  }
  closedir(folder);
  if (candidates.empty()) return false;
  // readdir gives no fixed order, so the choice must rest on the values alone. With index 2
  // without a device and indexes 3 and 5 with one, 3 wins: the device counts before the index.
  auto best = std::min_element(candidates.begin(), candidates.end(),
                               [](const InterfaceCandidate& a, const InterfaceCandidate& b) {
                                 if (a.hasDevice != b.hasDevice) return a.hasDevice;
                                 return a.ifindex < b.ifindex;
                               });
  outInterfacePath = best->path;
  return true;
}

bool interfaceHardwareAddress(const std::string& interfacePath, unsigned char outAddress[6]) {
  std::string text;
  if (!readSmallFile(interfacePath + "/address", text)) return false;
  text = trimmed(text);
  unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
  // Exactly six two-digit hex groups separated by ':'.
  if (text.size() != 17) return false;
  for (int index = 0; index < 6; ++index) {
    // Each group takes three characters, two digits and a ':', so group 5 starts at 15 and ends
    // the 17 characters without a separator.
    const char* group = text.c_str() + index * 3;
    // Both characters are checked because strtol alone would accept a leading space or sign, such
    // as "+a".
    if (!std::isxdigit(static_cast<unsigned char>(group[0])) ||
        !std::isxdigit(static_cast<unsigned char>(group[1])))
      return false;
    if (index < 5 && group[2] != ':') return false;
    bytes[index] =
        static_cast<unsigned char>(std::strtol(std::string(group, 2).c_str(), nullptr, 16));
  }
  if (std::all_of(bytes, bytes + 6, [](unsigned char b) { return b == 0; })) return false;
  std::memcpy(outAddress, bytes, sizeof(bytes));
  return true;
}

// A file holding "To Be Filled By O.E.M." is trimmed, lowered and recognised as a placeholder, so
// the answer comes from machineId. The result is false only when both sources fail.
bool platformSerialNumber(std::string& outSerial) {
  std::string serial;
  // Readable by root only on most machines; others fall back to the machine id.
  if (readSmallFile(underSystemRoot("/sys/class/dmi/id/product_serial"), serial)) {
    serial = trimmed(serial);
    if (!isPlaceholderSerial(serial)) {
      outSerial = serial;
      return true;
    }
  }
  return machineId(outSerial);
}

// The first file with any text other than white space wins; a missing, oversized or blank one
// passes the search on to the next.
bool machineId(std::string& outId) {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string text;
    if (!readSmallFile(underSystemRoot(path), text)) continue;
    text = trimmed(text);
    if (text.empty()) continue;
    outId = text;
    return true;
  }
  return false;
}

}  // namespace zel::os
