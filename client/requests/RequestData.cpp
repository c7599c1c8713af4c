#include "client/requests/RequestData.h"

namespace {

std::string textOf(const char* inText) { return inText != nullptr ? inText : std::string(); }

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

RequestData::RequestData(ZELLibData* inSession, const char* inClientId, const char* inClientSecret,
                         const char* inAuthKey, const char* inDeviceToken, const char* inDeviceId,
                         const char* inScope, const char* inUserAccountGuid,
                         ZELCallbackFn inCallback)
    : RequestData(inSession, inClientId, inClientSecret, inUserAccountGuid, inScope, inDeviceToken,
                  inDeviceId, inCallback) {
  authKey = textOf(inAuthKey);
}

RequestData::~RequestData() {
  for (std::string* credential :
       {&clientSecret, &authKey, &refreshToken, &deviceToken, &bearerToken, &userPassword})
    wipeText(*credential);
}

ZELSessionTokens sessionTokensOf(const RequestData& inRequest) {
  return {inRequest.clientId, inRequest.refreshToken, inRequest.deviceToken,
          inRequest.userAccountGuid, inRequest.scope};
}
