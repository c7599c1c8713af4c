// The status-code table, its names and the two mappings into it.
#include <gtest/gtest.h>

#include <string>

#include "ZELLib.h"
#include "client/session/StatusCodes.h"
#include "client/session/ZELLibData.h"
#include "tests/client/ClientTestSupport.h"

using zel::session::kStatusCodeRowCount;
using zel::session::kStatusCodeRows;

namespace {

// Checks the status-code table, the name lookup on a session and the two free mapping functions
// against literal values written out here. Three tests drive getErrorCodeName with table codes,
// HTTP statuses and codes that have no name, and count the warnings it logs on the way; these
// switch logging on before they create the session. The remaining lookup test calls
// initErrorCodeMap first. The two mapping tests need no session and walk tables of input and
// expected code.
struct NamedCode {
  int constant;      // the header's constant
  int number;        // the number the table gives it
  const char* name;  // its name
};

// Written out from the table of codes, independent of the library's own rows.
const NamedCode kNamedCodes[] = {
    {USER_AUTH_SUCCESS, 0, "USER_AUTH_SUCCESS"},
    {ZEL_ERROR_FAILURE, 1, "ZEL_ERROR_FAILURE"},
    {ZEL_ERROR_INVALID_ARGUMENTS, 2, "ZEL_ERROR_INVALID_ARGUMENTS"},
    {ZEL_ERROR_TIMEOUT, 21, "ZEL_ERROR_TIMEOUT"},
    {ZEL_ERROR_HTTPFAILURE, 22, "ZEL_ERROR_HTTPFAILURE"},
    {ZEL_ERROR_SSLFAILURE, 23, "ZEL_ERROR_SSLFAILURE"},
    {ZEL_ERROR_AUTH_PROXY_REQUIRED, 24, "ZEL_ERROR_AUTH_PROXY_REQUIRED"},
    {ZEL_ERROR_AUTH_PROXY_FAILED, 25, "ZEL_ERROR_AUTH_PROXY_FAILED"},
    {ZEL_ERROR_IN_ACCESS_IDP, 26, "ZEL_ERROR_IN_ACCESS_IDP"},
    {ZEL_ERROR_ANOTHER_REQUEST_IN_PROCESS, 40, "ZEL_ERROR_ANOTHER_REQUEST_IN_PROCESS"},
    {ZEL_ERROR_IN_READ_USER_DATA, 60, "ZEL_ERROR_IN_READ_USER_DATA"},
    {ZEL_ERROR_IN_SAVE_USER_DATA, 61, "ZEL_ERROR_IN_SAVE_USER_DATA"},
    {ZEL_ERROR_IN_REMOVE_USER_DATA, 62, "ZEL_ERROR_IN_REMOVE_USER_DATA"},
    {ZEL_ERROR_USER_DATA_NOT_PRESENT, 63, "ZEL_ERROR_USER_DATA_NOT_PRESENT"},
    {ZEL_ERROR_IN_READ_DEVICE_TOKEN, 64, "ZEL_ERROR_IN_READ_DEVICE_TOKEN"},
    {ZEL_ERROR_IN_SAVE_DEVICE_TOKEN, 65, "ZEL_ERROR_IN_SAVE_DEVICE_TOKEN"},
    {ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN, 66, "ZEL_ERROR_IN_REMOVE_DEVICE_TOKEN"},
    {ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT, 67, "ZEL_ERROR_DEVICE_TOKEN_NOT_PRESENT"},
    {ZEL_ERROR_INVALID_DEVICE_TOKEN, 68, "ZEL_ERROR_INVALID_DEVICE_TOKEN"},
    {ZEL_ERROR_CLIENTID_NOT_PRESENT, 69, "ZEL_ERROR_CLIENTID_NOT_PRESENT"},
    {ZEL_ERROR_IN_FETCH_USER_ACCOUNTS, 70, "ZEL_ERROR_IN_FETCH_USER_ACCOUNTS"},
    {ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID, 71, "ZEL_ERROR_IN_SAVE_USER_FOR_CLIENTID"},
    {ZEL_ERROR_DEVICE_ID_NOT_PRESENT, 72, "ZEL_ERROR_DEVICE_ID_NOT_PRESENT"},
    {ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT, 73,
     "ZEL_ERROR_DEFAULT_USER_FOR_CLIENTID_NOT_PRESENT"},
    {ZEL_ERROR_ACCESS_DENIED, 80, "ZEL_ERROR_ACCESS_DENIED"},
    {ZEL_ERROR_INVALID_REQUEST, 81, "ZEL_ERROR_INVALID_REQUEST"},
    {ZEL_ERROR_INVALID_CLIENT, 82, "ZEL_ERROR_INVALID_CLIENT"},
    {ZEL_ERROR_INVALID_GRANT, 83, "ZEL_ERROR_INVALID_GRANT"},
    {ZEL_ERROR_UNAUTHORIZED_CLIENT, 84, "ZEL_ERROR_UNAUTHORIZED_CLIENT"},
    {ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE, 85, "ZEL_ERROR_UNSUPPORTED_RESPONSE_TYPE"},
    {ZEL_ERROR_INVALID_SCOPE, 86, "ZEL_ERROR_INVALID_SCOPE"},
    {ZEL_ERROR_UNSUPPORTED_GRANT_TYPE, 87, "ZEL_ERROR_UNSUPPORTED_GRANT_TYPE"},
    {ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP, 100, "ZEL_ERROR_IN_GET_AUTH_DATA_FROM_IDP"},
    {ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP, 101, "ZEL_ERROR_IN_GET_DEVICE_TOKEN_FROM_IDP"},
    {ZEL_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP, 102, "ZEL_ERROR_IN_GET_REFRESH_TOKEN_FROM_IDP"},
    {ZEL_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP, 103, "ZEL_ERROR_IN_GET_ACCESS_TOKEN_FROM_IDP"},
    {ZEL_ERROR_IN_GET_PROFILE_DATA_FROM_IDP, 104, "ZEL_ERROR_IN_GET_PROFILE_DATA_FROM_IDP"},
    {ZEL_ERROR_TOU_CHANGED, 120, "ZEL_ERROR_TOU_CHANGED"},
    {ZEL_ERROR_IN_REVOKE_DEVICE_TOKEN, 121, "ZEL_ERROR_IN_REVOKE_DEVICE_TOKEN"},
    {ZEL_UNKNOWN_ERROR, 65535, "ZEL_UNKNOWN_ERROR"},
};

// Counted as text in the log, so it must match the library's message exactly, odd grammar
// included. If the two drifted apart, the tests that expect zero lines would pass for nothing; the
// test of unnamed codes, which expects one line per lookup, would then fail.
const char kUnnamedWarning[] = "errorCode does not exists in the error map, return generic error ";

// Rows are compared by index, so a new code needs an entry at the same position in kNamedCodes as
// in kStatusCodeRows.
TEST(StatusCodes, EveryNamedCodeHasItsNumberAndName) {
  clienttest::enableLogging();
  ZELLibData session;
  // This has to stop the test on a mismatch: the loop runs to the library's row count and would
  // read past the end of kNamedCodes if the library had more rows.
  ASSERT_EQ(kStatusCodeRowCount, sizeof(kNamedCodes) / sizeof(kNamedCodes[0]));
  for (std::size_t i = 0; i < kStatusCodeRowCount; ++i) {
    const NamedCode& expected = kNamedCodes[i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(expected.constant, expected.number);
    // The library's rows come in ascending order, as the table has them.
    EXPECT_EQ(kStatusCodeRows[i].code, expected.number);
    std::string name;
    EXPECT_TRUE(session.getErrorCodeName(expected.number, name));
    EXPECT_EQ(name, expected.name);
  }
  // Code 1 is the reason for this count. Its own name, ZEL_ERROR_FAILURE, is also what the
  // fallback returns, so only the absence of a warning shows that it was found as a row.
  EXPECT_EQ(clienttest::countLogLines(kUnnamedWarning), 0);
}

// Both ends of the range are pinned: 401 and 599 get a name here, while their neighbours 400 and
// 600 are in the unnamed list of the next test.
TEST(StatusCodes, HttpStatusesAreNamedByNumber) {
  clienttest::enableLogging();
  ZELLibData session;
  for (int code = 401; code <= 599; ++code) {
    std::string name;
    EXPECT_TRUE(session.getErrorCodeName(code, name));
    EXPECT_EQ(name, "HTTP_ERROR_" + std::to_string(code));
  }
  EXPECT_EQ(clienttest::countLogLines(kUnnamedWarning), 0);
}

TEST(StatusCodes, UnnamedCodesAreGenericFailureWithOneWarning) {
  clienttest::enableLogging();
  ZELLibData session;
  // Mostly neighbours of named codes: 20 lies before 21, 88 after 87, and 65534 and 65536 on
  // either side of 65535. Cut to 16 bits, 65536 would become 0 and be named as success, and -1
  // would become 65535. 88 and 89 are results of mapIDPErrorToErrorCode, yet they have no name of
  // their own.
  const int unnamed[] = {400, 600, 20, 88, 89, -1, 65534, 65536};
  int warnings = 0;
  for (int code : unnamed) {
    SCOPED_TRACE(code);
    // A preset text shows that the lookup overwrites the string on the fallback path too, where it
    // still returns true.
    std::string name = "untouched";
    EXPECT_TRUE(session.getErrorCodeName(code, name));
    EXPECT_EQ(name, "ZEL_ERROR_FAILURE");
    // The expected count goes up before each comparison, so every lookup has to log its own line;
    // a warning given once per process or per session would fail at the second code.
    EXPECT_EQ(clienttest::countLogLines(kUnnamedWarning), ++warnings);
  }
  // Counts warnings of any wording, so an additional one with another text is noticed as well.
  EXPECT_EQ(clienttest::countLogLines("[WARN]"), warnings);
}

TEST(StatusCodes, InitErrorCodeMapKeepsExistingRows) {
  ZELLibData session;
  // The other tests look up names on a new session without this call, so here it runs on a session
  // that already works.
  session.initErrorCodeMap();
  std::string name;
  EXPECT_TRUE(session.getErrorCodeName(83, name));
  EXPECT_EQ(name, "ZEL_ERROR_INVALID_GRANT");
}

// An unknown name gives 1, the number of ZEL_ERROR_FAILURE, whereas the connector mapping below
// falls back to 65535.
TEST(StatusCodes, ServiceErrorNamesMapExactly) {
  const struct {
    const char* errorName;
    int code;
  } cases[] = {
      {"access_denied", 80},
      {"invalid_request", 81},
      {"invalid_client", 82},
      {"unauthorized_client", 84},
      {"invalid_scope", 86},
      {"invalid_grant", 83},
      {"unsupported_grant_type", 87},
      {"unsupported_response_type", 85},
      {"bad_request", 88},
      {"invalid_credentials", 89},
      // Case, blanks and prefixes matter: none of these is a known name.
      {"Invalid_Grant", 1},
      {"ACCESS_DENIED", 1},
      {"invalid_grant ", 1},
      {"invalid", 1},
      {"server_error", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorName);
    EXPECT_EQ(mapIDPErrorToErrorCode(c.errorName), c.code);
  }
}

// Groups are tested with the values just outside them: 65 to 69 give 22 while 64 does not, 97 to
// 99 give 23 while 96 and 100 do not. Statuses from 401 to 599 come back unchanged, with 400 and
// 600 as the first values to fall through to 65535.
TEST(StatusCodes, ConnectorResultsMapAsDocumented) {
  const struct {
    int result;
    int code;
  } cases[] = {
      {0, 0},       {2, 21},      {5, 1},         {65, 22},     {66, 22},     {67, 22},
      {68, 22},     {69, 22},     {70, 23},       {97, 23},     {98, 23},     {99, 23},
      {190, 24},    {191, 25},    {401, 401},     {404, 404},   {407, 407},   {599, 599},
      {1, 65535},   {3, 65535},   {4, 65535},     {64, 65535},  {71, 65535},  {96, 65535},
      {100, 65535}, {189, 65535}, {192, 65535},   {200, 65535}, {400, 65535}, {600, 65535},
      {-5, 65535},  {-1, 65535},  {65535, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(mapHTTPErrorToErrorCode(c.result), c.code);
  }
}

}  // namespace
