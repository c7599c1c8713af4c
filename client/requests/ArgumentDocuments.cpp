#include "client/requests/ArgumentDocuments.h"

#include <string>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "base/xml/XMLParser.h"
#include "client/requests/RequestData.h"

using zel::logging::LogCall;

namespace zel::requests {

namespace {

const char kTag[] = "ZELLib";
// The row's name is appended directly, so "scope" is looked up as "//qixArgs/scope"; the closing
// slash has to stay.
const char kArgumentsPath[] = "//qixArgs/";

// What an element's absence or empty value does to the operation.
enum class Outcome {
  Refuse,  // the operation returns 2
  GoOn,    // the request goes ahead
};

// One element of an argument document and the record field it fills.
struct ArgumentElement {
  // The tables fill these members by position, so moving or inserting one means changing every
  // row.
  const char* element;              // child name below qixArgs
  // A pointer to member lets one loop write a different field for each row.
  std::string RequestData::*field;  // the field the value goes to
  Outcome whenAbsent;               // no such element
  // Used only together with a message; a row whose absentMessage is null still has to fill this
  // place.
  LogCall absentLevel;              // level of absentMessage
  const char* absentMessage;        // logged when absent; null for none
  // Reached only when whenAbsent is GoOn, since a refusal returns first. With null the field keeps
  // what the record held before.
  const char* defaultValue;         // the value when absent; null for none
  // Judged apart from absence: "key" may be missing, but a key element that is present and empty
  // is refused.
  Outcome whenEmpty;                // the element holds the empty text
  LogCall emptyLevel;               // level of emptyMessage
  const char* emptyMessage;         // logged when empty; null for none
};

// Shorthands for the level columns. Both logger methods must have exactly the LogCall signature to
// be stored here.
const LogCall kWarn = &Logger::logWarn;
const LogCall kInfo = &Logger::logInfo;

// Reads the elements in order into outRequest; false at the first refusal.
template <size_t Count>
bool readElements(XMLParser& ioParser, const ArgumentElement (&inElements)[Count],
                  RequestData& outRequest) {
  Logger* logger = Logger::getInstance();
  // The row count is deduced from the table, so a new row is read without further changes. Row
  // order decides which problem is reported: if clientId and clientSecret are both missing, only
  // clientId is logged.
  for (const ArgumentElement& row : inElements) {
    // Declared inside the loop so that no text carries over from the previous element.
    std::string value;
    // Any false from the query is treated as an absent element.
    if (!ioParser.stringValueForXQuery(std::string(kArgumentsPath) + row.element, value)) {
      // Logged before the refusal, which would otherwise return silently. The messages are fixed
      // texts, so no password or secret from the document gets into the log.
      if (row.absentMessage != nullptr) (logger->*row.absentLevel)(kTag, "%s", row.absentMessage);
      if (row.whenAbsent == Outcome::Refuse) return false;
      if (row.defaultValue != nullptr) outRequest.*row.field = row.defaultValue;
      // Skips the empty check below. Without this, a missing "key" would leave value empty and be
      // refused, although its absence is allowed.
      continue;
    }
    if (value.empty()) {
      if (row.emptyMessage != nullptr) (logger->*row.emptyLevel)(kTag, "%s", row.emptyMessage);
      if (row.whenEmpty == Outcome::Refuse) return false;
    }
    // An allowed empty text also arrives here and overwrites the field: an empty deviceName is
    // logged, then stored as empty.
    outRequest.*row.field = value;
  }
  // Means that no row refused, not that every field was set.
  return true;
}

// clang-format off
const ArgumentElement kIDPClientElements[] = {
    {"clientId", &RequestData::clientId,
     Outcome::Refuse, kWarn, "Failed to retreive clientId from the input xml while invoking ZEL_fetchIDPResponseForKey", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for clientId while invoking ZEL_fetchIDPResponseForKey"},
    {"clientSecret", &RequestData::clientSecret,
     Outcome::Refuse, kWarn, "Failed to retreive clientSecret from the input xml while invoking ZEL_fetchIDPResponseForKey", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for clientSecret while invoking ZEL_fetchIDPResponseForKey"},
    // Without a key the request trades the device token given below.
    {"key", &RequestData::authKey,
     Outcome::GoOn, kWarn, nullptr, nullptr,
     Outcome::Refuse, kWarn, "Invalid value for authKey while invoking ZEL_fetchIDPResponseForKey"},
};

// Read only when no key was given; then both elements must be present and non-empty.
const ArgumentElement kIDPDeviceElements[] = {
    {"deviceId", &RequestData::deviceId,
     Outcome::Refuse, kWarn, "Failed to retreive deviceId from the input xml while invoking ZEL_fetchIDPResponseForKey", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for deviceId while invoking ZEL_fetchIDPResponseForKey"},
    {"deviceToken", &RequestData::deviceToken,
     Outcome::Refuse, kWarn, "Failed to retreive deviceToken from the input xml while invoking ZEL_fetchIDPResponseForKey", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for deviceToken while invoking ZEL_fetchIDPResponseForKey"},
};

// No row here refuses. A missing scope becomes "openid,VexilId", while a missing state is logged
// and leaves its field alone; an empty value of either is stored without a message.
const ArgumentElement kIDPRequestElements[] = {
    // An empty scope is sent empty; only a missing one takes the default.
    {"scope", &RequestData::scope,
     Outcome::GoOn, kWarn, "Failed to retreive scope from the input xml while invoking ZEL_fetchIDPResponseForKey", "openid,VexilId",
     Outcome::GoOn, kWarn, nullptr},
    {"state", &RequestData::state,
     Outcome::GoOn, kWarn, "Failed to retreive state from the input xml while invoking ZEL_fetchIDPResponseForKey", nullptr,
     Outcome::GoOn, kWarn, nullptr},
};

// Unlike the table above, scope is required here and no row has a default. Only deviceName, state,
// redirectUri and locale may be missing or empty, and the last three are logged as information
// rather than warnings.
const ArgumentElement kKOBLoginElements[] = {
    {"userName", &RequestData::userName,
     Outcome::Refuse, kWarn, "Failed to retreive userName from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for userName while invoking ZEL_KOBLogin"},
    {"userPassword", &RequestData::userPassword,
     Outcome::Refuse, kWarn, "Failed to retreive password from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for password while invoking ZEL_KOBLogin"},
    {"clientId", &RequestData::clientId,
     Outcome::Refuse, kWarn, "Failed to retreive clientId from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for clientId while invoking ZEL_KOBLogin"},
    {"clientSecret", &RequestData::clientSecret,
     Outcome::Refuse, kWarn, "Failed to retreive clientSecret from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for clientSecret while invoking ZEL_KOBLogin"},
    {"deviceId", &RequestData::deviceId,
     Outcome::Refuse, kWarn, "Failed to retreive deviceId from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for deviceId while invoking ZEL_KOBLogin"},
    {"deviceName", &RequestData::deviceName,
     Outcome::GoOn, kWarn, "Failed to retreive deviceName from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::GoOn, kWarn, "Empty deviceName while invoking ZEL_KOBLogin"},
    {"scope", &RequestData::scope,
     Outcome::Refuse, kWarn, "Failed to retreive scope from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::Refuse, kWarn, "Invalid value for scope while invoking ZEL_KOBLogin"},
    {"state", &RequestData::state,
     Outcome::GoOn, kInfo, "Failed to retreive state from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::GoOn, kInfo, "empty state received in ZEL_KOBLogin"},
    {"redirectUri", &RequestData::redirectUri,
     Outcome::GoOn, kInfo, "Failed to retreive redirectUri from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::GoOn, kInfo, "empty redirectUri received in ZEL_KOBLogin"},
    {"locale", &RequestData::locale,
     Outcome::GoOn, kInfo, "Failed to retreive locale from the input xml while invoking ZEL_KOBLogin", nullptr,
     Outcome::GoOn, kInfo, "empty locale received in ZEL_KOBLogin"},
};
// clang-format on

}  // namespace

// Expects outRequest.authKey to be empty on entry. An absent key leaves the field as it was, so an
// old value would pass for a given key and the device elements would be skipped.
int readIDPResponseArguments(const char* inData, RequestData& outRequest) {
  XMLParser parser;
  // The null test has to come first; it keeps a null pointer from reaching the parser.
  if (inData == nullptr || !parser.initWithXMLString(inData)) {
    Logger::getInstance()->logWarn(kTag,
                                   "Failed to init input XML while invoking "
                                   "ZEL_fetchIDPResponseForKey");
    // The same code as for a missing element, so only the log tells the two cases apart.
    return ZEL_ERROR_INVALID_ARGUMENTS;
  }
  if (!readElements(parser, kIDPClientElements, outRequest)) return ZEL_ERROR_INVALID_ARGUMENTS;
  // A present key is never empty here, so an empty one means no key element.
  if (outRequest.authKey.empty() && !readElements(parser, kIDPDeviceElements, outRequest))
    return ZEL_ERROR_INVALID_ARGUMENTS;
  // Reached with either a key or a complete device pair. If the document has a key, its deviceId
  // and deviceToken are never looked at, even when present.
  if (!readElements(parser, kIDPRequestElements, outRequest)) return ZEL_ERROR_INVALID_ARGUMENTS;
  return USER_AUTH_SUCCESS;
}

// One table is enough because no element here depends on another.
int readKOBLoginArguments(const char* inData, RequestData& outRequest) {
  XMLParser parser;
  if (inData == nullptr || !parser.initWithXMLString(inData)) {
    Logger::getInstance()->logWarn(kTag,
                                   "Failed to initialize inputXML inData while invoking "
                                   "ZEL_KOBLogin");
    // Differs from the code for a refused element, so the caller can tell unreadable text (1) from
    // a missing or empty argument (2).
    return ZEL_ERROR_FAILURE;
  }
  if (!readElements(parser, kKOBLoginElements, outRequest)) return ZEL_ERROR_INVALID_ARGUMENTS;
  return USER_AUTH_SUCCESS;
}

}  // namespace zel::requests
