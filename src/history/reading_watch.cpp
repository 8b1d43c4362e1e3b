/*
 * ReadingWatch runs a reading on a worker thread while the caller polls the signal check. A signal
 * check that throws sets stopped_, interrupts the attached connection and wakes sleep_ms. The
 * mutex guards db_, stopped_ and done_.
 */
#include "history/reading_watch.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "common/interrupt.hpp"

namespace kelvane::history {

void ReadingWatch::attach(sqlite3* db) {
  const std::lock_guard lock(mutex_);
  db_ = db;
  // A connection attached after stop() is interrupted at once, so a reading that opens its
  // connection late still ends.
  if (db_ != nullptr && stopped_) sqlite3_interrupt(db_);
}

bool ReadingWatch::stopped() {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

bool ReadingWatch::sleep_ms(int ms) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
}

void ReadingWatch::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  if (db_ != nullptr) sqlite3_interrupt(db_);
  changed_.notify_all();
}

void ReadingWatch::run(const std::function<void()>& reading) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      reading();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  });
  try {
    std::unique_lock lock(mutex_);
    // The lock is released around check_interrupt so the worker can take it to set done_. The
    // worker must be joined before the exception is rethrown, because it writes `failure` by
    // reference.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(kInterruptCheckIntervalMs),
                              [this] { return done_; })) {
      lock.unlock();
      check_interrupt();
      lock.lock();
    }
  } catch (...) {
    stop();
    worker.join();
    throw;
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvane::history
