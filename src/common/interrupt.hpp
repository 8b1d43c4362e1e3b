// Waits that the host's signal handlers can end. A system call that a signal interrupts
// (EINTR) is not simply resumed: the host first runs its signal handlers, and when one raises
// (Ctrl-C's KeyboardInterrupt), the wait ends with that exception, never with an
// InterruptedError.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <exception>

namespace kelvane {

// The host's check: runs the pending signal handlers and throws whatever one raised. It is
// called without the interpreter lock held and takes it itself.
using InterruptCheck = void (*)();

// Installs the check, once, when the module loads. Without one (the core's own tests) an
// interrupted call is resumed.
void set_interrupt_check(InterruptCheck check);

// Runs the installed check now. Throws whatever the check throws.
void check_interrupt();

// Runs the check inside a callback of a C library, through which nothing may be thrown:
// returns true when the wait may go on; otherwise keeps the exception in `pending` and
// returns false, for the caller to rethrow once the library has returned.
bool check_interrupt_in_callback(std::exception_ptr& pending) noexcept;

// Calls `call` (a system call that returns -1 and sets errno on failure) until it does not
// fail with EINTR, running the check before each new attempt. Returns the last result, with
// errno as that call left it. Throws whatever the check throws.
template <typename Call>
auto retry_interrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
    check_interrupt();
  }
}

// A signal that arrives just before a blocking call starts interrupts nothing, so the waits
// below without a time limit also run the check at this interval: Ctrl-C ends them within
// it even then.
inline constexpr int kInterruptCheckIntervalMs = 100;

// Waits without a time limit until one of the `count` descriptors of `fds` is ready, as
// poll(fds, count, -1) does, running the check after every interruption and every
// kInterruptCheckIntervalMs. Returns poll's positive result, or -1 with errno for a failed
// poll. Throws whatever the check throws.
int poll_interruptibly(pollfd* fds, nfds_t count);

// Waits without a time limit for the child `pid` to end and reaps it, as
// waitpid(pid, status, 0) does, running the check as poll_interruptibly does. Returns `pid`,
// or -1 with errno when the child cannot be waited for. Throws whatever the check throws; the
// child is then not reaped.
pid_t wait_child_interruptibly(pid_t pid, int* status);

// Takes the exclusive flock of `fd`, waiting for another holder for at most `timeout_ms`
// milliseconds (a negative value: without a time limit) and running the check as
// poll_interruptibly does. Returns 0, or -1 with errno when the lock cannot be taken
// (EWOULDBLOCK once the time is up). Throws whatever the check throws; the lock is then not
// taken.
int lock_interruptibly(int fd, long timeout_ms = -1);

// Runs the check during a long loop that waits for nothing (a scan, a copy), at most every
// kInterruptCheckIntervalMs: the loop calls advance() after each step with the bytes the step
// handled, and the clock is read only once kBytesPerClockRead bytes have gone by, so that a
// loop pays next to nothing for it. Every pacer of one thread shares one count and one clock:
// a call made of many short loops (a copy of many files, each with its own pacer) or of many
// passes shorter than the interval each (a log analysis) looks at the signals as often as one
// long loop does. Not for loops that wait: those use the waits above.
class InterruptPacer {
 public:
  static constexpr size_t kBytesPerClockRead = size_t{1} << 20;
  // What a step that handles one entry (a file's opens, metadata and close; a rename) counts
  // for besides the bytes it copies, so that a loop over many small entries reads the clock
  // too.
  static constexpr size_t kBytesPerEntry = size_t{64} << 10;

  // Counts `bytes` more handled bytes; runs the check when its interval has passed. Throws
  // whatever the check throws.
  void advance(size_t bytes) {
    pace_->pending += bytes;
    if (pace_->pending >= kBytesPerClockRead) check_if_due();
  }

 private:
  struct Pace {
    size_t pending = 0;
    long long last_check_ns = 0;  // when a pacer of this thread last ran the check; 0 before
  };
  static Pace& thread_pace() {
    thread_local Pace pace;
    return pace;
  }
  void check_if_due();

  // Looked up once, so that advance() pays for no thread-local lookup.
  Pace* pace_ = &thread_pace();
};

}  // namespace kelvane
