// Cost of one connector request against a plain libcurl easy POST of the
// same 1 KiB request to the same local stand-in, and the wall time of sixteen
// requests at once against one when the stand-in takes 200 ms to answer.
// Prints the median ratios (targets: at most 1.2x and 1.5x).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/Logger.h"
#include "bench/BenchRounds.h"
#include "client/net/HTTPConnector.h"
#include "support/IdentityStandIn.h"
#include "support/LogLocks.h"
#include "support/TestCertificates.h"

namespace zeltest {
std::string& mutableTestHome();
}

namespace {

const char kPath[] = "/zel/token/v1";
const int kTimeLimitSeconds = 30;
const int kAtOnce = 16;

// Claims the whole chunk as consumed; any smaller count would make libcurl abort the transfer with
// a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same request as the connector sends, through libcurl's easy interface.
bool plainCurlPost(const std::string& url, const std::string& body) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  curl_slist* fields = nullptr;
  // The empty "Expect:" stops libcurl from adding that header itself, which could make it wait for
  // an interim reply before sending the body. "Connection: close" means no connection is reused,
  // so each request pays for its own set-up.
  for (const char* line : {"Host: ops", "User-Agent: SA", "Content-Type: text/xml; charset=utf-8",
                           "Connection: close", "Expect:"})
    fields = curl_slist_append(fields, line);
  std::string length = "Content-Length: " + std::to_string(body.size());
  fields = curl_slist_append(fields, length.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps only this pointer and does not copy the body, so the body must outlive the
  // transfer. The explicit size above spares libcurl from looking for a terminating null.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
  curl_easy_setopt(easy, CURLOPT_CAINFO, zeltest::testCaFile().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  bool ok = curl_easy_perform(easy) == CURLE_OK;
  // The handle refers to this list without copying it, so it may be freed only once the transfer
  // is over.
  curl_slist_free_all(fields);
  curl_easy_cleanup(easy);
  return ok;
}

bool connectorPost(const std::string& url, const std::string& body) {
  HTTPConnector connector;
  zel::net::HTTPHeaderMap headers;
  std::string reply;
  return connector.SendHTTPRequest(url, kPath, "POST", &headers, body, nullptr, &reply,
                                   kTimeLimitSeconds) == CONNECTOR_OK;
}

}  // namespace

int main(int argc, char** argv) {
  char home[] = "/tmp/zel-netbench-XXXXXX";
  if (mkdtemp(home) == nullptr) return 2;
  setenv("HOME", home, 1);
  zeltest::mutableTestHome() = home;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  // Done while the program has started no request threads, because libcurl's global set-up is not
  // thread-safe in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  bool ran = false;
  {
    zeltest::trustOnlyTestCa();
    zeltest::IdentityStandIn quick;
    quick.script({}, {200, "{\"access_token\":\"a\"}"});
    zeltest::IdentityStandIn slow;
    slow.script({}, {200, "{}", {}, 0.2});
    const std::string body(1024, 'x');

    zelbench::BenchRounds rounds;
    rounds.add(
        "ConnectorPost1KiB",
        [&](benchmark::State& state) {
          // A failed request marks the round as an error, and the reporter then leaves that round
          // out of the median.
          for (auto _ : state)
            if (!connectorPost(quick.baseURL(), body)) state.SkipWithError("request failed");
        },
        benchmark::kMillisecond);
    rounds.add(
        "PlainCurlEasyPost1KiB",
        [&](benchmark::State& state) {
          for (auto _ : state)
            if (!plainCurlPost(quick.baseURL() + kPath, body))
              state.SkipWithError("request failed");
        },
        benchmark::kMillisecond);
    rounds.add(
        "SixteenAtOnce200ms",
        [&](benchmark::State& state) {
          // One iteration lasts from starting the first thread to joining the last. One after
          // another the sixteen would take at least 16 * 0.2 = 3.2 s; truly parallel they stay
          // near 0.2 s, a ratio close to 1. Joining inside the iteration also keeps the captured
          // references valid.
          for (auto _ : state) {
            std::vector<std::thread> requests;
            for (int i = 0; i < kAtOnce; ++i)
              requests.emplace_back(
                  [&] { benchmark::DoNotOptimize(connectorPost(slow.baseURL(), body)); });
            for (std::thread& request : requests) request.join();
          }
        },
        benchmark::kMillisecond);
    rounds.add(
        "One200ms",
        [&](benchmark::State& state) {
          for (auto _ : state)
            if (!connectorPost(slow.baseURL(), body)) state.SkipWithError("request failed");
        },
        benchmark::kMillisecond);
    ran = rounds.run(&argc, argv);
    rounds.printRatio("1 KiB POST", "ConnectorPost1KiB", "PlainCurlEasyPost1KiB", "target <= 1.2x");
    rounds.printRatio("16 at once", "SixteenAtOnce200ms", "One200ms", "target <= 1.5x");
  }
  // Log locks the front end may have made are keyed by these paths.
  zeltest::removeLogLockSets(Logger::getInstance()->logFilePath());
  zeltest::removeLogLockSets(home);
  std::error_code removeError;
  std::filesystem::remove_all(home, removeError);
  // Exit status 1 stands for a benchmark flag that was not understood or a scratch folder that
  // could not be removed; 2, above, for one that could not be created.
  return ran && !removeError ? 0 : 1;
}
