// Steps run on a thread of their own after a delay, for the testbed: a device that resets arrives
// in its new mode a little later without holding up the worker thread that answers the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace emulator {

class DelayedSteps {
 public:
  DelayedSteps() = default;
  ~DelayedSteps() { stop(); }
  DelayedSteps(const DelayedSteps&) = delete;
  DelayedSteps& operator=(const DelayedSteps&) = delete;

  // Runs step delay_ms from now (steps due at the same time in the order they were added).
  // Ignored once stopped.
  void add(int delay_ms, std::function<void()> step);

  // Drops the steps not yet begun and waits for the one running, if any. Any thread but the
  // steps' own may call it.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  std::thread thread_;   // started with the first step
};

}  // namespace emulator
