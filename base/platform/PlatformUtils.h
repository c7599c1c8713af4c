// The util helpers through which the library reaches strings, folders and
// files: conversions, folder creation, file checks, a bounded copy, Base64 and
// the well-known folders. They keep no state, hand out only values and may be
// called from any thread; failures are logged under "Native-Utils".
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

// The platform's native text type for paths and texts handed to the system:
// UTF-8 in a std::string, so the conversions below only copy.
using NativeString = std::string;

// The conversions copy the text (null gives ""); always true.
bool utilConvertToString(const char* inNativeText, std::string& outText);
bool utilConvertStringToNativeString(const std::string& inText, NativeString& outNative);
bool utilConvertToNativeString(const char* inText, NativeString& outNative);
// Signed decimal text of the value ("%d").
bool utilConvertIntToNativeString(int inValue, NativeString& outNative);

// Creates the folder and its missing parents with mode 0775 (less the umask),
// owner unchanged. Something that already exists at the path counts as made.
[[nodiscard]] bool utilCreateDirectory(const NativeString& inPath);

// Creates the folder and its missing parents with the mode. Unless owner or
// group is -1, chown and chmod are applied to the folder and to every parent
// made on the way; they never follow a symbolic link.
[[nodiscard]] bool utilCreateDirectoryRecursive(const char* inPath, uid_t inOwner, gid_t inGroup,
                                                mode_t inMode);

// True when something that is not a folder exists at the path (a final
// symbolic link is followed); false for invalid UTF-8.
[[nodiscard]] bool utilFileExistsAtPath(const NativeString& inPath);

// Removes the file when utilFileExistsAtPath sees one; true when there is
// nothing to remove (a folder is left alone).
[[nodiscard]] bool utilDeleteFileIfExitsAtPath(const NativeString& inPath);

// strlcpy: copies at most inDstSize - 1 characters and always terminates;
// true only when the whole text fitted.
[[nodiscard]] bool utilSafeStringCopy(char* outDst, size_t inDstSize, const char* inSrc);

// Appends the Base64 text of the bytes of inData up to its first NUL (and
// never beyond inLength bytes); false for null data or length 0.
[[nodiscard]] bool utilEncodeDataInBase64(const char* inData, int inLength, std::string& outText);

// Appends the standard Base64 text (RFC 4648, "=" padding, no line breaks).
void utilBase64EncodeRange(const unsigned char* inBegin, const unsigned char* inEnd,
                           std::string& outText);

// Home folder of the effective user ($HOME when absolute); always true.
bool utilGetUserHomeFolder(NativeString& outPath);

// Home folder of the user at the console (logind seat0), else the effective
// user's; always true.
bool utilGetConsoleUserHomeFolder(NativeString& outPath);

// The user's application data folder ($XDG_DATA_HOME or ~/.local/share),
// created 0700 when missing; out unchanged on failure.
[[nodiscard]] bool utilGetUserAppDataFolder(NativeString& outPath);

// Removes the last path component in place: /a/b.db gives /a, /a gives /,
// / stays, vks.db gives ""; false (path unchanged) for invalid UTF-8.
[[nodiscard]] bool utilDeleteLastPathComponent(NativeString& ioPath);

// Autorelease pools have nothing to collect here; the calls still pair.
void* utilCreateAutoreleasePool();
void utilReleaseAutoreleasePool(void* inPool);

namespace zel::platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
[[nodiscard]] bool utilIsValidUTF8(const std::string& inText);

}  // namespace zel::platform
