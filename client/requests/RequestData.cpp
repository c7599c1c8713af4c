#include "client/requests/RequestData.h"

#include "base/os/Text.h"

using zel::os::wipeText;
using zel::session::ZELSessionTokens;

RequestData::RequestData() : session(nullptr), callback(nullptr) {}

RequestData::~RequestData() {
  for (std::string* credential :
       {&clientSecret, &authKey, &refreshToken, &deviceToken, &bearerToken, &userPassword})
    wipeText(*credential);
}

namespace zel::requests {

ZELSessionTokens sessionTokensOf(const RequestData& inRequest) {
  return {inRequest.clientId, inRequest.refreshToken, inRequest.deviceToken,
          inRequest.userAccountGuid, inRequest.scope};
}

}  // namespace zel::requests
