/*
 * Tests the audit file path and AuditLock against other holders of the sidecar: a forked child
 * probes with a non-blocking flock, a second open file description plays another process, a
 * SIGUSR1 handler with an interrupt check ends a wait, and a short wait shows the give-up path.
 * Each lock test works inside TempDirTest's directory.
 */
#include "execution/audit_trail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/test_support.hpp"

namespace kelvane::execution {
namespace {

namespace fs = std::filesystem;

class AuditTrailTest : public TempDirTest {};

TEST(AuditPath, ConfiguredFileIsUsedUntrimmed) {
  ::setenv("KELVANE_WORKFLOW_FILE", " ", 1);
  EXPECT_EQ(audit_file_path(), " ");
  ::setenv("KELVANE_WORKFLOW_FILE", "", 1);
  EXPECT_FALSE(audit_file_path());
  ::unsetenv("KELVANE_WORKFLOW_FILE");
  EXPECT_FALSE(audit_file_path());
}

TEST_F(AuditTrailTest, LockExcludesOtherHoldersUntilReleased) {
  const std::string audit = (dir_ / "a.json").string();
  auto other_can_lock = [&] {
    // flock locks belong to open file descriptions, so the child opens the sidecar itself rather
    // than use an inherited descriptor; it exits 0 only when it could lock without waiting.
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open((audit + ".lock").c_str(), O_RDWR);
      ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    AuditLock lock(audit);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(other_can_lock());
  }
  EXPECT_TRUE(other_can_lock());
}

TEST_F(AuditTrailTest, LockFileThatIsNoRegularFileHoldsNothing) {
  const std::string audit = (dir_ / "a.json").string();
  // A FIFO under the sidecar name makes open_regular_file fail, so no lock is taken and the pipe
  // stays in place.
  ASSERT_EQ(::mkfifo((audit + ".lock").c_str(), 0644), 0);
  AuditLock lock(audit);
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(fs::is_fifo(audit + ".lock"));
}

// A signal whose handler "raises" ends the wait for another holder of the lock.
struct Interrupted {};
std::atomic<bool> signal_arrived{false};

TEST_F(AuditTrailTest, WaitForTheLockEndsWhenASignalHandlerRaises) {
  const std::string audit = (dir_ / "a.json").string();
  // Another open file description of the sidecar holds the lock, as another process would.
  const int holder = ::open((audit + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  struct sigaction action{}, previous{};
  action.sa_handler = [](int) { signal_arrived = true; };
  ::sigaction(SIGUSR1, &action, &previous);  // no SA_RESTART, as the host installs them
  set_interrupt_check([] {
    if (signal_arrived) throw Interrupted{};
  });
  const pthread_t waiter = ::pthread_self();
  // After 200 ms the signal interrupts the blocking wait in this thread, and the check then
  // throws.
  std::thread signaller([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::pthread_kill(waiter, SIGUSR1);
  });
  EXPECT_THROW(AuditLock lock(audit), Interrupted);
  signaller.join();
  // A handler that ran just before the wait began interrupts no call: the wait still ends.
  signal_arrived = true;
  EXPECT_THROW(AuditLock lock(audit), Interrupted);
  // The flag stays true, so clearing the check and restoring the old handler keep it from reaching
  // later code.
  set_interrupt_check(nullptr);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(holder);
  AuditLock lock(audit);  // free again once the other holder is gone
  EXPECT_TRUE(lock.held());
}

TEST_F(AuditTrailTest, ALockThatIsNeverLetGoIsGivenUpAfterTheWait) {
  const std::string audit = (dir_ / "a.json").string();
  const int holder = ::open((audit + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  {
    // The wait must last the full 300 ms and end well before 800 ms, so giving up is timed rather
    // than immediate or endless.
    AuditLock lock(audit, 300);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(lock.gave_up());
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(800));
  }
  ::close(holder);
  AuditLock lock(audit, 300);
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(lock.gave_up());
}

TEST_F(AuditTrailTest, LockInAMissingDirectoryHoldsNothing) {
  // The missing directory is not created: no lock is taken and nothing appears on disk.
  AuditLock lock((dir_ / "missing" / "a.json").string());
  EXPECT_FALSE(lock.held());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kelvane::execution
