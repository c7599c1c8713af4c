// The one layer between the library and the operating system for users,
// folders and versions: every other unit asks here instead of calling
// getpwuid_r, logind or uname itself. It keeps no state, logs nothing and
// may be called from any thread.
#pragma once

#include <string>
#include <sys/types.h>

namespace zel::os {

// Home folder of the effective user: $HOME when set and absolute, else the
// password database entry. Empty when neither is available.
std::string homeFolder();

// The active user of seat0 as logind reports it; false when there is none
// (no logind, no session), in which case callers use the effective user.
bool consoleUser(uid_t& outUid);

// Home folder of the console user: the password database entry of the
// console user when that is another user, else homeFolder().
std::string consoleUserHomeFolder();

// Home folder of a user from the password database; empty when unknown.
std::string homeFolderOfUser(uid_t uid);

// Logon name of the effective user from the password database (never $USER).
std::string userName();

// The user's data folder: $XDG_DATA_HOME when set and absolute, else
// $HOME/.local/share, created 0700 when missing. Empty when no home is known.
std::string userDataFolder();

// The machine-wide data folder.
std::string localDataFolder();

// Release numbers of the running kernel from uname ("6.1.0-13" gives 6, 1, 0).
bool osVersion(int& outMajor, int& outMinor, int& outBugFix);

// Folder that holds the running executable (/proc/self/exe).
std::string executableFolder();

// When the process runs as root and the console user is someone else, hands
// a folder or file it created in that user's home over to that user.
void giveToConsoleUser(const std::string& path);

}  // namespace zel::os
