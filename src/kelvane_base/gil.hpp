// The interpreter lock around the core's blocking work, for threads that may still be inside
// the library when the interpreter shuts down.
#pragma once

#include <Python.h>
#include <cxxabi.h>
#include <nanobind/nanobind.h>
#include <unistd.h>

namespace kelvane::py {

// True once the interpreter has begun to shut down.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Blocks this thread for good, keeping what it holds. What it holds is no leak, so nanobind's
// report of the objects alive at exit, which would list them, is turned off from here on (it
// stays on in a process that parks no thread, where it finds real leaks).
[[noreturn]] inline void park() noexcept {
  nanobind::set_leak_warnings(false);
  for (;;) ::pause();
}

// Blocks this thread for good once the interpreter shuts down. A thread that takes the
// interpreter lock then is ended by the interpreter with a forced unwinding, which aborts
// the whole process when it crosses a frame that may not throw (a destructor, a C library's
// callback). A daemon thread that waits instead ends with the process, as the host's own
// threads do from Python 3.14 on.
inline void hang_if_finalizing() noexcept {
  if (!interpreter_finalizing()) return;
  park();
}

// Calls `take` (a call that takes the interpreter lock), and blocks this thread for good when
// the interpreter ends it there instead: shutting down may begin between the check above
// and the call, which then ends the thread with the forced unwinding. Catching it here, in a
// frame that never returns, keeps it from reaching a frame that may not throw.
template <typename Take>
inline auto take_or_hang(Take take) noexcept {
  try {
    return take();
  } catch (abi::__forced_unwind&) {
    park();
  }
}

// How many GilRelease guards of this thread kept the interpreter lock (see GilRelease).
inline thread_local int kept_locks = 0;

// Releases the interpreter lock while it lives, as nb::gil_scoped_release does, and takes it
// back only while the interpreter is not shutting down. A thread that holds the lock once the
// interpreter shuts down is the one that shuts it down (running a finalizer or a collection):
// every other thread is ended when it takes the lock. That thread must go on, so it keeps
// the lock throughout; no other thread could use it.
class GilRelease {
 public:
  GilRelease() noexcept : state_(interpreter_finalizing() ? nullptr : PyEval_SaveThread()) {
    if (state_ == nullptr) ++kept_locks;
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;
  ~GilRelease() {
    if (state_ == nullptr) {
      --kept_locks;
      return;
    }
    hang_if_finalizing();
    take_or_hang([this] { PyEval_RestoreThread(state_); });
  }

 private:
  PyThreadState* state_;  // null when the lock was kept
};

// Takes the interpreter lock while it lives, from a thread that released it (a wait's check,
// a C library's callback), as nb::gil_scoped_acquire does, unless the interpreter is shutting
// down. Inside a GilRelease that kept the lock, the thread holds it already and goes on.
class GilAcquire {
 public:
  GilAcquire() noexcept : taken_(kept_locks == 0) {
    if (!taken_) return;
    hang_if_finalizing();
    state_ = take_or_hang([] { return PyGILState_Ensure(); });
  }
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;
  ~GilAcquire() {
    if (taken_) PyGILState_Release(state_);
  }

 private:
  bool taken_;
  PyGILState_STATE state_{};
};

}  // namespace kelvane::py
