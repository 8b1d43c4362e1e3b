#include "common/interrupt.hpp"

#include <atomic>

namespace kelvane {
namespace {

std::atomic<InterruptCheck> installed_check{nullptr};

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

}  // namespace kelvane
