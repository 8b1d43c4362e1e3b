// A holder of an object with static storage duration whose destructor never runs.
//
// The C exit handlers destroy function-local and namespace-scope statics while threads that
// the interpreter left behind (daemon threads) may still be inside the library: a compiled
// pattern freed under a thread that matches with it crashes the process on its way out.
// Statics that a thread may use (compiled patterns, tables, caches) are therefore held here,
// and what they own lives until the process ends, as leveldb's NoDestructor keeps it.
#pragma once

#include <new>
#include <utility>

namespace kelvane {

// Constructs a T in place from the given arguments and never destroys it. Meant for
// statics only: an automatic or member NoDestructor would leak what its object owns.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;  // trivial: nothing runs at exit

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace kelvane
