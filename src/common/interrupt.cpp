#include "common/interrupt.hpp"

#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/unique_fd.hpp"

namespace kelvane {
namespace {

std::atomic<InterruptCheck> installed_check{nullptr};

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Retries `attempt` (a call that fails with EWOULDBLOCK-like results and returns true once
// done) with pauses growing from 1 ms to kInterruptCheckIntervalMs, running the check after
// each pause. With a non-negative `timeout_ms`, gives up once that much time has passed and
// returns false; returns true once the attempt succeeded.
template <typename Attempt>
bool poll_until(Attempt attempt, long timeout_ms = -1) {
  const long long deadline = timeout_ms < 0 ? -1 : monotonic_ns() + timeout_ms * 1'000'000LL;
  long pause_ms = 1;
  while (!attempt()) {
    if (deadline >= 0 && monotonic_ns() >= deadline) return false;
    const timespec pause{0, pause_ms * 1'000'000};
    ::nanosleep(&pause, nullptr);
    check_interrupt();
    pause_ms = std::min<long>(pause_ms * 2, kInterruptCheckIntervalMs);
  }
  return true;
}

}  // namespace

void set_interrupt_check(InterruptCheck check) { installed_check.store(check); }

void check_interrupt() {
  const InterruptCheck check = installed_check.load();
  if (check != nullptr) check();
}

bool check_interrupt_in_callback(std::exception_ptr& pending) noexcept {
  try {
    check_interrupt();
    return true;
  } catch (...) {
    pending = std::current_exception();
    return false;
  }
}

int poll_interruptibly(pollfd* fds, nfds_t count) {
  for (;;) {
    const int ready = ::poll(fds, count, kInterruptCheckIntervalMs);
    if (ready > 0) return ready;
    if (ready < 0 && errno != EINTR) return -1;
    check_interrupt();
  }
}

pid_t wait_child_interruptibly(pid_t pid, int* status) {
  // A pidfd becomes readable when the child ends; kernels before 5.3 have none, and then
  // the child is looked at in growing pauses.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.valid()) {
    pollfd ended{pidfd.get(), POLLIN, 0};
    if (poll_interruptibly(&ended, 1) < 0) return -1;
  } else {
    pid_t reaped = 0;
    poll_until([&] {
      reaped = ::waitpid(pid, status, WNOHANG);
      return reaped != 0 && !(reaped < 0 && errno == EINTR);
    });
    return reaped;
  }
  return retry_interrupted([&] { return ::waitpid(pid, status, 0); });
}

int lock_interruptibly(int fd, long timeout_ms) {
  int result = 0;
  const bool settled = poll_until(
      [&] {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
        return result == 0 || (errno != EWOULDBLOCK && errno != EINTR);
      },
      timeout_ms);
  if (!settled) errno = EWOULDBLOCK;
  return settled ? result : -1;
}

void InterruptPacer::check_if_due() {
  Pace& pace = *pace_;
  pace.pending = 0;
  const long long now = monotonic_ns();
  if (now - pace.last_check_ns < kInterruptCheckIntervalMs * 1'000'000LL) return;
  pace.last_check_ns = now;
  check_interrupt();
}

}  // namespace kelvane
