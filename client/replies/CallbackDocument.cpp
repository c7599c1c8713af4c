#include "client/replies/CallbackDocument.h"

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/os/Text.h"
#include "base/xml/XMLParser.h"
#include "client/records/ProfileXml.h"

const char zel::replies::kFetchTokenFromDeviceTokenType[] = "fetchTokenFromDeviceToken";

using zel::records::makeXmlStorableText;
using zel::replies::ClientCallbackInvoker;
using zel::replies::kFetchTokenFromDeviceTokenType;
using zel::xml::XMLNodeRef;

namespace {

const char kTag[] = "ZELLib";
// Finds the node that the main function added earlier, so failWithDocument may only be used once
// responseStatus exists.
const char kStatusQuery[] = "ZELLibData/response/responseStatus";
const char kFailureName[] = "ZEL_ERROR_FAILURE";
const char kNotWritten[] = "Unable to write the callback document in showDUXcallClientCallbackFn";

Logger* logger() { return Logger::getInstance(); }

// Ends a call whose document cannot be made: status 1 and the empty text.
bool failWithoutDocument(const char* inWarning, std::string& ioReply,
                         const ClientCallbackInvoker& inInvoke) {
  logger()->logWarn(kTag, "%s", inWarning);
  zel::os::wipeText(ioReply);
  inInvoke(ZEL_ERROR_FAILURE, ioReply);
  return false;
}

// Ends a call whose profile part cannot be made: the document goes out with
// "ZEL_ERROR_FAILURE" as its status and status 1.
bool failWithDocument(XMLParser& ioParser, XMLNodeRef inRoot, const char* inWarning,
                      std::string& ioReply, const ClientCallbackInvoker& inInvoke) {
  std::string document;
  const zel::os::WipedOnExit wiped{&document};
  if (!ioParser.setValueForXQuery(kStatusQuery, kFailureName) ||
      !ioParser.getNodeXMLString(inRoot, document))
    return failWithoutDocument(kNotWritten, ioReply, inInvoke);
  logger()->logWarn(kTag, "%s", inWarning);
  zel::os::assignWiped(ioReply, document.data(), document.size());
  inInvoke(ZEL_ERROR_FAILURE, ioReply);
  return false;
}

}  // namespace

bool showDUXcallClientCallbackFn(ZELLibData* inSession, int inStatus,
                                 const std::string& inRequestType, const std::string& inErrorText,
                                 std::string& ioReply, UserProfile inProfile,
                                 const ClientCallbackInvoker& inInvoke) {
  if (!inInvoke) {
    logger()->logWarn(kTag, "No callback to invoke in showDUXcallClientCallbackFn");
    return false;
  }
  if (inRequestType == kFetchTokenFromDeviceTokenType) {
    inInvoke(inStatus, ioReply);
    return true;
  }
  if (inSession == nullptr)
    return failWithoutDocument("No session to name the status in showDUXcallClientCallbackFn",
                               ioReply, inInvoke);
  XMLParser parser;
  XMLNodeRef root = nullptr;
  XMLNodeRef response = nullptr;
  if (!parser.initWithXMLString("<ZELLibData/>"))
    return failWithoutDocument("Unable to init userData xml in showDUXcallClientCallbackFn",
                               ioReply, inInvoke);
  if (!parser.getRootNode(root))
    return failWithoutDocument(
        "Unable to get root node of userData xml in showDUXcallClientCallbackFn", ioReply,
        inInvoke);
  if (!parser.addNewChildToNode("response", "", root, response))
    return failWithoutDocument("Unable to add kelpie node in showDUXcallClientCallbackFn", ioReply,
                               inInvoke);

  // The document holds the tokens; the reply it replaces may too.
  std::string document;
  const zel::os::WipedOnExit wiped{&document};
  if (!inErrorText.empty()) {
    // The service's text, made storable, stands alone: no profile follows.
    if (!parser.addChildToNode("responseStatus", makeXmlStorableText(inErrorText), response) ||
        !parser.getNodeXMLString(root, document))
      return failWithoutDocument(kNotWritten, ioReply, inInvoke);
    logger()->logWarn(kTag, "server error occured in showDUXcallClientCallbackFn");
    zel::os::assignWiped(ioReply, document.data(), document.size());
    inInvoke(inStatus, ioReply);
    return false;
  }

  std::string statusName;
  inSession->getErrorCodeName(inStatus, statusName);
  if (!parser.addChildToNode("responseStatus", statusName, response))
    return failWithoutDocument(kNotWritten, ioReply, inInvoke);
  if (inStatus != USER_AUTH_SUCCESS)
    logger()->logWarn(kTag, "zellib error-%d in showDUXcallClientCallbackFn", inStatus);

  XMLNodeRef profileData = nullptr;
  XMLNodeRef userData = nullptr;
  if (!parser.addNewChildToNode("profileData", "", root, profileData))
    return failWithDocument(parser, root,
                            "error in adding profile data node showDUXcallClientCallbackFn",
                            ioReply, inInvoke);
  if (!parser.addNewChildToNode("UserData", "", profileData, userData))
    return failWithDocument(parser, root,
                            "error in adding userData node showDUXcallClientCallbackFn", ioReply,
                            inInvoke);
  // The device token stays in the library: it is never written here.
  inProfile.device_token.clear();
  if (!createUpdateUserProfile(parser, userData, inProfile, false)) {
    // The half-written node goes; the failure below is what the caller hears.
    parser.deleteNode(userData);
    return failWithDocument(parser, root,
                            "error in writing profile data node showDUXcallClientCallbackFn",
                            ioReply, inInvoke);
  }
  if (!parser.getNodeXMLString(root, document))
    return failWithoutDocument(kNotWritten, ioReply, inInvoke);
  zel::os::assignWiped(ioReply, document.data(), document.size());
  inInvoke(inStatus, ioReply);
  return true;
}
