// The one layer between the library and the operating system for users,
// folders, versions and machine facts: every other unit asks here instead of
// calling getpwuid_r, logind, uname or reading sysfs itself. It logs nothing
// and may be called from any thread; its only state is the system root seam.
#pragma once

#include <sys/types.h>
#include <string>

namespace zel::os {

// Home folder of the effective user: $HOME when set, absolute and not "/",
// else the password database entry. Empty when neither is available.
std::string homeFolder();

// The active user of seat0 as logind reports it; false when there is none
// (no logind, no session), in which case callers use the effective user.
[[nodiscard]] bool consoleUser(uid_t& outUid);

// For a root process with another user at the console: that user, their
// primary group and home (absolute, not "/", without a trailing separator).
// False for any other process, without a console user, when root is at the
// console, or when the console user has no usable home.
[[nodiscard]] bool consoleUserServed(uid_t& outUid, gid_t& outGroup, std::string& outHome);

// Home folder of the console user for a root process that serves one (see
// consoleUserServed), else homeFolder().
std::string consoleUserHomeFolder();

// Home folder of a user from the password database; empty when unknown.
std::string homeFolderOfUser(uid_t uid);

// Logon name of the effective user from the password database (never $USER).
std::string userName();

// The user's data folder: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share; it and its missing parents are created 0700. Empty when
// no home is known or the folder cannot be made.
std::string userDataFolder();

// The machine-wide data folder.
std::string localDataFolder();

// Release numbers of the running kernel from uname ("6.1.0-13" gives 6, 1, 0).
[[nodiscard]] bool osVersion(int& outMajor, int& outMinor, int& outBugFix);

// Folder that holds the running executable (/proc/self/exe).
std::string executableFolder();

// Machine facts. Every file below /sys, /etc and /var/lib is read below the
// system root, which only tests move (a fixture tree in place of "/"), so
// that no outside setting can steer what seeds the store's keys.
void setSystemRootForTesting(const std::string& root);

// The sysfs folder of the interface that stands for the primary Ethernet
// interface: the Ethernet-type interface backed by a device with a permanent
// address and the lowest ifindex, else any non-loopback Ethernet-type one with
// a permanent address (lowest ifindex). False when there is none.
[[nodiscard]] bool primaryEthernetInterface(std::string& outInterfacePath);

// The six bytes of an interface's hardware address; false when the address
// cannot be read or is all zero.
[[nodiscard]] bool interfaceHardwareAddress(const std::string& interfacePath,
                                            unsigned char outAddress[6]);

// The platform serial number: the DMI product serial when readable and not a
// vendor placeholder, else the machine id. Surrounding white space removed.
[[nodiscard]] bool platformSerialNumber(std::string& outSerial);

// The machine id from /etc/machine-id, else /var/lib/dbus/machine-id.
[[nodiscard]] bool machineId(std::string& outId);

}  // namespace zel::os
