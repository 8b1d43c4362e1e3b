#include "common/cpu_dispatch.hpp"

namespace kelvane {

bool cpu_has_avx2() {
  static const bool has = [] {
    // The processor's features may not be read yet when a static constructor asks.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace kelvane
