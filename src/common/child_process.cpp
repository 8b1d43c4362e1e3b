#include "common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/process_tree.hpp"
#include "common/unique_fd.hpp"

extern char** environ;

namespace kelvane {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error(errno, "");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The argument vector in the form exec takes; the texts stay owned by `argv`.
std::vector<char*> exec_vector(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The host refuses a NUL inside an argument rather than cutting the argument short.
void check_no_nul(const std::vector<std::string>& argv, const std::string& cwd) {
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  }
  if (cwd.find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

bool can_enter(const std::string& cwd) {
  if (cwd.empty()) return true;  // the caller's own working directory
  struct stat info;
  return ::stat(cwd.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(cwd.c_str(), X_OK) == 0;
}

// A failed start: the working directory when it is the one that cannot be entered.
[[noreturn]] void throw_start_error(int error_number, const std::vector<std::string>& argv,
                                    const std::string& cwd) {
  if (!can_enter(cwd)) throw_os_error(error_number, cwd);
  throw_os_error(error_number, argv.empty() ? std::string() : argv[0]);
}

// The program file that execvp would run for `name`, searched in the inherited PATH.
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  int first_error = ENOENT;
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      first_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  throw_os_error(first_error, name);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

// Reaps `pid`, resuming the wait when a signal interrupts it. For the short waits that
// follow the end of a child (or of a starter that exits at once).
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// A child that the caller waits for, in the caller's own process group and session as the
// host's subprocess.run leaves it, so that every signal a terminal, a job-control shell or a
// supervisor sends to the caller's group reaches the child too. When the wait is abandoned
// (a signal handler of the host raised), the destructor ends the child and what it started
// in the caller's session, and reaps it (process_tree.hpp).
class WaitedChild {
 public:
  explicit WaitedChild(pid_t pid) : pid_(pid) {}
  WaitedChild(const WaitedChild&) = delete;
  WaitedChild& operator=(const WaitedChild&) = delete;
  ~WaitedChild() {
    if (pid_ > 0) end_child_and_descendants(pid_);
  }

  // Waits for the child to end and reaps it, running the host's check on the way (see
  // interrupt.hpp). Returns the wait status.
  int wait() {
    int status = 0;
    if (wait_child_interruptibly(pid_, &status) < 0) status = -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

// Reads both pipes until each reports its end, running the host's check on the way (see
// interrupt.hpp).
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll_interruptibly(fds.data(), fds.size()) < 0) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = retry_interrupted([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Messages from the detached child to the caller: which step failed and its errno.
enum class StartStep : int { kChdir = 1, kExec = 2, kFork = 3 };
struct StartFailure {
  int step;
  int error_number;
};

[[noreturn]] void report_and_exit(int fd, StartStep step) {
  StartFailure failure{static_cast<int>(step), errno};
  ssize_t ignored = ::write(fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs in the grandchild after fork: only async-signal-safe calls from here on.
[[noreturn]] void exec_detached(const char* program, char* const* argv, const char* cwd,
                                int report_fd) {
  ::setsid();
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  if (*cwd != '\0' && ::chdir(cwd) != 0) report_and_exit(report_fd, StartStep::kChdir);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::sigaction(SIGXFSZ, &dfl, nullptr);
  // Every descriptor beyond the standard streams closes on exec (the report pipe does too).
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  ::execve(program, argv, environ);
  report_and_exit(report_fd, StartStep::kExec);
}

// Starts `argv` (argv[0] searched in PATH) in `cwd` (empty: the caller's own) with the
// environment `env`, the stream redirections that `redirect` adds to the file actions, and
// no descriptor beyond the three standard streams. Returns the child's process id; throws
// as run_captured does.
template <typename Redirect>
pid_t spawn(const std::vector<std::string>& argv, const std::string& cwd, char* const* env,
            Redirect redirect) {
  check_no_nul(argv, cwd);
  std::vector<char*> args = exec_vector(argv);
  pid_t pid = 0;
  int rc;
  {
    SpawnSetup setup;
    redirect(&setup.actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env);
  }
  if (rc != 0) throw_start_error(rc, argv, cwd);
  return pid;
}

}  // namespace

ChildOutput run_captured(const std::vector<std::string>& argv, const std::string& cwd) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t pid = spawn(argv, cwd, environ, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_adddup2(actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(actions, err.write.get(), 2);
  });
  WaitedChild child(pid);
  out.write.reset();
  err.write.reset();
  ChildOutput result;
  drain(out.read.get(), err.read.get(), result.out, result.err);
  result.exit_code = exit_code_of(child.wait());
  return result;
}

void start_detached(const std::vector<std::string>& argv, const std::string& cwd) {
  check_no_nul(argv, cwd);
  const std::string program = find_program(argv.empty() ? std::string() : argv[0]);
  std::vector<char*> args = exec_vector(argv);
  Pipe report = make_pipe();
  // _Fork runs no atfork handlers: the children below make async-signal-safe calls only.
  pid_t middle = ::_Fork();
  if (middle < 0) throw_os_error(errno, argv[0]);
  if (middle == 0) {
    // The intermediate child exits at once, so the grandchild belongs to init.
    pid_t child = ::_Fork();
    if (child < 0) report_and_exit(report.write.get(), StartStep::kFork);
    if (child == 0) exec_detached(program.c_str(), args.data(), cwd.c_str(), report.write.get());
    ::_exit(0);
  }
  report.write.reset();
  wait_for(middle);
  StartFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n =
        ::read(report.read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof failure) return;  // the program started: exec closed the pipe
  if (failure.step == static_cast<int>(StartStep::kChdir)) {
    throw_os_error(failure.error_number, cwd);
  }
  throw_os_error(failure.error_number, argv[0]);
}

int run_to_descriptor(const std::vector<std::string>& argv, const std::string& cwd, int output_fd) {
  const pid_t pid = spawn(argv, cwd, environ, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_adddup2(actions, output_fd, 1);
    posix_spawn_file_actions_adddup2(actions, output_fd, 2);
  });
  return exit_code_of(WaitedChild(pid).wait());
}

int run_inherited(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env_override) {
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env_override) env_texts.push_back(name + "=" + value);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& override_entry : env_override) {
      const std::string& name = override_entry.first;
      replaced = replaced || (entry.size() > name.size() && entry[name.size()] == '=' &&
                              entry.substr(0, name.size()) == name);
    }
    if (!replaced) env.push_back(*e);
  }
  for (std::string& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);
  const pid_t pid = spawn(argv, cwd, env.data(), [](posix_spawn_file_actions_t*) {});
  return exit_code_of(WaitedChild(pid).wait());
}

}  // namespace kelvane
