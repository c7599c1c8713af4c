#include "support/PauseWatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zeltest {
namespace {

// What the counting pause shares with the watch.
struct Watched {
  std::mutex lock;                   // guards the fields below
  std::condition_variable counted;   // a pause was counted
  bool oneThread = false;            // only thread's pauses count
  std::thread::id thread;            // the thread watched when oneThread
  int pauses = 0;                    // pauses counted
  void (*sleep)(int64_t) = nullptr;  // the pause of the table in force before the watch
};

Watched& watched() {
  static Watched* state = new Watched();
  return *state;
}

void countedPause(int64_t micros) {
  void (*sleep)(int64_t) = nullptr;
  {
    Watched& state = watched();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.oneThread || state.thread == std::this_thread::get_id()) {
      ++state.pauses;
      state.counted.notify_all();
    }
    sleep = state.sleep;
  }
  sleep(micros);
}

// The table in force with its pause counted.
zel::os::SystemCalls countingCalls() {
  zel::os::SystemCalls calls = zel::os::systemCalls();
  Watched& state = watched();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.oneThread = false;
    state.pauses = 0;
    state.sleep = calls.sleepMicros;
  }
  calls.sleepMicros = countedPause;
  return calls;
}

}  // namespace

PauseWatch::PauseWatch() : scope(countingCalls()) {}

PauseWatch::~PauseWatch() = default;

void PauseWatch::watchThisThread() {
  Watched& state = watched();
  std::lock_guard<std::mutex> guard(state.lock);
  state.oneThread = true;
  state.thread = std::this_thread::get_id();
  state.pauses = 0;
}

int PauseWatch::pauses() const {
  Watched& state = watched();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.pauses;
}

bool PauseWatch::waitForPauseAfter(int seen) const {
  Watched& state = watched();
  std::unique_lock<std::mutex> guard(state.lock);
  return state.counted.wait_for(guard, std::chrono::minutes(1),
                                [&] { return state.pauses > seen; });
}

}  // namespace zeltest
