#include "client/replies/ResponseParser.h"

#include <json/json.h>

#include <cstring>
#include <new>
#include <vector>

#include "ZELLib.h"
#include "base/logging/Logger.h"
#include "client/session/StatusCodes.h"

namespace {

const char kTag[] = "ZELLibHelper";
const char kErrorMember[] = "error";
const char kServiceAccountsMember[] = "serviceAccounts";

Logger* logger() { return Logger::getInstance(); }

// A string member of a reply object and the text of Record it fills.
template <class Record>
struct MemberRow {
  const char* member;          // member name, compared exactly
  std::string Record::*field;  // the field it sets
};

// Sets the field that inName fills, when a row names it.
template <class Record, size_t Count>
void setStringMember(const MemberRow<Record> (&inRows)[Count], const std::string& inName,
                     const Json::Value& inValue, Record& outRecord) {
  for (const MemberRow<Record>& row : inRows) {
    if (inName == row.member) {
      outRecord.*row.field = inValue.asString();
      return;
    }
  }
}

const MemberRow<UserProfile> kProfileMembers[] = {
    {"userId", &UserProfile::userId},
    {"first_name", &UserProfile::first_name},
    {"last_name", &UserProfile::last_name},
    {"name", &UserProfile::name},
    {"email", &UserProfile::email},
    {"refresh_token", &UserProfile::refresh_token},
    {"access_token", &UserProfile::access_token},
    {"device_token", &UserProfile::device_token},
    {"countryCode", &UserProfile::countryCode},
    {"displayName", &UserProfile::displayName},
    {"mrktPermEmail", &UserProfile::mrktPermEmail},
    {"mrktPerm", &UserProfile::mrktPerm},
};

const MemberRow<SAORecord> kAccountMembers[] = {
    {"ident", &SAORecord::ident},
    {"serviceCode", &SAORecord::serviceCode},
    {"serviceStatus", &SAORecord::serviceStatus},
    {"serviceLevel", &SAORecord::serviceLevel},
};

// The reader's messages that never carry any of the input; any other one
// (some quote the offending token) is described only as a syntax error.
const char* const kFixedReaderMessages[] = {
    "Syntax error: value, object or array expected.",
    "Missing '}' or object member name",
    "Missing ':' after object member name",
    "Missing ',' or '}' in object declaration",
    "Missing ',' or ']' in array declaration",
    "Bad escape sequence in string",
    "Empty escape sequence in string",
    "Bad unicode escape sequence in string: four digits expected.",
    "Bad unicode escape sequence in string: hexadecimal digit expected.",
    "additional six characters expected to parse unicode surrogate pair.",
    "expecting another \\u token to begin the second half of a unicode surrogate pair",
    "Comments not allowed here.",
};

// Where and why the parse failed, without a byte of the reply: line and
// column of the first error and the reader's message when it is a fixed one.
std::string describeParseError(const Json::Reader& inReader, const char* inBegin, size_t inLength) {
  std::vector<Json::Reader::StructuredError> errors = inReader.getStructuredErrors();
  if (errors.empty()) return "not a JSON document";
  const Json::Reader::StructuredError& first = errors.front();
  size_t offset = first.offset_start < 0 ? 0 : static_cast<size_t>(first.offset_start);
  if (offset > inLength) offset = inLength;
  size_t line = 1;
  size_t column = 1;
  for (size_t index = 0; index < offset; ++index) {
    if (inBegin[index] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  const char* reason = "Syntax error";
  for (const char* fixed : kFixedReaderMessages) {
    if (first.message == fixed) reason = fixed;
  }
  return "Line " + std::to_string(line) + ", Column " + std::to_string(column) + ": " + reason;
}

// parseJsonResponse without the exceptions of the reader and the allocator.
int parseReply(const std::string& inReply, UserProfile& outProfile, std::string& outErrorText) {
  // The reply counts up to its first NUL.
  const char* begin = inReply.c_str();
  const size_t length = std::strlen(begin);
  Json::Reader reader{Json::Features()};
  Json::Value root;
  if (!reader.parse(begin, begin + length, root, true)) {
    logger()->logWarn(kTag, "JSon parsing error: %s",
                      describeParseError(reader, begin, length).c_str());
    return ZEL_ERROR_FAILURE;
  }
  if (!root.isObject() || root.size() == 0) {
    logger()->logWarn(kTag, "JSon object size is invalid/zero");
    return ZEL_ERROR_FAILURE;
  }
  int result = USER_AUTH_SUCCESS;
  std::string errorText;
  // Every member is read, also those after a reported error.
  for (const std::string& name : root.getMemberNames()) {
    if (parseJsonProfileField(root[name], name, outProfile, errorText)) continue;
    logger()->logWarn(kTag, "Failed in parsing Json Tree");
    result = ZEL_ERROR_FAILURE;
    if (!errorText.empty()) {
      result = mapIDPErrorToErrorCode(errorText);
      outErrorText = errorText;
    }
  }
  return result;
}

}  // namespace

int parseJsonResponse(const std::string& inReply, UserProfile& outProfile,
                      std::string& outErrorText) {
  if (inReply.empty()) {
    logger()->logWarn(kTag, "Input JSon string is empty while parsing JSon string!");
    return ZEL_ERROR_FAILURE;
  }
  try {
    return parseReply(inReply, outProfile, outErrorText);
  } catch (const std::bad_alloc&) {
    logger()->logWarn(kTag, "JSon parsing error: %s", "reply too large for memory");
  } catch (const std::exception&) {
    // The reader gives up by throwing on nesting deeper than it allows.
    logger()->logWarn(kTag, "JSon parsing error: %s", "nesting deeper than the reader allows");
  }
  return ZEL_ERROR_FAILURE;
}

bool parseJsonProfileField(const Json::Value& inValue, const std::string& inName,
                           UserProfile& outProfile, std::string& outErrorText) {
  if (inValue.isArray()) {
    if (inName != kServiceAccountsMember) return true;
    for (Json::ArrayIndex index = 0; index < inValue.size(); ++index)
      parseServiceAccount(inValue[index], outProfile);
    return true;
  }
  // Values of any other type are ignored, never converted.
  if (!inValue.isString()) return true;
  if (inName == kErrorMember) {
    std::string text = inValue.asString();
    if (text.empty()) return true;
    outErrorText = text;
    return false;
  }
  setStringMember(kProfileMembers, inName, inValue, outProfile);
  return true;
}

bool parseServiceAccount(const Json::Value& inValue, UserProfile& outProfile) {
  if (!inValue.isObject()) return true;
  SAORecord record;
  for (const std::string& name : inValue.getMemberNames()) {
    const Json::Value& member = inValue[name];
    if (member.isString()) setStringMember(kAccountMembers, name, member, record);
  }
  // Also an account without any known member is kept, empty.
  outProfile.serviceAccounts.push_back(record);
  return true;
}
