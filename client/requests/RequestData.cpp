/*
 * Copies the host's C strings into the fields of a request record and clears two of its secrets
 * when the record goes.
 */
#include "client/requests/RequestData.h"

#include <string.h>

namespace {

// A std::string must not be built from a null pointer, so null becomes an empty text here.
std::string textOf(const char* inText) { return inText != nullptr ? inText : std::string(); }

// Overwrites every byte the text holds, also those past its end, in a way
// the compiler keeps although the text is about to go.
void wipe(std::string& ioText) {
  // Growing to the capacity brings leftovers of a longer earlier value into range and needs no new
  // buffer: 8 characters in a capacity of 15 become 15 bytes to clear.
  ioText.resize(ioText.capacity());
  explicit_bzero(&ioText[0], ioText.size());
}

}  // namespace

RequestData::RequestData() : session(nullptr), callback(nullptr) {}

RequestData::RequestData(ZELLibData* inSession, const char* inClientId, const char* inClientSecret,
                         const char* inUserAccountGuid, const char* inScope,
                         const char* inDeviceToken, const char* inDeviceId,
                         ZELCallbackFn inCallback)
    : session(inSession),
      clientId(textOf(inClientId)),
      clientSecret(textOf(inClientSecret)),
      userAccountGuid(textOf(inUserAccountGuid)),
      scope(textOf(inScope)),
      callback(inCallback),
      deviceToken(textOf(inDeviceToken)),
      deviceId(textOf(inDeviceId)) {}

// The texts stand in another order than in the form above, and as all are const char* the compiler
// accepts a swapped pair.
RequestData::RequestData(ZELLibData* inSession, const char* inClientId, const char* inClientSecret,
                         const char* inAuthKey, const char* inDeviceToken, const char* inDeviceId,
                         const char* inScope, const char* inUserAccountGuid,
                         ZELCallbackFn inCallback)
    : RequestData(inSession, inClientId, inClientSecret, inUserAccountGuid, inScope, inDeviceToken,
                  inDeviceId, inCallback) {
  authKey = textOf(inAuthKey);
}

RequestData::~RequestData() {
  wipe(userPassword);
  wipe(clientSecret);
}
