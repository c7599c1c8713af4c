// The credentials a request sends, and the device token its reply and the
// stored profile carry, leave no copy in memory it gives back: each workflow
// runs against the stand-in while every block freed through operator delete
// is searched for them before it goes back. The JSON reader's own blocks are
// out of the library's reach, as libcurl's and libxml2's are (those two free
// with free(), which is not searched).
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "ZELLib.h"
#include "client/ZELLibImpl.h"
#include "client/records/ClientRecords.h"
#include "client/records/ProfileDocuments.h"
#include "client/requests/RequestData.h"
#include "client/requests/Workflows.h"
#include "client/session/ZELLibData.h"
#include "tests/client/requests/RequestTestSupport.h"

namespace {

// Long enough to live on the heap, and unreserved, so the form sends them
// byte for byte.
const char kPassword[] = "Password-Marker-7c1d9e0a";
const char kClientSecret[] = "ClientSecret-Marker-4b2f81";
const char kBearerToken[] = "BearerToken-Marker-93ae5d";
const char kProxyPassword[] = "ProxyPassword-Marker-2d6f90";
// The same in Base64, as the proxy credentials document hands it out.
const char kProxyPasswordBase64[] = "UHJveHlQYXNzd29yZC1NYXJrZXItMmQ2Zjkw";

// Long enough to live on the heap, unreserved, and in every reply.
const char kDeviceToken[] = "DeviceToken-Marker-5e8c2a71d4";

std::atomic<bool> searching{false};         // freed blocks are searched
std::atomic<int> blocksWithSecret{0};       // freed blocks that still held one
std::atomic<int> blocksWithDeviceToken{0};  // freed blocks of ours that held the device token
std::atomic<int> readerBlocks{0};           // the JSON reader's own blocks that held it

// True when a frame of the current stack lies in the JSON reader's library.
bool freedByJsonReader() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    Dl_info where{};
    if (dladdr(frames[i], &where) != 0 && where.dli_fname != nullptr &&
        strstr(where.dli_fname, "libjsoncpp") != nullptr)
      return true;
  }
  return false;
}

void searchFreedBlock(void* inBlock, std::size_t inSize) {
  if (inBlock == nullptr || !searching.load()) return;
  for (const char* secret :
       {kPassword, kClientSecret, kBearerToken, kProxyPassword, kProxyPasswordBase64}) {
    if (memmem(inBlock, inSize, secret, strlen(secret)) != nullptr) blocksWithSecret.fetch_add(1);
  }
  if (memmem(inBlock, inSize, kDeviceToken, strlen(kDeviceToken)) == nullptr) return;
  if (freedByJsonReader()) {
    readerBlocks.fetch_add(1);
    return;
  }
  blocksWithDeviceToken.fetch_add(1);
  // Where it was freed, for the failure's reader.
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  static_cast<void>(write(STDERR_FILENO, "----\n", 5));
}

}  // namespace

// Every form of the global operators is replaced, so that a sanitizer's own
// never meets these blocks. Blocks start zeroed, so whatever a freed block
// holds was written in its own life.
namespace {

void* allocateZeroed(std::size_t inSize) noexcept { return calloc(1, inSize != 0 ? inSize : 1); }

void* allocateOrThrow(std::size_t inSize) {
  void* block = allocateZeroed(inSize);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void giveBack(void* inBlock, std::size_t inSize) noexcept {
  if (inBlock == nullptr) return;
  searchFreedBlock(inBlock, inSize != 0 ? inSize : malloc_usable_size(inBlock));
  free(inBlock);
}

}  // namespace

void* operator new(std::size_t inSize) { return allocateOrThrow(inSize); }
void* operator new[](std::size_t inSize) { return allocateOrThrow(inSize); }
void* operator new(std::size_t inSize, const std::nothrow_t&) noexcept {
  return allocateZeroed(inSize);
}
void* operator new[](std::size_t inSize, const std::nothrow_t&) noexcept {
  return allocateZeroed(inSize);
}
void operator delete(void* inBlock) noexcept { giveBack(inBlock, 0); }
void operator delete[](void* inBlock) noexcept { giveBack(inBlock, 0); }
void operator delete(void* inBlock, std::size_t inSize) noexcept { giveBack(inBlock, inSize); }
void operator delete[](void* inBlock, std::size_t inSize) noexcept { giveBack(inBlock, inSize); }
void operator delete(void* inBlock, const std::nothrow_t&) noexcept { giveBack(inBlock, 0); }
void operator delete[](void* inBlock, const std::nothrow_t&) noexcept { giveBack(inBlock, 0); }

namespace {

using requesttest::RequestTest;

class SecretWipe : public RequestTest {
 protected:
  // A request of the given type on the session, every credential set.
  std::unique_ptr<RequestData> requestOf(const char* inType, const char* inDeviceToken) {
    auto request = std::make_unique<RequestData>();
    request->session = session;
    request->callback = requesttest::Callbacks::record;
    request->serverURL = session->getServerURL();
    request->requestType = inType;
    request->clientId = "client-1";
    request->scope = "openid";
    request->userName = "ann@example.test";
    request->deviceId = "device-1";
    request->deviceToken = inDeviceToken;
    request->refreshToken = "refresh-token-1";
    request->authKey = "key-1";
    request->userPassword = kPassword;
    request->clientSecret = kClientSecret;
    request->bearerToken = kBearerToken;
    return request;
  }
};

TEST_F(SecretWipe, NoFormBodyLeavesItsCredentialsInFreedMemory) {
  const struct {
    const char* requestType;               // the record's type
    std::function<int(RequestData*)> run;  // the workflow
    const char* secret;                    // what its body carries
  } kWorkflows[] = {
      {"KOBLogin", ZELKOBLogin, kPassword},
      {"fetchTokenFromRefreshToken", fetchAccessTokenForRefreshToken, kClientSecret},
      {"fetchTokenFromDeviceToken", fetchAccessTokenForDeviceToken, kClientSecret},
      {"fetchDeviceTokenFromKey", fetchDeviceTokenForKey, kClientSecret},
      {"fetchContinueToken", fetchContinueToken, kBearerToken},
  };
  for (const auto& workflow : kWorkflows) {
    SCOPED_TRACE(std::string(workflow.requestType) + " with " + workflow.secret);
    standIn->script({{400, "{\"error\":\"invalid_grant\"}"}});
    auto request = requestOf(workflow.requestType, "device-token-1");
    const std::size_t sent = requests().size();
    blocksWithSecret.store(0);
    searching.store(true);
    static_cast<void>(workflow.run(request.get()));  // the outcome went to the callback
    // The record wipes its own credential fields when it goes.
    request.reset();
    searching.store(false);
    started(0);
    awaitCall();
    const std::vector<std::string> raw = requests();
    ASSERT_EQ(raw.size(), sent + 1);
    EXPECT_NE(raw.back().find(workflow.secret), std::string::npos) << "not in the body sent";
    EXPECT_EQ(blocksWithSecret.load(), 0);
  }
}

}  // namespace

namespace {

// Every workflow succeeds with a reply that carries the device token, and
// every request sends it; the device sign-in stores it in the profile, which
// the token grants then read and store again.
TEST_F(SecretWipe, NoWorkflowLeavesTheDeviceTokenInFreedMemory) {
  const std::string reply = requesttest::tokenReply(
      "U-ANN", "AT-1", "RT-1", std::string(",\"device_token\":\"") + kDeviceToken + "\"");
  const struct {
    const char* requestType;   // the record's type
    int (*run)(RequestData*);  // the workflow
  } kWorkflows[] = {
      {"KOBLogin", ZELKOBLogin},
      {"fetchTokenFromRefreshToken", fetchAccessTokenForRefreshToken},
      {"fetchTokenFromDeviceToken", fetchAccessTokenForDeviceToken},
      {"fetchDeviceTokenFromKey", fetchDeviceTokenForKey},
      {"fetchContinueToken", fetchContinueToken},
  };
  // The first backtrace loads what it needs outside the search.
  static_cast<void>(freedByJsonReader());
  for (const auto& workflow : kWorkflows) {
    SCOPED_TRACE(workflow.requestType);
    standIn->script({{200, reply}});
    auto request = requestOf(workflow.requestType, kDeviceToken);
    blocksWithDeviceToken.store(0);
    searching.store(true);
    static_cast<void>(workflow.run(request.get()));  // the outcome went to the callback
    request.reset();
    searching.store(false);
    started(0);
    EXPECT_EQ(awaitCall().status, USER_AUTH_SUCCESS);
    EXPECT_EQ(blocksWithDeviceToken.load(), 0);
  }
  std::string storedToken;
  std::string deviceId;
  ASSERT_EQ(fetchDeviceTokenFromLocalStore("U-ANN", storedToken, deviceId), USER_AUTH_SUCCESS);
  EXPECT_EQ(storedToken, kDeviceToken);
  std::printf("blocks the JSON reader freed with the device token: %d\n", readerBlocks.load());
}

}  // namespace

namespace {

// The stored proxy password, copied into sessions: one that has no pair
// takes it for a request, another gets it when made; each copy goes wiped
// when a pair replaces it or its session goes.
TEST_F(SecretWipe, NoSessionLeavesTheProxyPasswordInFreedMemory) {
  const std::string address = "127.0.0.1:" + std::to_string(standIn->port());
  ZELRef taker = ZELLibImpl().createRefEx(&callbacks, address.c_str());
  ASSERT_NE(taker, nullptr);
  ASSERT_TRUE(setProxyCredentialsInLocalStore("proxy-user", kProxyPassword));
  standIn->script({{400, "{\"error\":\"invalid_grant\"}"}});
  auto request = requestOf("fetchContinueToken", "device-token-1");
  request->session = taker;
  blocksWithSecret.store(0);
  searching.store(true);
  static_cast<void>(fetchContinueToken(request.get()));  // the outcome went to the callback
  request.reset();
  // The pair handed to the host, encoded, goes back through the library too.
  char* handedOut = nullptr;
  EXPECT_EQ(ZELLibImpl().getProxyCredentialsFromZELLibSession(taker, &handedOut), 0);
  EXPECT_NE(strstr(handedOut == nullptr ? "" : handedOut, kProxyPasswordBase64), nullptr);
  EXPECT_EQ(ZELLibImpl().releaseData(taker, 0, &handedOut), 0);
  EXPECT_EQ(
      ZELLibImpl().setProxyCredentialsInZELLibSession(taker, "other-user", "other-password", false),
      0);
  ZELRef maker = ZELLibImpl().createRefEx(&callbacks, address.c_str());
  EXPECT_NE(maker, nullptr);
  EXPECT_EQ(ZELLibImpl().releaseRef(&maker), 0);
  EXPECT_EQ(ZELLibImpl().releaseRef(&taker), 0);
  searching.store(false);
  started(0);
  awaitCall();
  EXPECT_EQ(blocksWithSecret.load(), 0);
}

}  // namespace
