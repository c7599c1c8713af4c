// The connector against the local HTTPS stand-in: the request as it arrives,
// the result of each kind of reply and failure, the 407 repeat, the time
// limit and the cancel port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "ZELLib.h"
#include "client/net/HTTPConnector.h"
#include "client/session/StatusCodes.h"
#include "support/ChildProcess.h"
#include "support/IdentityStandIn.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "tests/client/net/NetTestSupport.h"

namespace {

using nettest::ConnectorTest;
using nettest::Outcome;
using nettest::post;
using zel::net::HTTPHeaderMap;
using zeltest::heldReply;
using zeltest::IdentityStandIn;
using zeltest::ServerCertificate;
using zeltest::StandInReply;

const char kTokenPath[] = "/zel/token/v1";

// The request's field lines whose names are among names, in the order sent.
std::vector<std::string> fieldsNamed(const std::string& raw,
                                     const std::vector<std::string>& names) {
  // Names are compared in lower case, but the line is returned as it was sent, so callers can
  // check spelling and padding too. The outer loop runs over the request, which is why the result
  // has the order sent and not the order of names. A name listed twice would return its line
  // twice.
  std::vector<std::string> found;
  for (const std::string& line : zeltest::requestFieldLines(raw)) {
    std::string name = line.substr(0, line.find(':'));
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    for (std::string wanted : names) {
      std::transform(wanted.begin(), wanted.end(), wanted.begin(), ::tolower);
      if (name == wanted) found.push_back(line);
    }
  }
  return found;
}

// The order here has no effect on the result of fieldsNamed; the expected lists in the tests are
// what fix the order of the fields.
const std::vector<std::string> kFixedNames = {"Host", "User-Agent", "Content-Type",
                                              "Content-Length", "Connection"};

TEST_F(ConnectorTest, SendsTheFixedFieldsWithTheBodyLength) {
  struct Case {
    std::size_t bodyLength;     // bytes of body sent
    const char* contentLength;  // the field line expected
  };
  // The length is right-aligned to five characters after the colon and one space: 42 gives three
  // more blanks, while 123456 is wider than five and gets none. An empty body is the exception,
  // with a plain 0.
  const Case cases[] = {
      {0, "Content-Length: 0"},
      {42, "Content-Length:    42"},
      {123456, "Content-Length: 123456"},
  };
  IdentityStandIn standIn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentLength);
    std::string body(c.bodyLength, 'b');
    standIn.script({{200, "ok"}});
    std::size_t before = standIn.requests().size();
    Outcome outcome = post(standIn.baseURL(), kTokenPath, body);
    EXPECT_EQ(outcome.result, CONNECTOR_OK);
    EXPECT_EQ(outcome.body, "ok");
    std::vector<std::string> requests = standIn.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const std::string& raw = requests.back();
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "POST /zel/token/v1 HTTP/1.1");
    EXPECT_EQ(fieldsNamed(raw, kFixedNames),
              (std::vector<std::string>{"Host: ops", "User-Agent: SA",
                                        "Content-Type: text/xml; charset=utf-8", c.contentLength,
                                        "Connection: close"}));
    // libcurl can add an Expect field to a large POST by itself, and a chunked body would carry no
    // length; the 123456-byte case is the one that would show either.
    EXPECT_TRUE(fieldsNamed(raw, {"Expect", "Transfer-Encoding"}).empty());
    EXPECT_EQ(zeltest::requestBody(raw), body);
  }
}

TEST_F(ConnectorTest, HeaderMapEntriesReplaceFixedFieldsAndFollowInKeyOrder) {
  IdentityStandIn standIn;
  standIn.script({{200, "ok"}});
  // The keys are given out of order on purpose of the check: Cookie stands before Accept-Language
  // here and after it in the request. The lower-case "connection" must replace the fixed
  // Connection field, which shows that names match without regard to case and that the fixed
  // spelling is sent. X-Empty must go out with no value, although libcurl drops a custom field
  // written as a name and a bare colon.
  HTTPHeaderMap headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"Cookie", "scope=openid"},
                           {"Accept-Language", "en"},
                           {"X-Empty", ""},
                           {"connection", "keep-alive"}};
  Outcome outcome = post(standIn.baseURL(), kTokenPath, "a=1", headers);
  ASSERT_EQ(outcome.result, CONNECTOR_OK);
  ASSERT_EQ(standIn.requests().size(), 1u);
  const std::string raw = standIn.requests()[0];
  std::vector<std::string> names = kFixedNames;
  names.insert(names.end(), {"Cookie", "Accept-Language", "X-Empty"});
  // A replaced field keeps its place; new ones come in ascending key order.
  EXPECT_EQ(fieldsNamed(raw, names),
            (std::vector<std::string>{"Host: ops", "User-Agent: SA",
                                      "Content-Type: application/x-www-form-urlencoded",
                                      "Content-Length:     3", "Connection: keep-alive",
                                      "Accept-Language: en", "Cookie: scope=openid", "X-Empty:"}));
}

TEST_F(ConnectorTest, RefusesWhatCannotBeSentAsItStands) {
  struct Case {
    const char* what;       // the fault
    std::string url;        // server URL; empty for the stand-in's
    std::string method;     // method text
    HTTPHeaderMap headers;  // header map
  };
  // Created before the table, since some cases build their URL from its port.
  IdentityStandIn standIn;
  // A line break in a name or value would start a field of its own, as X-Injected shows, and a
  // blank in the method or URL would shift the parts of the request line. The NUL case gives its
  // length, 3, because a plain literal would end at the NUL and pass as "a".
  const Case cases[] = {
      {"CR LF in a value", "", "POST", {{"Cookie", "a=b\r\nX-Injected: 1"}}},
      {"LF in a value", "", "POST", {{"Cookie", "a=b\nX: 1"}}},
      {"NUL in a value", "", "POST", {{"Cookie", std::string("a\0b", 3)}}},
      {"CR in a name", "", "POST", {{"X-A\r", "1"}}},
      {"colon in a name", "", "POST", {{"X-A: b", "1"}}},
      {"empty name", "", "POST", {{"", "1"}}},
      {"blank in the method", "", "PO ST", {}},
      {"plain http", "http://127.0.0.1:" + std::to_string(standIn.port()), "POST", {}},
      {"another scheme", "file:///etc/passwd", "POST", {}},
      {"blank in the URL", standIn.baseURL() + "/a b", "POST", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string url = c.url.empty() ? standIn.baseURL() : c.url;
    // Calls the connector directly, because the method varies from case to case and the return
    // value and body are checked with no helper in between.
    HTTPConnector connector;
    std::string body = "untouched";
    EXPECT_EQ(
        connector.SendHTTPRequest(url, kTokenPath, c.method, &c.headers, "x", nullptr, &body, 30),
        CONNECTOR_REQUEST_REFUSED);
    // A refusal leaves the caller's body as it was; it is not cleared first.
    EXPECT_EQ(body, "untouched");
  }
  // No connection at all: the refusal comes before the connect, not merely before the request is
  // written.
  EXPECT_EQ(standIn.connections(), 0);
  EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(ConnectorTest, ResultAndBodyOfEachReply) {
  struct Case {
    const char* what;        // the reply
    StandInReply reply;      // what the stand-in answers
    ConnectorResult result;  // the connector's result
    std::string body;        // the body handed back
    const char* logged;      // "LEVEL message" that must be logged, or null
  };
  // Statuses 401 to 599 become the result themselves, with the body still handed back. 400 and 600
  // lie just outside that range and give CONNECTOR_OK, as does the 302. A body ends at its first
  // NUL: the five bytes "ab", NUL, "cd" come back as "ab". An empty 200 is still a success, though
  // it is logged as an error.
  const Case cases[] = {
      {"200 with a body", {200, "{\"a\":1}"}, CONNECTOR_OK, "{\"a\":1}", nullptr},
      {"200 without a body", {200, ""}, CONNECTOR_OK, "", "ERROR Response message is empty"},
      {"a NUL in the body", {200, std::string("ab\0cd", 5)}, CONNECTOR_OK, "ab", nullptr},
      {"302 is not followed",
       {302, "moved", {{"Location", "https://127.0.0.1:1/elsewhere"}}},
       CONNECTOR_OK,
       "moved",
       nullptr},
      {"400",
       {400, "{\"error\":\"invalid_grant\"}"},
       CONNECTOR_OK,
       "{\"error\":\"invalid_grant\"}",
       nullptr},
      {"401",
       {401, "denied"},
       static_cast<ConnectorResult>(401),
       "denied",
       "ERROR received response code 401"},
      {"404",
       {404, "missing"},
       static_cast<ConnectorResult>(404),
       "missing",
       "ERROR received response code 404"},
      {"500",
       {500, "broken"},
       static_cast<ConnectorResult>(500),
       "broken",
       "ERROR received response code 500"},
      {"599", {599, "odd"}, static_cast<ConnectorResult>(599), "odd", nullptr},
      {"600", {600, "beyond"}, CONNECTOR_OK, "beyond", "DEBUG HTTP status code received: 600."},
      {"closed without an answer",
       {200, "", {}, 0, true},
       CONNECTOR_SOCKET_ERROR,
       "",
       "ERROR Stream error: 1, 52"},
  };
  IdentityStandIn standIn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One reply for each case: a connector that followed the redirect or sent a request again
    // would upset the count after the loop.
    standIn.script({c.reply});
    Outcome outcome = post(standIn.baseURL(), kTokenPath, "grant_type=device");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.body, c.body);
    if (c.logged != nullptr) {
      // loggedLine takes level and message in one string, unlike logged, which takes them apart.
      EXPECT_TRUE(loggedLine(c.logged)) << c.logged;
    }
  }
  // The redirect was answered, not followed.
  EXPECT_EQ(standIn.requests().size(), sizeof cases / sizeof cases[0]);
}

TEST_F(ConnectorTest, RepliesThatAreNotUsableHTTP) {
  struct Case {
    const char* what;        // the reply
    StandInReply reply;      // what the stand-in answers
    ConnectorResult result;  // the connector's result
    int status;              // what the host is told
    std::string body;        // the body handed back
  };
  // Replies that break the HTTP syntax give CONNECTOR_HTTP_ERROR, and connections that end too
  // early give CONNECTOR_SOCKET_ERROR; the host sees the same status for both. In the truncated
  // case 3 of 10 declared bytes arrive, and even those are not handed back.
  const Case cases[] = {
      {"no status line", zeltest::rawReply("hello there\r\n\r\n"), CONNECTOR_HTTP_ERROR,
       ZEL_ERROR_HTTPFAILURE, "before"},
      {"a four-digit status", zeltest::rawReply("HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nok"),
       CONNECTOR_HTTP_ERROR, ZEL_ERROR_HTTPFAILURE, "before"},
      {"a malformed header line",
       zeltest::rawReply("HTTP/1.1 200 OK\r\nnot a field\r\nContent-Length: 2\r\n\r\nok"),
       CONNECTOR_HTTP_ERROR, ZEL_ERROR_HTTPFAILURE, "before"},
      {"a truncated body", zeltest::rawReply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
       CONNECTOR_SOCKET_ERROR, ZEL_ERROR_HTTPFAILURE, "before"},
      {"a close before any byte",
       {200, "", {}, 0, true},
       CONNECTOR_SOCKET_ERROR,
       ZEL_ERROR_HTTPFAILURE,
       "before"},
  };
  IdentityStandIn standIn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standIn.script({c.reply});
    // The last argument is what the body holds before the call, so "before" in the outcome means
    // the connector did not write to it.
    Outcome outcome = post(standIn.baseURL(), kTokenPath, "a=1", {}, 30, nullptr, "before");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(mapHTTPErrorToErrorCode(outcome.result), c.status);
    EXPECT_EQ(outcome.body, c.body);
  }
  // Each was sent: none is refused before sending.
  EXPECT_EQ(standIn.requests().size(), sizeof cases / sizeof cases[0]);
}

TEST_F(ConnectorTest, AReplyBodyHasABound) {
  // 4 * 1024 * 1024 is 4194304, the number in the log line checked below. The bound itself is
  // allowed; 4194305 bytes are not.
  const std::size_t bound = 4 * 1024 * 1024;
  struct Case {
    const char* what;        // the reply
    StandInReply reply;      // what the stand-in answers
    int timeLimitSeconds;    // the request's time limit
    ConnectorResult result;  // the connector's result
    std::size_t bodyLength;  // length of the body handed back
  };
  // A body length of 6 is that of "before": a transfer that is ended early hands back nothing of
  // what it had read. The 2 GB length is written with LL because 2 << 30 does not fit an int. In
  // the slow case the limit of 2 s covers the whole transfer; a timer restarted by each arriving
  // byte would not end it.
  const Case cases[] = {
      {"a body at the bound", zeltest::paddedReply("", 0, bound), 30, CONNECTOR_OK, bound},
      {"one byte more", zeltest::paddedReply("", 0, bound + 1), 30, CONNECTOR_HTTP_ERROR, 6},
      {"endless chunks", zeltest::floodReply({true, 0, 0}), 30, CONNECTOR_HTTP_ERROR, 6},
      {"a declared length of 2 GB", zeltest::floodReply({false, 2LL << 30, 0}), 30,
       CONNECTOR_HTTP_ERROR, 6},
      // Bytes that keep coming slowly, below the bound, do not stretch the limit.
      {"a slow endless body", zeltest::floodReply({true, 0, 0.5}), 2, CONNECTOR_TIMED_OUT, 6},
  };
  IdentityStandIn standIn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standIn.script({c.reply});
    Outcome outcome =
        post(standIn.baseURL(), kTokenPath, "", {}, c.timeLimitSeconds, nullptr, "before");
    EXPECT_EQ(outcome.result, c.result);
    // Compares sizes, so a failure prints two numbers and not megabytes of body.
    EXPECT_EQ(outcome.body.size(), c.bodyLength);
  }
  EXPECT_TRUE(logged("ERROR", "Reply body over the bound of 4194304 bytes: the transfer is ended"));
  EXPECT_TRUE(logged("ERROR", "Stream error: 4, 63"));
}

TEST_F(ConnectorTest, HandsOutTheReplyFields) {
  IdentityStandIn standIn;
  // The blanks around "yes" test the trimming of values. Content-Length is not scripted, yet it is
  // expected below as 2, the length of "ok".
  standIn.script({{200, "ok", {{"X-Reply", " yes "}, {"Set-Cookie", "a=b"}}}});
  HTTPConnector connector;
  HTTPHeaderMap headers;
  HTTPHeaderMap replyFields;
  std::string body;
  // Called directly because this test needs the map of reply fields, the sixth argument, where the
  // other direct call passes null.
  ASSERT_EQ(connector.SendHTTPRequest(standIn.baseURL(), kTokenPath, "POST", &headers, "",
                                      &replyFields, &body, 30),
            CONNECTOR_OK);
  EXPECT_EQ(replyFields["X-Reply"], "yes");
  EXPECT_EQ(replyFields["Set-Cookie"], "a=b");
  EXPECT_EQ(replyFields["Content-Length"], "2");
}

TEST_F(ConnectorTest, AnswersOneProxyChallengeWithTheProxyPair) {
  // Shared by several cases; its body "first" tells the challenge apart from the answer to the
  // repeat.
  const StandInReply challenge{407, "first", {{"Proxy-Authenticate", "Basic realm=\"zel\""}}};
  struct Case {
    const char* what;                   // the situation
    const char* user;                   // proxy user name set, or null for none
    std::vector<StandInReply> replies;  // the stand-in's answers
    ConnectorResult result;             // the connector's result
    std::string body;                   // body handed back
    std::size_t requests;               // requests the stand-in saw
    const char* logged;                 // an ERROR line expected, or null
  };
  // One usable challenge leads to one repeat, even with no user name set. A second 407 ends the
  // exchange, and the user name then decides the result: CONNECTOR_PROXY_AUTH_FAILED with one,
  // CONNECTOR_PROXY_AUTH_REQUIRED without. With no challenge, or an unknown scheme, there is no
  // repeat and the result is CONNECTOR_CANCELLED with an empty body. The 200 scripted after those
  // two stays unused, so a wrong repeat would show as a success with two requests.
  const Case cases[] = {
      {"407 then 200", "user", {challenge, {200, "second"}}, CONNECTOR_OK, "second", 2, nullptr},
      {"407 twice with a user name",
       "user",
       {challenge, challenge},
       CONNECTOR_PROXY_AUTH_FAILED,
       "first",
       2,
       nullptr},
      {"407 twice without a user name",
       nullptr,
       {challenge, challenge},
       CONNECTOR_PROXY_AUTH_REQUIRED,
       "first",
       2,
       nullptr},
      {"407 without a challenge",
       "user",
       {{407, "first"}, {200, "second"}},
       CONNECTOR_CANCELLED,
       "",
       1,
       "Failed to create authentication object from response in "
       "applyAuthenticationCredentials"},
      {"407 with an unknown scheme",
       "user",
       {{407, "first", {{"Proxy-Authenticate", "Bespoke x=1"}}}, {200, "second"}},
       CONNECTOR_CANCELLED,
       "",
       1,
       "Failed to create proxy authentication object. Stream error: 4, -1000 in "
       "applyAuthenticationCredentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentityStandIn standIn;
    standIn.script(c.replies);
    HTTPConnector connector;
    // A null name skips the call altogether; an empty one would be refused by setProxyCredentials.
    if (c.user != nullptr) {
      ASSERT_TRUE(connector.setProxyCredentials(c.user, "password"));
    }
    // The connector is passed in so that the request runs on the one holding the credentials.
    Outcome outcome = post(standIn.baseURL(), kTokenPath, "", {}, 30, &connector);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.body, c.body);
    EXPECT_EQ(standIn.requests().size(), c.requests);
    // The stand-in is no proxy: the proxy pair never reaches it.
    for (const std::string& raw : standIn.requests()) {
      EXPECT_TRUE(fieldsNamed(raw, {"Proxy-Authorization", "Authorization"}).empty());
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(logged("ERROR", c.logged));
    }
  }
  EXPECT_TRUE(logged("ERROR",
                     "HTTP Request Status code received: 407. The proxy requires authentication."));
}

TEST_F(ConnectorTest, TheRepeatAfterAChallengeHasATimeLimitOfItsOwn) {
  // Each answer comes within the limit; both together take longer.
  IdentityStandIn standIn;
  // The fourth member is the delay in seconds. The two answers take 2.5 + 2.5 = 5 s against a
  // limit of 4 s, so a limit shared by both requests would end in CONNECTOR_TIMED_OUT.
  standIn.script({{407, "first", {{"Proxy-Authenticate", "Basic realm=\"zel\""}}, 2.5},
                  {200, "second", {}, 2.5}});
  HTTPConnector connector;
  ASSERT_TRUE(connector.setProxyCredentials("user", "password"));
  Outcome outcome = post(standIn.baseURL(), kTokenPath, "", {}, 4, &connector);
  EXPECT_EQ(outcome.result, CONNECTOR_OK);
  EXPECT_EQ(outcome.body, "second");
  EXPECT_EQ(standIn.requests().size(), 2u);
}

TEST_F(ConnectorTest, TheRepeatAfterAChallengeCanBeCancelled) {
  IdentityStandIn standIn;
  standIn.script(
      {{407, "first", {{"Proxy-Authenticate", "Basic realm=\"zel\""}}}, heldReply(200, "second")});
  auto running = std::async(std::launch::async, [&] {
    HTTPConnector connector;
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
    // lambda that returns an Outcome.
    EXPECT_TRUE(connector.setProxyCredentials("user", "password"));
    return post(standIn.baseURL(), kTokenPath, "", {}, 30, &connector, "before");
  });
  // The repeat opens a cancel port of its own once the first answer is in.
  ASSERT_TRUE(standIn.waitForRequests(2));
  // Connecting only after the second request has arrived makes sure the message goes to the
  // repeat's port and not to that of the first request.
  ASSERT_TRUE(nettest::sendMessage(nettest::connectToCancelPort(), 1));
  Outcome outcome = running.get();
  EXPECT_EQ(outcome.result, CONNECTOR_CANCELLED);
  // The challenge's body was cleared before the repeat.
  EXPECT_EQ(outcome.body, "");
}

TEST_F(ConnectorTest, ProxyPairNeedsAUserName) {
  HTTPConnector connector;
  // The user name is required, while an empty password is accepted.
  EXPECT_FALSE(connector.setProxyCredentials("", "password"));
  EXPECT_TRUE(logged("DEBUG", "Invalid argument username to setProxyCredentials"));
  EXPECT_TRUE(connector.setProxyCredentials("user", ""));
}

TEST_F(ConnectorTest, TimeLimitPassesWithoutAnAnswer) {
  IdentityStandIn standIn;
  standIn.script({heldReply(200, "late")});
  // The answer is held back, so the 1 s limit is what ends the wait, and the caller's body stays
  // as it was.
  Outcome outcome = post(standIn.baseURL(), kTokenPath, "", {}, 1, nullptr, "before");
  EXPECT_EQ(outcome.result, CONNECTOR_TIMED_OUT);
  EXPECT_EQ(outcome.body, "before");
}

TEST_F(ConnectorTest, TimeLimitPassesBeforeTheConnectionIsReady) {
  // Still connecting is a time-out, not an empty success.
  nettest::SilentListener listener;
  ASSERT_FALSE(listener.url().empty());
  // The failure comes at an earlier stage than in the test above, but result and body must be the
  // same.
  Outcome outcome = post(listener.url(), kTokenPath, "", {}, 1, nullptr, "before");
  EXPECT_EQ(outcome.result, CONNECTOR_TIMED_OUT);
  EXPECT_EQ(outcome.body, "before");
}

TEST_F(ConnectorTest, TimeLimitAndCancelHoldWhileANameIsLookedUp) {
  struct Case {
    const char* what;        // how the wait ends
    int timeLimitSeconds;    // the request's time limit
    bool cancels;            // a cancel message comes once the lookup is under way
    ConnectorResult result;  // the connector's result
  };
  // The limit of 30 s in the second case lies beyond the 20 s of the resolver, so a quick end
  // there can come only from the cancel.
  const Case cases[] = {
      {"the time limit", 1, false, CONNECTOR_TIMED_OUT},
      {"a cancel message", 30, true, CONNECTOR_CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The probe's resolver gives up after 20 s; the wait ends by the limit
    // or the cancel before that.
    int exitCode = -1;
    // The lookup runs in a separate program, which is given the test home, the limit and how the
    // wait is to end: "1 wait" for the first case, "30 cancel" for the second. It prints the
    // result and the milliseconds taken.
    std::string printed = zeltest::runCommand(
        std::string(ZEL_NET_LOOKUP_PROBE) + " " + zeltest::shellQuote(zeltest::testHome()) + " " +
            std::to_string(c.timeLimitSeconds) + (c.cancels ? " cancel" : " wait"),
        &exitCode);
    // The skip leaves the whole test, not just this case.
    if (exitCode == 3) GTEST_SKIP() << "no mount and network namespaces here";
    ASSERT_EQ(exitCode, 0) << printed;
    int result = -100;
    long long millis = -1;
    ASSERT_EQ(std::sscanf(printed.c_str(), "%d %lld", &result, &millis), 2) << printed;
    EXPECT_EQ(result, c.result);
    // 20000 ms is when the resolver gives up by itself; an end after that would not show that the
    // limit or the cancel works during a lookup.
    EXPECT_LT(millis, 20000);
  }
}

TEST_F(ConnectorTest, ALongTimeLimitWaitsForTheAnswer) {
  // Both limits overflow an int once turned into milliseconds: 30 days are 2592000 s or 2592000000
  // ms, above 2147483647. The answer's delay of 0.3 s makes the connector really wait, so a limit
  // that wrapped to a small or negative number would show as a time-out.
  const int limits[] = {30 * 24 * 3600, std::numeric_limits<int>::max()};
  IdentityStandIn standIn;
  for (int limit : limits) {
    SCOPED_TRACE(limit);
    standIn.script({{200, "patient", {}, 0.3}});
    Outcome outcome = post(standIn.baseURL(), kTokenPath, "", {}, limit);
    EXPECT_EQ(outcome.result, CONNECTOR_OK);
    EXPECT_EQ(outcome.body, "patient");
  }
}

TEST_F(ConnectorTest, CancelMessageEndsTheWaitAndStaysWithItsRequest) {
  IdentityStandIn standIn;
  // The answer would come long before the time limit: only the cancel ends
  // the wait earlier.
  standIn.script({heldReply(200, "late")});
  auto running = std::async(std::launch::async, [&] {
    return post(standIn.baseURL(), kTokenPath, "", {}, 30, nullptr, "before");
  });
  // Retries until the request has bound its port, so the test does not depend on which thread gets
  // ahead.
  int connection = nettest::connectToCancelPort();
  ASSERT_GE(connection, 0);
  // Cancelled while it waits for the answer, with its reply already taken.
  ASSERT_TRUE(standIn.waitForRequests(1));
  // Message id 1 is the one that cancels; sendMessage also closes the connection.
  ASSERT_TRUE(nettest::sendMessage(connection, 1));
  Outcome outcome = running.get();
  EXPECT_EQ(outcome.result, CONNECTOR_CANCELLED);
  EXPECT_EQ(outcome.body, "before");

  // The next request of the process times out as any other.
  standIn.script({heldReply(200, "late")});
  // A cancel left over from the request before would give CONNECTOR_CANCELLED here.
  EXPECT_EQ(post(standIn.baseURL(), kTokenPath, "", {}, 1).result, CONNECTOR_TIMED_OUT);
}

TEST_F(ConnectorTest, OtherMessagesAndEmptySendersChangeNothing) {
  IdentityStandIn standIn;
  standIn.script({heldReply(200, "answer")});
  auto running = std::async(std::launch::async,
                            [&] { return post(standIn.baseURL(), kTokenPath, "", {}, 30); });
  // This sender connects and stays silent until the request is over; the port must still read the
  // packets of those that come after it.
  int silent = nettest::connectToCancelPort();
  ASSERT_GE(silent, 0);
  int otherMessage = nettest::connectToCancelPort();
  ASSERT_GE(otherMessage, 0);
  const std::int32_t otherId = 2;
  // Sent directly, because sendMessage would close the connection and closedByPeer needs it open.
  ASSERT_EQ(send(otherMessage, &otherId, sizeof otherId, MSG_NOSIGNAL),
            static_cast<ssize_t>(sizeof otherId));
  int shortPacket = nettest::connectToCancelPort();
  ASSERT_GE(shortPacket, 0);
  // The single byte is 1, which on a little-endian machine is also the first byte of the cancel
  // id, so the length of the packet has to be checked as well as its value.
  ASSERT_EQ(send(shortPacket, "\1", 1, MSG_NOSIGNAL), 1);
  // The port closes a sender once it has read its packet; the answer comes after both.
  EXPECT_TRUE(nettest::closedByPeer(otherMessage));
  EXPECT_TRUE(nettest::closedByPeer(shortPacket));
  // Released only now, so that both packets were handled while the request was still waiting and
  // could have been cancelled.
  standIn.release();
  Outcome outcome = running.get();
  close(silent);
  close(otherMessage);
  close(shortPacket);
  EXPECT_EQ(outcome.result, CONNECTOR_OK);
  EXPECT_EQ(outcome.body, "answer");
}

TEST_F(ConnectorTest, CancelFromAnotherUserIsIgnored) {
  // Changing to another user id takes root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  IdentityStandIn standIn;
  standIn.script({heldReply(200, "answer")});
  auto running = std::async(std::launch::async,
                            [&] { return post(standIn.baseURL(), kTokenPath, "", {}, 30); });
  // The sender waits for the port itself, sends the cancel id and waits
  // until the port has taken and closed its connection.
  std::string sender =
      "import socket, struct, sys, time\n"
      "end = time.monotonic() + 60\n"
      "while True:\n"
      "    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
      "    try:\n"
      "        s.connect('\\0Cancel Port' + sys.argv[1])\n"
      "        break\n"
      "    except OSError:\n"
      "        s.close()\n"
      "        if time.monotonic() > end:\n"
      "            sys.exit(3)\n"
      "        time.sleep(0.005)\n"
      "s.settimeout(60)\n"
      "try:\n"
      "    s.send(struct.pack('=i', 1))\n"
      "    s.recv(1)\n"
      "except OSError:\n"
      "    pass  # the port may close the connection before it reads\n";
  int exitCode = -1;
  // The script gets this process's id as its argument, since its own id would name another port.
  // setpriv changes user and group and drops the extra groups before Python starts.
  zeltest::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " ZEL_TEST_PYTHON3
                      " -c " +
                          zeltest::shellQuote(sender) + " " + std::to_string(getpid()),
                      &exitCode);
  // Exit code 3 means the script found no port within 60 s. That the port refused the sender is
  // shown by the log line below.
  EXPECT_EQ(exitCode, 0);
  // The answer is held until the sender has finished, so its message meets a request that is still
  // running.
  standIn.release();
  Outcome outcome = running.get();
  EXPECT_EQ(outcome.result, CONNECTOR_OK);
  EXPECT_EQ(outcome.body, "answer");
  EXPECT_TRUE(logged("WARN", "Refused connections to the cancel port from other users: 1"));
}

TEST_F(ConnectorTest, OnlyTheRequestHoldingThePortIsCancelled) {
  IdentityStandIn first;
  IdentityStandIn second;
  first.script({heldReply(200, "first")});
  second.script({heldReply(200, "second")});
  auto holder =
      std::async(std::launch::async, [&] { return post(first.baseURL(), kTokenPath, "", {}, 30); });
  // Waits until the first request holds the port before the second one starts; otherwise either of
  // them could get it. The connection is closed without a message and so cancels nothing.
  close(nettest::connectToCancelPort());
  auto other = std::async(std::launch::async,
                          [&] { return post(second.baseURL(), kTokenPath, "", {}, 30); });
  // The name is made from the process id, so both requests want the same one. Once the second has
  // reached its server, it is known to be running without the port.
  ASSERT_TRUE(second.waitForRequests(1));
  ASSERT_TRUE(nettest::sendMessage(nettest::connectToCancelPort(), 1));
  EXPECT_EQ(holder.get().result, CONNECTOR_CANCELLED);
  // The second answer is let go only after the first request has ended, which shows that the
  // cancel did not touch the second.
  second.release();
  Outcome outcome = other.get();
  EXPECT_EQ(outcome.result, CONNECTOR_OK);
  EXPECT_EQ(outcome.body, "second");
  EXPECT_TRUE(logged("DEBUG", "Running the request without a cancel port"));
}

TEST_F(ConnectorTest, CertificateAndNetworkFailures) {
  struct Case {
    const char* what;         // the failure
    ServerCertificate shown;  // the stand-in's certificate
    ConnectorResult result;   // the connector's result
  };
  // Each kind of failed check has a result of its own, except a wrong host name, which gives the
  // general CONNECTOR_TLS_ERROR.
  const Case cases[] = {
      {"expired", ServerCertificate::Expired, CONNECTOR_EXPIRED_CERTIFICATE},
      {"self-signed", ServerCertificate::SelfSigned, CONNECTOR_UNTRUSTED_ROOT},
      {"chain without its root", ServerCertificate::NoRoot, CONNECTOR_NO_ROOT},
      {"another host name", ServerCertificate::OtherHost, CONNECTOR_TLS_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IdentityStandIn standIn(c.shown);
    Outcome outcome = post(standIn.baseURL(), kTokenPath, "secret=1", {}, 30, nullptr, "before");
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.body, "before");
    // Verification failed before any request bytes went out.
    EXPECT_TRUE(standIn.requests().empty());
  }
  EXPECT_TRUE(logged("ERROR", "Stream error: 3, 60"));

  // A port on which nothing listens, so the connect fails at once and no time limit is involved.
  int closedPort = zeltest::freeLoopbackPort();
  EXPECT_EQ(post("https://127.0.0.1:" + std::to_string(closedPort), kTokenPath).result,
            CONNECTOR_SOCKET_ERROR);
  EXPECT_TRUE(logged("ERROR", "Stream error: 1, 7"));
  // The .invalid domain is reserved and does not resolve in public DNS.
  EXPECT_EQ(post("https://unknown-host.invalid", kTokenPath).result,
            CONNECTOR_NAME_RESOLUTION_ERROR);
  EXPECT_TRUE(logged("ERROR", "Stream error: 12, 6"));
}

TEST_F(ConnectorTest, TrustComesFromTheCertificateFileOrFolder) {
  IdentityStandIn standIn;
  standIn.script({{200, "ok"}}, {200, "ok"});
  // Neither names the test CA: the machine's store does not know it.
  unsetenv("SSL_CERT_FILE");
  // The variables are changed between requests of one process, so the connector has to take them
  // into account for each request and not just once.
  unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(post(standIn.baseURL(), kTokenPath).result, CONNECTOR_NO_ROOT);
  // A hashed folder holding the CA.
  std::string folder = zeltest::testHome() + "/trusted-folder";
  int exitCode = -1;
  // OpenSSL looks up a certificate in a folder by a file name made from the hash of its subject;
  // rehash creates those names, and a plain copy would not be found.
  zeltest::runCommand("mkdir -p " + zeltest::shellQuote(folder) + " && cp " +
                          zeltest::shellQuote(zeltest::testCaFile()) + " " +
                          zeltest::shellQuote(folder) + " && openssl rehash " +
                          zeltest::shellQuote(folder),
                      &exitCode);
  ASSERT_EQ(exitCode, 0);
  setenv("SSL_CERT_DIR", folder.c_str(), 1);
  EXPECT_EQ(post(standIn.baseURL(), kTokenPath).result, CONNECTOR_OK);
  // The file alone.
  unsetenv("SSL_CERT_DIR");
  // The folder was unset first, so the file is now the one setting that can make the test CA
  // trusted.
  setenv("SSL_CERT_FILE", zeltest::testCaFile().c_str(), 1);
  EXPECT_EQ(post(standIn.baseURL(), kTokenPath).result, CONNECTOR_OK);
}

TEST_F(ConnectorTest, SecretsStayOutOfTheLog) {
  // Each secret takes a different way in: proxy password, query, body, header value and the user
  // part of the URL. Since all differ, a failure names the way that leaked.
  const std::vector<std::string> secrets = {"proxy-secret-7f3a", "query-secret-91bc",
                                            "body-secret-c4d2", "cookie-secret-5e6f",
                                            "url-secret-0a1b"};
  IdentityStandIn standIn;
  // The 407 comes first so that the proxy password is in use when the request is repeated, not
  // merely stored.
  standIn.script({{407, "", {{"Proxy-Authenticate", "Basic realm=\"zel\""}}}, {200, "ok"}});
  HTTPConnector connector;
  ASSERT_TRUE(connector.setProxyCredentials("proxy-user", secrets[0]));
  // The log line expected at the end shows the server URL without this user part.
  std::string url =
      "https://someone:" + secrets[4] + "@127.0.0.1:" + std::to_string(standIn.port());
  // libcurl's own trace would go to standard error: it is caught in a file.
  std::string errorPath = zeltest::testHome() + "/stderr.txt";
  int caught = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(caught, 0);
  // Flushed before the switch, so that earlier text does not end up in the file; the flush after
  // the request keeps its text from reaching the restored stream.
  std::fflush(stderr);
  // Keeps the real standard error, which dup2 would otherwise close for good.
  int savedError = dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  ASSERT_EQ(dup2(caught, STDERR_FILENO), STDERR_FILENO);
  Outcome outcome =
      post(url, "/zel/invalidate_token/v1?token=" + secrets[1], "refresh_token=" + secrets[2],
           {{"Cookie", "key=" + secrets[3]}}, 30, &connector);
  std::fflush(stderr);
  dup2(savedError, STDERR_FILENO);
  close(savedError);
  close(caught);
  // Checked only after standard error is back: an ASSERT that returned earlier would leave it
  // pointing at the file for the tests that follow.
  ASSERT_EQ(outcome.result, CONNECTOR_OK);
  std::string errorText = zeltest::readFile(errorPath);
  // A trace would print the request's field names, so even the name Cookie must be absent, not
  // just its value.
  EXPECT_EQ(errorText.find("Cookie"), std::string::npos) << errorText;
  std::string text = logText();
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(errorText.find(secret), std::string::npos) << secret;
  }
  // The first line names the server and the path without its query.
  EXPECT_NE(text.find("Processing SendHTTPRequest with following data- \n serverURL=https://"
                      "127.0.0.1:" +
                      std::to_string(standIn.port()) +
                      " \n urlPath=/zel/invalidate_token/v1 \n methodType=POST"),
            std::string::npos);
}

}  // namespace
