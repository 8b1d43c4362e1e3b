#include "common/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"

namespace kelvane {
namespace {

// The parent and process group of a process, as /proc/<pid>/stat gives them.
struct Lineage {
  pid_t parent = 0;
  pid_t group = 0;
};

// Reads the lineage of `pid`; false when the process is gone or its stat cannot be read.
bool read_lineage(pid_t pid, Lineage* out) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[1024];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  // "pid (command) state ppid pgrp ...": the command may hold spaces and parentheses, so
  // the fields are read after its last closing parenthesis.
  const std::string_view text(buffer, static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return false;
  char state = 0;
  int parent = 0, group = 0;
  if (std::sscanf(buffer + close + 2, "%c %d %d", &state, &parent, &group) != 3) return false;
  if (state == 'Z' || state == 'X') return false;  // ended already
  out->parent = parent;
  out->group = group;
  return true;
}

// Every live process of the caller's process group `group` with its parent, from one pass
// over /proc (the children lists of /proc/<pid>/task/<tid>/children are not built by every
// kernel).
std::multimap<pid_t, pid_t> group_members_by_parent(pid_t group) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    Lineage lineage;
    if (read_lineage(static_cast<pid_t>(pid), &lineage) && lineage.group == group) {
      children.emplace(lineage.parent, static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return children;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_signal(int pidfd, int signal) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// A process of the run, held by a pidfd taken while it was known to be one.
struct Member {
  pid_t pid;
  UniqueFd pidfd;
};

// The processes of the run: the child and its descendants in the caller's group.
class RunProcesses {
 public:
  RunProcesses(pid_t child, pid_t group) : child_(child), group_(group) {}

  // Finds the descendants of the child and of every member found before that are in the
  // group and not yet held, and holds them.
  void find_new() {
    const std::multimap<pid_t, pid_t> children = group_members_by_parent(group_);
    std::vector<pid_t> parents{child_};
    for (const Member& m : members_) parents.push_back(m.pid);
    while (!parents.empty()) {
      const pid_t parent = parents.back();
      parents.pop_back();
      const auto [first, last] = children.equal_range(parent);
      for (auto it = first; it != last; ++it) {
        if (held(it->second)) continue;
        UniqueFd pidfd(pidfd_open(it->second));
        if (!pidfd.valid()) continue;
        // The pidfd names the process found only if it still has that parent and group:
        // otherwise the id was given to another process in between.
        Lineage now;
        if (!read_lineage(it->second, &now) || now.parent != parent || now.group != group_) {
          continue;
        }
        members_.push_back(Member{it->second, std::move(pidfd)});
        parents.push_back(it->second);
      }
    }
  }

  // Sends `signal` to the child and to every member.
  void signal_all(int signal) const {
    ::kill(child_, signal);  // an unreaped child: its id cannot go to another process
    for (const Member& m : members_) pidfd_signal(m.pidfd.get(), signal);
  }

  // True when the child and every member have ended.
  bool all_ended() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
      return false;
    }
    for (const Member& m : members_) {
      pollfd ended{m.pidfd.get(), POLLIN, 0};
      if (::poll(&ended, 1, 0) == 0) return false;
    }
    return true;
  }

 private:
  bool held(pid_t pid) const {
    for (const Member& m : members_) {
      if (m.pid == pid) return true;
    }
    return false;
  }

  pid_t child_;
  pid_t group_;
  std::vector<Member> members_;
};

}  // namespace

void end_child_and_descendants(pid_t child) noexcept {
  try {
    RunProcesses run(child, ::getpgrp());
    run.find_new();
    run.signal_all(SIGINT);
    constexpr long kStepMs = 10;
    constexpr timespec kStep{0, kStepMs * 1'000'000};
    for (long waited = 0; waited < kEndGraceMs && !run.all_ended(); waited += kStepMs) {
      ::nanosleep(&kStep, nullptr);
    }
    run.find_new();  // what a member started while it ended
    run.signal_all(SIGKILL);
  } catch (...) {
    ::kill(child, SIGKILL);  // out of memory while looking: the child at least ends
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kelvane
