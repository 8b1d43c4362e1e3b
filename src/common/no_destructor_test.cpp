/*
 * Checks three things about NoDestructor: the exit handlers destroy a plain static but not one
 * held in it, constructor arguments are forwarded and every accessor reaches the same object, and
 * the holder is trivially destructible while keeping its object's alignment.
 */
#include "common/no_destructor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

namespace kelvane {
namespace {

// Writes "destroyed" to standard error when its destructor runs.
struct Announcer {
  // write goes straight to descriptor 2 with no buffer, so the text shows even while std::exit
  // runs; 9 is the length of "destroyed", without the terminator.
  ~Announcer() { [[maybe_unused]] auto written = ::write(2, "destroyed", 9); }
};

TEST(NoDestructor, HeldObjectOutlivesTheExitHandlers) {
  // A plain static is destroyed by the exit handlers; one held here is not.
  EXPECT_EXIT(
      {
        static Announcer plain;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^destroyed$");
  // "^$" passes only if nothing reached standard error, that is, only if Announcer's destructor
  // never ran during std::exit.
  EXPECT_EXIT(
      {
        static NoDestructor<Announcer> held;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

struct Named {
  Named(std::unique_ptr<int> number, std::string name)
      : number(std::move(number)), name(std::move(name)) {}
  std::unique_ptr<int> number;
  std::string name;
};

TEST(NoDestructor, ForwardsItsArgumentsAndGivesTheObject) {
  // The unique_ptr is move-only, so this compiles only if the constructor forwards rvalues as
  // rvalues.
  static NoDestructor<Named> held(std::make_unique<int>(7), std::string(40, 'x'));
  const NoDestructor<Named>& shared = held;
  EXPECT_EQ(*held->number, 7);
  EXPECT_EQ((*shared).name, std::string(40, 'x'));
  EXPECT_EQ(held.get(), shared.get());
  EXPECT_EQ(&*held, shared.operator->());
  held->name = "changed";
  EXPECT_EQ(shared->name, "changed");
}

struct alignas(64) Wide {
  char byte = 'w';
};

TEST(NoDestructor, IsTriviallyDestructibleAndKeepsTheAlignment) {
  static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);
  static_assert(alignof(NoDestructor<Wide>) == alignof(Wide));
  static NoDestructor<Wide> wide;
  // alignof(Wide) is 64, so the address must be a multiple of 64.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % alignof(Wide), 0u);
  EXPECT_EQ(wide->byte, 'w');
}

}  // namespace
}  // namespace kelvane
