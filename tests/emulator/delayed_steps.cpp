/*
 * Keeps pending steps in a multimap keyed by due time and guarded by one mutex. add starts the
 * single runner thread lazily. run sleeps on the condition variable until the earliest step is
 * due, then runs it with the lock released.
 */
#include "tests/emulator/delayed_steps.h"

#include <algorithm>

namespace emulator {

void DelayedSteps::add(int delay_ms, std::function<void()> step) {
  const auto when = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0));
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  due_.emplace(when, std::move(step));
  if (!thread_.joinable()) thread_ = std::thread(&DelayedSteps::run, this);
  wake_.notify_one();
}

void DelayedSteps::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    due_.clear();
    thread = std::move(thread_);
  }
  wake_.notify_one();
  if (thread.joinable()) thread.join();
}

void DelayedSteps::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto when = due_.begin()->first;   // a copy: the entry may go while we wait
    if (std::chrono::steady_clock::now() < when) {
      wake_.wait_until(lock, when);
    } else {
      std::function<void()> step = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      // Unlocking lets add and stop go on while the step runs, and stop still joins until the step
      // returns.
      lock.unlock();
      step();
      lock.lock();
    }
  }
}

}  // namespace emulator
