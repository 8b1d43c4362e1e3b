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

#include "common/process_stat.hpp"
#include "common/unique_fd.hpp"

namespace kelvane {
namespace {

// What /proc says of a process that has not ended; nothing for one that is gone or ended.
std::optional<ProcessStat> live_stat(pid_t pid) {
  std::optional<ProcessStat> stat = read_process_stat(pid);
  if (stat && (stat->state == 'Z' || stat->state == 'X')) stat.reset();
  return stat;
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
    const std::optional<ProcessStat> stat = live_stat(static_cast<pid_t>(pid));
    if (stat && stat->group == group) children.emplace(stat->parent, static_cast<pid_t>(pid));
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
        const std::optional<ProcessStat> now = live_stat(it->second);
        if (!now || now->parent != parent || now->group != group_) continue;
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
