// A history reading on a thread of its own, watched by the thread that asked for it.
//
// SQLite's progress handler does not run while a statement is prepared, and its callbacks run
// on the thread that reads, where the host's signal handlers cannot run unless it is the
// host's main thread. So the reading runs on a worker thread, and the calling thread waits
// for it, running the host's signal check (common/interrupt.hpp) every
// kInterruptCheckIntervalMs: when a handler raises, the watch stops the reading with
// sqlite3_interrupt (which also ends a statement while it is prepared) and ends its waits,
// and the reading ends with the handler's exception. No callback of the reading takes the
// interpreter lock.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelvane::history {

// What the reading thread and the watching thread share.
class ReadingWatch {
 public:
  // Names the connection that stop() interrupts; nullptr once it is about to be closed.
  void attach(sqlite3* db);
  // True once the reading has been told to stop.
  bool stopped();
  // Sleeps `ms` milliseconds on the reading thread, or less when the reading is told to
  // stop meanwhile. Returns false when it was.
  bool sleep_ms(int ms);

  // Runs `reading` on a worker thread and waits for it as described above. Returns when it
  // has ended; throws what it threw, or what the signal check threw (the reading has then
  // ended too). Throws std::system_error when no thread can be started.
  void run(const std::function<void()>& reading);

 private:
  void stop();

  std::mutex mutex_;
  std::condition_variable changed_;
  sqlite3* db_ = nullptr;
  bool stopped_ = false;
  bool done_ = false;
};

}  // namespace kelvane::history
