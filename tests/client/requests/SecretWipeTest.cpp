// The credentials a request sends leave no copy in memory it gives back:
// each workflow that puts a password, a client secret or a bearer token into
// its form body runs against the stand-in while every block freed through
// operator delete is searched for them before it goes back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "ZELLib.h"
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

std::atomic<bool> searching{false};    // freed blocks are searched
std::atomic<int> blocksWithSecret{0};  // freed blocks that still held one

void searchFreedBlock(void* inBlock, std::size_t inSize) {
  if (inBlock == nullptr || !searching.load()) return;
  for (const char* secret : {kPassword, kClientSecret, kBearerToken}) {
    if (memmem(inBlock, inSize, secret, strlen(secret)) != nullptr) blocksWithSecret.fetch_add(1);
  }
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

class SecretWipe : public RequestTest {};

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
    auto request = std::make_unique<RequestData>();
    request->session = session;
    request->callback = requesttest::Callbacks::record;
    request->serverURL = session->getServerURL();
    request->requestType = workflow.requestType;
    request->clientId = "client-1";
    request->scope = "openid";
    request->userName = "ann@example.test";
    request->deviceId = "device-1";
    request->deviceToken = "device-token-1";
    request->refreshToken = "refresh-token-1";
    request->authKey = "key-1";
    request->userPassword = kPassword;
    request->clientSecret = kClientSecret;
    request->bearerToken = kBearerToken;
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
