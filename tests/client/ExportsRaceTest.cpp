// The exports under a release racing a request, as a host that links the
// library at build time reaches them: a request started on one thread while
// another releases its session is either taken whole or refused whole. A
// linked library's thread-local data sits in each thread's static block, so
// the thread sanitizer sees the workers' own ends as they are.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZELLib.h"

namespace {

// Callbacks of the race below; each started request calls back once.
std::atomic<int> racedCallbacks{0};

void countRacedCallback(int, const char*, void*) { racedCallbacks.fetch_add(1); }

// A request started on one thread while another releases its session: the
// start either finds the session live and runs (0, one callback, and the
// release waits for it) or finds it released and gives 1 without reading it.
// In the sanitizer builds this is the proof that the look and the use are one.
TEST(ExportsRace, ARequestStartedAgainstAReleaseOnAnotherThreadIsTakenOrRefusedWhole) {
  // Nothing listens there, so each request ends at once with its callback.
  const char kNoService[] = "127.0.0.1:1";
  const int kRounds = 600;
  // Rounds run side by side so the release's 200 ms look does not add up.
  const int kLanes = 8;
  std::atomic<int> started{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      for (int round = lane; round < kRounds; round += kLanes) {
        ZELRef session = ZEL_createRefEx(nullptr, kNoService);
        if (session == nullptr) {
          other.fetch_add(1);
          continue;
        }
        const ZELRef handle = session;
        std::atomic<bool> go{false};
        std::thread starter([&] {
          while (!go.load()) std::this_thread::yield();
          const int result = ZEL_fetchContinueToken(handle, "bearer", "client", nullptr, nullptr,
                                                    nullptr, nullptr, countRacedCallback);
          (result == 0 ? started : result == 1 ? refused : other).fetch_add(1);
        });
        std::thread releaser([&] {
          while (!go.load()) std::this_thread::yield();
          if (ZEL_releaseRef(&session) != 0) other.fetch_add(1);
        });
        go.store(true);
        starter.join();
        releaser.join();
      }
    });
  }
  for (std::thread& lane : lanes) lane.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(started.load() + refused.load(), kRounds);
  // Every release has returned, so every started request has called back.
  EXPECT_EQ(racedCallbacks.load(), started.load());
}

}  // namespace
