// Fuzzes the reading of the service's replies: every input is parsed as a
// reply; whatever profile it leaves is merged into a profile document and
// written into a callback document, and both must parse again, so that no
// reply can make a stored profile or a callback text unreadable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/xml/XMLParser.h"
#include "client/records/ProfileDocuments.h"
#include "client/replies/CallbackDocument.h"
#include "client/replies/ResponseParser.h"

namespace {

void mustParse(const std::string& inXml) {
  XMLParser parser;
  if (!parser.initWithXMLString(inXml)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  UserProfile profile;
  std::string errorText;
  const int result = parseJsonResponse(reply, profile, errorText);
  if (result == 1 && errorText.empty() && !profile.serviceAccounts.empty()) std::abort();

  // Merged twice, so that the second merge reads what the first wrote.
  std::string document = "<UserData/>";
  if (!createUserProfileXML("client", profile, document)) std::abort();
  mustParse(document);
  if (!createUserProfileXML("client", profile, document)) std::abort();
  mustParse(document);

  static ZELLibData* session = new ZELLibData();
  std::string callbackText = reply;
  int calls = 0;
  showDUXcallClientCallbackFn(session, result, "fetchDeviceTokenFromKey", errorText, callbackText,
                              profile, [&](int, const std::string& inText) {
                                ++calls;
                                mustParse(inText);
                              });
  if (calls != 1) std::abort();
  return 0;
}
