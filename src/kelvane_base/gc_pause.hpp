// A pause of the host's cyclic garbage collector around work that builds many containers,
// none of them garbage, where each collection on the way would walk them all again.
#pragma once

#include <Python.h>

namespace kelvane::py {

// Pauses the collector while it lives, and leaves it as it found it. It must live only where
// this thread holds the interpreter lock throughout and runs no Python code (only C functions
// of the host and numpy that never let go of the lock), so that no other thread runs while
// the collector is paused, sees it paused or changes its setting meanwhile. A call that may
// run Python code or let go of the lock runs under a Lift.
class GcPause {
 public:
  GcPause() noexcept { pause(); }
  ~GcPause() { resume(); }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

  // Lifts the pause while it lives: the collector is as the host set it, and a setting the
  // host makes meanwhile (gc.disable() included) stands when the pause ends.
  class Lift {
   public:
    explicit Lift(GcPause& pause) noexcept : pause_(pause) { pause_.resume(); }
    ~Lift() { pause_.pause(); }
    Lift(const Lift&) = delete;
    Lift& operator=(const Lift&) = delete;

   private:
    GcPause& pause_;
  };

 private:
  void pause() noexcept { turned_off_ = PyGC_Disable() == 1; }
  void resume() noexcept {
    if (turned_off_) PyGC_Enable();
    turned_off_ = false;
  }

  bool turned_off_ = false;  // whether this pause turned the collector off
};

}  // namespace kelvane::py
