/*
 * Tests for the functions of child_process.hpp: separate capture of both streams, the working
 * directory, refusal of NUL bytes, programs that cannot be started, detached sessions, a shared
 * output descriptor, environment overrides, and waits cut short by the interrupt check. Each test
 * works in the temporary folder `dir_` of TempDirTest. Detached children return no handle, so
 * their results are read from files that the tests poll. InterruptedWaitTest installs a SIGUSR1
 * handler that sets a flag, and an interrupt check that throws Interrupted once the flag is set. A
 * helper thread sends the signal to the waiting thread after the child writes a marker file.
 */
#include "common/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class ChildProcessTest : public TempDirTest {
 protected:
  // Waits up to five seconds for `path` to hold a complete line.
  static std::string wait_for_line(const fs::path& path) {
    // 500 tries of 10 ms give the five seconds. Content without a final newline counts as not yet
    // written, so a file caught while it is half written is read again.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      if (!s.str().empty() && s.str().back() == '\n') return s.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty string means the line never came, which fails the caller's comparison instead of
    // hanging the test.
    return "";
  }
};

TEST_F(ChildProcessTest, CapturesBothStreamsSeparatelyInTheWorkingDirectory) {
  ChildOutput r = run_captured({"sh", "-c", "pwd; echo oops >&2; exit 3"}, dir_.string());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, dir_.string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST_F(ChildProcessTest, LargeOutputOnBothStreamsDoesNotBlock) {
  // 300000 and 200000 bytes are far beyond a pipe's buffer. Reading one stream to its end before
  // the other would stall the child, so this passes only when both pipes are drained together.
  ChildOutput r = run_captured(
      {"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}, dir_.string());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);
}

TEST_F(ChildProcessTest, SignalGivesTheNegativeSignalNumber) {
  // The shell signals itself with signal 9, which must come back as -9 and not as an exit status.
  EXPECT_EQ(run_captured({"sh", "-c", "kill -9 $$"}, dir_.string()).exit_code, -9);
}

TEST_F(ChildProcessTest, MissingWorkingDirectoryIsNamed) {
  const std::string missing = (dir_ / "missing").string();
  // The body runs twice, once for run_captured (0) and once for start_detached (1). Both must name
  // the directory, not the program.
  for (int detached = 0; detached < 2; ++detached) {
    try {
      if (detached) {
        start_detached({"sh", "-c", "true"}, missing);
      } else {
        run_captured({"sh", "-c", "true"}, missing);
      }
      FAIL() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), ENOENT);
      EXPECT_EQ(e.path(), missing);
    }
  }
}

TEST_F(ChildProcessTest, EmptyWorkingDirectoryIsTheCallersOwn) {
  const std::string own = fs::current_path().string();
  EXPECT_EQ(run_captured({"sh", "-c", "pwd"}, "").out, own + "\n");
  const fs::path log = dir_ / "descriptor.txt";
  // The descriptor is close-on-exec, so the child can reach the file only through the standard
  // streams it is given.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_to_descriptor({"sh", "-c", "pwd"}, "", fd), 0);
  ::close(fd);
  EXPECT_EQ(read(log), own + "\n");
  const fs::path marker = dir_ / "cwd.txt";
  // A detached child gives no handle to wait on, so its answer arrives through the marker file.
  start_detached({"sh", "-c", "pwd > '" + marker.string() + "'"}, "");
  EXPECT_EQ(wait_for_line(marker), own + "\n");
}

TEST_F(ChildProcessTest, NulInAnArgumentOrDirectoryStartsNothing) {
  const fs::path marker = dir_ / "ran.txt";
  const std::string touch = "touch '" + marker.string() + "'";
  const std::string nul(1, '\0');
  struct Case {
    std::vector<std::string> argv;
    std::string cwd;
  };
  // A NUL in an extra argument, inside the script, in the program name and in the directory. Each
  // must throw ValueError before any process starts.
  const std::vector<Case> cases = {
      {{"sh", "-c", touch, "a" + nul + "b"}, dir_.string()},
      {{"sh", "-c", touch + nul + "; exit 1"}, dir_.string()},
      {{"sh" + nul + "x", "-c", touch}, dir_.string()},
      {{"sh", "-c", touch}, dir_.string() + nul},
  };
  // Every way of starting a child: captured, detached, to a descriptor, inherited streams.
  for (int way = 0; way < 4; ++way) {
    for (const Case& c : cases) {
      try {
        if (way == 0) run_captured(c.argv, c.cwd);
        if (way == 1) start_detached(c.argv, c.cwd);
        // Descriptor 2 is the test's own standard error. It would only be written to if a child
        // started anyway.
        if (way == 2) run_to_descriptor(c.argv, c.cwd, 2);
        if (way == 3) run_inherited(c.argv, c.cwd, {});
        FAIL() << "no error";
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "embedded null byte");
      }
    }
  }
  // The pause gives a detached child that was wrongly started time to create the marker before the
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChildProcessTest, MissingProgramIsNamed) {
  for (int detached = 0; detached < 2; ++detached) {
    try {
      if (detached) {
        start_detached({"kelvane-no-such-program"}, dir_.string());
      } else {
        run_captured({"kelvane-no-such-program"}, dir_.string());
      }
      FAIL() << "no error";
    } catch (const OsError& e) {
      EXPECT_EQ(e.error_number(), ENOENT);
      EXPECT_EQ(e.path(), "kelvane-no-such-program");
    }
  }
}

TEST_F(ChildProcessTest, DetachedChildLeadsItsOwnSessionWithNullStreams) {
  // The child reports whether it leads its session, where its streams point and who its
  // parent is; it must not be a child of this process (no zombie to reap).
  const std::string script =
      "ps -o sid= -o pid= -p $$ | awk '{print ($1==$2) ? \"leader\" : \"member\"}' > probe.tmp; "
      "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 >> probe.tmp; "
      "echo ppid=$PPID >> probe.tmp; mv probe.tmp probe.txt";
  // The script writes probe.tmp and then renames it to probe.txt, so the file appears only once it
  // is complete.
  start_detached({"bash", "-c", script}, dir_.string());
  std::string report;
  // The file is first waited for until it exists, then until it holds a line, for at most about
  // ten seconds in all.
  for (int i = 0; i < 500 && report.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fs::exists(dir_ / "probe.txt")) report = wait_for_line(dir_ / "probe.txt");
  }
  // Everything before "ppid=" must show a session leader whose three streams all point at
  // /dev/null.
  EXPECT_EQ(report.substr(0, report.find("ppid=")), "leader\n/dev/null\n/dev/null\n/dev/null\n");
  // Any parent process id other than this process's passes, since the child was handed on and left
  // no zombie here.
  EXPECT_EQ(report.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos);
}

TEST_F(ChildProcessTest, BothStreamsShareTheGivenDescriptorInOrder) {
  const fs::path log = dir_ / "log.txt";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The shell ends itself with SIGTERM, so the result is -15. The expected order one, two, three,
  // then the directory holds only if both streams write through one offset.
  const int code =
      run_to_descriptor({"sh", "-c", "echo one; echo two >&2; echo three; pwd >&2; kill -TERM $$"},
                        dir_.string(), fd);
  ::close(fd);
  EXPECT_EQ(code, -15);
  EXPECT_EQ(read(log), "one\ntwo\nthree\n" + dir_.string() + "\n");
  // Descriptor 1 is the test's standard output. It is never written to, because the program cannot
  // start and OsError is thrown.
  EXPECT_THROW(run_to_descriptor({"no-such-program-kelvane"}, dir_.string(), 1), OsError);
}

TEST_F(ChildProcessTest, InheritedRunSetsTheOverridesAndKeepsTheRestOfTheEnvironment) {
  ::setenv("KELVANE_CHILD_KEPT", "kept", 1);
  ::setenv("KELVANE_CHILD_REPLACED", "old", 1);
  // The first line shows the kept, replaced and new values. grep -c must count exactly 1 entry for
  // KELVANE_CHILD_REPLACED, so an override replaces the variable instead of adding a second one.
  // The value "x=y" shows that an '=' in a value passes through intact.
  const std::string script =
      "echo \"$KELVANE_CHILD_KEPT $KELVANE_CHILD_REPLACED $KELVANE_CHILD_NEW\" > out; "
      "env | grep -c '^KELVANE_CHILD_REPLACED=' >> out; exit 4";
  const int code = run_inherited({"sh", "-c", script}, dir_.string(),
                                 {{"KELVANE_CHILD_REPLACED", "new"}, {"KELVANE_CHILD_NEW", "x=y"}});
  EXPECT_EQ(code, 4);
  EXPECT_EQ(read(dir_ / "out"), "kept new x=y\n1\n");
}

TEST_F(ChildProcessTest, InheritedRunReportsAMissingProgramAndSignals) {
  try {
    run_inherited({"kelvane-no-such-program"}, dir_.string(), {});
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), "kelvane-no-such-program");
  }
  // The shell kills itself with SIGTERM, so the negative signal number comes back here too.
  EXPECT_EQ(run_inherited({"sh", "-c", "kill -TERM $$"}, dir_.string(), {}), -SIGTERM);
}

// A signal that interrupts the wait for a child and whose handler "raises": the check throws
// Interrupted once the handler ran.
struct Interrupted {};

// The three ways of running a shell script `s` in `d` and waiting for it.
using WaitedRun = void (*)(const std::string& s, const std::string& d);
// The unary + turns each capture-less lambda into a plain function pointer, so the braced list
// deduces as an initializer_list of WaitedRun.
const auto kWaitedRuns = {
    +[](const std::string& s, const std::string& d) { run_captured({"sh", "-c", s}, d); },
    +[](const std::string& s, const std::string& d) { run_to_descriptor({"sh", "-c", s}, d, 2); },
    +[](const std::string& s, const std::string& d) { run_inherited({"sh", "-c", s}, d, {}); },
};
// Global because the handler, converted to a plain function pointer, cannot capture. Atomic
// because the handler sets it while the check reads it.
std::atomic<bool> signal_arrived{false};

class InterruptedWaitTest : public ChildProcessTest {
 protected:
  void SetUp() override {
    ChildProcessTest::SetUp();
    // Reset for each test, since an earlier test may have left it set.
    signal_arrived = false;
    struct sigaction action{};
    action.sa_handler = [](int) { signal_arrived = true; };
    ::sigaction(SIGUSR1, &action, &previous_);  // no SA_RESTART, as the host installs them
    // Throws only after the handler has run, as a raising host handler would.
    set_interrupt_check([] {
      if (signal_arrived) throw Interrupted{};
    });
  }
  void TearDown() override {
    // The check is removed before the old handler comes back, so no later test sees Interrupted.
    set_interrupt_check(nullptr);
    ::sigaction(SIGUSR1, &previous_, nullptr);
    ChildProcessTest::TearDown();
  }

  // Sends SIGUSR1 to the calling thread once `path` holds a complete line.
  std::thread signal_when_written(const fs::path& path) {
    // Taken on the test thread, which is the thread that then blocks in the wait. The signal goes
    // to that thread, so its blocking call is the one interrupted.
    const pthread_t waiter = ::pthread_self();
    return std::thread([path, waiter] {
      wait_for_line(path);
      ::pthread_kill(waiter, SIGUSR1);
    });
  }

  // True once no process `pid` remains (a zombie waiting for init counts as gone).
  static bool process_gone(const std::string& pid) {
    // Polls for up to two seconds.
    for (int i = 0; i < 200; ++i) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      // A missing stat file or the state Z after the parenthesised command name both count as
      // gone.
      if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  struct sigaction previous_{};
};

TEST_F(InterruptedWaitTest, ARaisingHandlerEndsTheChildAndAllItStarted) {
  // The grandchild writes its process id and would outlive a child killed alone.
  const std::string script = "sleep 30 & echo $! > grandchild; wait";
  for (auto run : kWaitedRuns) {
    fs::remove(dir_ / "grandchild");
    std::thread signaller = signal_when_written(dir_ / "grandchild");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run(script, dir_.string()), Interrupted);
    signaller.join();
    // The three-second bound is far below the 30-second sleep, so the child cannot simply have
    // finished; the quarter-second grace fits within it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    std::string grandchild = read(dir_ / "grandchild");
    // Drops the newline that echo wrote.
    grandchild.pop_back();
    EXPECT_TRUE(process_gone(grandchild)) << grandchild;
  }
}

TEST_F(InterruptedWaitTest, ASignalThatCameBeforeTheWaitBeganStillEndsIt) {
  // The handler ran before the blocking call started, so no call is ever interrupted: the
  // wait must look at the host's signals on its own.
  for (WaitedRun run : kWaitedRuns) {
    // The flag is already set before the wait begins, yet the run must still throw within three
    // seconds.
    signal_arrived = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run("sleep 30", dir_.string()), Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST_F(InterruptedWaitTest, AHandlerThatRaisesNothingLetsTheWaitGoOn) {
  // The check returns without throwing, so the interrupted wait must resume. An exit code of 0 and
  // the output "done" show the child was left to finish.
  set_interrupt_check([] {});
  std::thread signaller = signal_when_written(dir_ / "started");
  const ChildOutput r =
      run_captured({"sh", "-c", "echo > started; sleep 0.3; echo done"}, dir_.string());
  signaller.join();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "done\n");
}

}  // namespace
}  // namespace kelvane
