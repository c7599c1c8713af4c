// Fuzzes the argument documents of the two sign-in operations: every input
// is read as both documents; a read either refuses with its result or leaves
// every required value non-empty, and a sign-in key excludes the device pair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ZELLib.h"
#include "client/requests/ArgumentDocuments.h"
#include "client/requests/RequestData.h"

using zel::requests::readIDPResponseArguments;
using zel::requests::readKOBLoginArguments;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);

  RequestData key;
  const int keyResult = readIDPResponseArguments(document.c_str(), key);
  if (keyResult == USER_AUTH_SUCCESS) {
    if (key.clientId.empty() || key.clientSecret.empty()) std::abort();
    const bool devicePair = !key.deviceId.empty() && !key.deviceToken.empty();
    if (key.authKey.empty() != devicePair) std::abort();
  } else if (keyResult != ZEL_ERROR_INVALID_ARGUMENTS) {
    std::abort();
  }

  RequestData login;
  const int loginResult = readKOBLoginArguments(document.c_str(), login);
  if (loginResult == USER_AUTH_SUCCESS) {
    for (const std::string* required : {&login.userName, &login.userPassword, &login.clientId,
                                        &login.clientSecret, &login.deviceId, &login.scope})
      if (required->empty()) std::abort();
  } else if (loginResult != ZEL_ERROR_FAILURE && loginResult != ZEL_ERROR_INVALID_ARGUMENTS) {
    std::abort();
  }
  return 0;
}
