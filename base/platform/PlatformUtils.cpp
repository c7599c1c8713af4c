#include "base/platform/PlatformUtils.h"

#include <cerrno>
#include <cstring>

#include "base/logging/Logger.h"
#include "base/logging/ZumiUtils.h"
#include "base/os/FileSystem.h"
#include "base/os/SystemCalls.h"
#include "base/os/SystemLayer.h"

using zel::platform::utilIsValidUTF8;

namespace {

const char* const kTag = "Native-Utils";

// The position of a character is the six-bit value it encodes, from 0 for A to 63 for the slash,
// so the order must not change.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Any non-null token will do: the pools have nothing to collect.
int autoreleasePoolToken;

}  // namespace

// Null counts as empty text rather than as a failure; the check is needed because assigning a null
// pointer to a std::string is undefined.
bool utilConvertToString(const char* inNativeText, std::string& outText) {
  outText = inNativeText != nullptr ? inNativeText : "";
  return true;
}

bool utilConvertStringToNativeString(const std::string& inText, NativeString& outNative) {
  outNative = inText;
  return true;
}

bool utilConvertToNativeString(const char* inText, NativeString& outNative) {
  outNative = inText != nullptr ? inText : "";
  return true;
}

bool utilConvertIntToNativeString(int inValue, NativeString& outNative) {
  outNative = std::to_string(inValue);
  return true;
}

bool utilCreateDirectory(const NativeString& inPath) {
  return utilCreateDirectoryRecursive(inPath.c_str(), static_cast<uid_t>(-1),
                                      static_cast<gid_t>(-1), 0775);
}

bool utilCreateDirectoryRecursive(const char* inPath, uid_t inOwner, gid_t inGroup, mode_t inMode) {
  if (inPath == nullptr) return false;
  // Owner and mode are applied only when both owner and group are given.
  bool keep = inOwner == static_cast<uid_t>(-1) || inGroup == static_cast<gid_t>(-1);
  // One missing id is enough to keep the owner: uid 1000 with gid -1 changes neither.
  zel::os::FolderOwner owner = keep ? zel::os::kKeepOwner : zel::os::FolderOwner{inOwner, inGroup};
  zel::os::FolderResult made = zel::os::makeFolders(inPath, inMode, owner);
  // Something already at the path counts as made.
  if (made == zel::os::FolderResult::kFailed) return false;
  // makeFolders was already given the owner and mode for what it creates, so the extra pass below
  // is for a folder that existed beforehand.
  if (keep || made == zel::os::FolderResult::kMade) return true;
  return zel::os::applyFolderOwnerAndMode(inPath, owner, inMode);
}

bool utilFileExistsAtPath(const NativeString& inPath) {
  if (!utilIsValidUTF8(inPath)) return false;
  return zumi::fileExistsAtPath(inPath);
}

bool utilDeleteFileIfExitsAtPath(const NativeString& inPath) {
  if (!utilFileExistsAtPath(inPath)) return true;
  // unlink removes a symbolic link itself, never the file it points to.
  if (zel::os::systemCalls().unlink(inPath.c_str()) == 0) return true;
  int error = errno;
  // Gone between the look and the removal (another process removed it):
  // there is nothing left to remove.
  if (error == ENOENT) return true;
  Logger::getInstance()->logFatal(kTag, "Error in utilDeleteFileIfExitsAtPath %s. error %s",
                                  inPath.c_str(), std::strerror(error));
  return false;
}

// Null pointers and a zero size return before anything is written. A text that is too long leaves
// a terminated prefix and still gives false: "hello" into 4 bytes stores "hel".
bool utilSafeStringCopy(char* outDst, size_t inDstSize, const char* inSrc) {
  if (outDst == nullptr || inSrc == nullptr) {
    Logger::getInstance()->logError(kTag, "srcPtr or dstPtr is NULL");
    return false;
  }
  if (inDstSize == 0) {
    Logger::getInstance()->logError(kTag, "destination or source length is zero");
    return false;
  }
  // The whole source is measured, not just the part that fits, so inSrc must be NUL-terminated
  // whatever the destination size.
  size_t length = std::strlen(inSrc);
  size_t copied = length < inDstSize ? length : inDstSize - 1;
  // memmove rather than memcpy keeps the copy correct when the two buffers overlap.
  std::memmove(outDst, inSrc, copied);
  outDst[copied] = '\0';
  if (copied < length) {
    Logger::getInstance()->logError(
        kTag, "Failed to Copy SrcStr to DestStr, error: destination buffer is small");
    return false;
  }
  return true;
}

void utilBase64EncodeRange(const unsigned char* inBegin, const unsigned char* inEnd,
                           std::string& outText) {
  // An empty or reversed range appends nothing, which also keeps the subtraction below from going
  // negative.
  if (inBegin == nullptr || inEnd <= inBegin) return;
  size_t length = static_cast<size_t>(inEnd - inBegin);
  // Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  outText.reserve(outText.size() + (length + 2) / 3 * 4);
  const unsigned char* cursor = inBegin;
  for (; inEnd - cursor >= 3; cursor += 3) {
    // Three bytes form one 24-bit number that is cut into four six-bit indexes from the top. "Man"
    // is 0x4D616E, giving 19, 22, 5 and 46, which is "TWFu".
    unsigned long group = (cursor[0] << 16) | (cursor[1] << 8) | cursor[2];
    outText += kBase64Alphabet[(group >> 18) & 63];
    outText += kBase64Alphabet[(group >> 12) & 63];
    outText += kBase64Alphabet[(group >> 6) & 63];
    outText += kBase64Alphabet[group & 63];
  }
  // One byte left over fills two characters, the second padded with four zero bits: "M" (0x4D)
  // gives 19 and 16, so "TQ==".
  if (inEnd - cursor == 1) {
    outText += kBase64Alphabet[cursor[0] >> 2];
    outText += kBase64Alphabet[(cursor[0] & 3) << 4];
    outText += "==";
  } else if (inEnd - cursor == 2) {
    // Two bytes left over fill three characters, the last padded with two zero bits: "Ma" gives
    // 19, 22 and 4, so "TWE=".
    outText += kBase64Alphabet[cursor[0] >> 2];
    outText += kBase64Alphabet[((cursor[0] & 3) << 4) | (cursor[1] >> 4)];
    outText += kBase64Alphabet[(cursor[1] & 15) << 2];
    outText += '=';
  }
}

bool utilEncodeDataInBase64(const char* inData, int inLength, std::string& outText) {
  if (inData == nullptr || inLength == 0) {
    Logger::getInstance()->logInfo(kTag, "Invalid arguments to utilEncodeDataInBase64.");
    return false;
  }
  // The text ends at its first NUL; the length only bounds the read.
  size_t bound = inLength > 0 ? static_cast<size_t>(inLength) : SIZE_MAX;
  size_t length = strnlen(inData, bound);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(inData);
  // A text that starts with NUL has length 0 here: nothing is appended and the result is still
  // true.
  utilBase64EncodeRange(bytes, bytes + length, outText);
  return true;
}

bool utilGetUserHomeFolder(NativeString& outPath) {
  // The folder can be empty when no home is known, and the result is true even then, so callers
  // have to test the text itself.
  outPath = zel::os::homeFolder();
  return true;
}

bool utilGetConsoleUserHomeFolder(NativeString& outPath) {
  outPath = zel::os::consoleUserHomeFolder();
  return true;
}

bool utilGetUserAppDataFolder(NativeString& outPath) {
  // Cleared so that an error left by an earlier call is not reported as the reason for an empty
  // folder.
  errno = 0;
  std::string folder = zel::os::userDataFolder();
  if (folder.empty()) {
    // An empty folder can come back without any call having set errno, as when no home is known;
    // ENOENT then stands in.
    int error = errno != 0 ? errno : ENOENT;
    Logger::getInstance()->logWarn(
        kTag, "Failed in finding location information  in utilGetUserAppDataFolder error:%d",
        error);
    return false;
  }
  // Platform folder paths fit a 1024-byte buffer; callers rely on that bound.
  if (folder.size() > 1023) {
    Logger::getInstance()->logWarn(
        kTag, "Failed in path conversion in utilGetUserAppDataFolder error:%d", ENAMETOOLONG);
    return false;
  }
  if (!utilIsValidUTF8(folder)) {
    Logger::getInstance()->logWarn(kTag, "Error in allocating memory in utilGetUserAppDataFolder");
    return false;
  }
  outPath = folder;
  return true;
}

bool utilDeleteLastPathComponent(NativeString& ioPath) {
  if (!utilIsValidUTF8(ioPath)) return false;
  return zumi::deleteLastPathComponent(ioPath);
}

// Each call returns the same address, so the pointer cannot tell one pool from another and must
// not be freed.
void* utilCreateAutoreleasePool() { return &autoreleasePoolToken; }

void utilReleaseAutoreleasePool(void* /*inPool*/) {}

bool zel::platform::utilIsValidUTF8(const std::string& inText) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(inText.data());
  const unsigned char* end = cursor + inText.size();
  while (cursor < end) {
    unsigned char lead = *cursor++;
    if (lead < 0x80) continue;
    int trailing = 0;
    unsigned long codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (end - cursor < trailing) return false;
    for (int index = 0; index < trailing; ++index) {
      if ((cursor[index] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (cursor[index] & 0x3F);
    }
    cursor += trailing;
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((trailing == 2 && codePoint < 0x800) || (trailing == 3 && codePoint < 0x10000) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
      return false;
  }
  return true;
}
