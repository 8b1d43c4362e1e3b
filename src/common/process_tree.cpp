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

// Every live process of the caller's session `session` with its parent, from one pass over
// /proc (the children lists of /proc/<pid>/task/<tid>/children are not built by every
// kernel).
std::multimap<pid_t, pid_t> session_members_by_parent(pid_t session) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::optional<ProcessStat> stat = live_stat(static_cast<pid_t>(pid));
    if (stat && stat->session == session) children.emplace(stat->parent, static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

// Whether /proc shows the caller's own pid namespace, so that the ids read there name
// processes here: its "self" is this process's id. The /proc of another namespace (a
// container's pid 1 may still see its parent's) has no "self" or another id there.
bool proc_is_own_namespace() {
  char target[32];
  const ssize_t n = ::readlink("/proc/self", target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  char* end = nullptr;
  const long pid = std::strtol(target, &end, 10);
  return *end == '\0' && pid == ::getpid();
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// True once the process that `pidfd` holds has ended.
bool pidfd_ended(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) != 0;
}

// A descendant of the run, held by a pidfd taken while it was known to be one.
struct Member {
  pid_t pid;
  UniqueFd pidfd;
};

// The processes of the run: the child and its descendants in the caller's session.
class RunProcesses {
 public:
  RunProcesses(pid_t child, pid_t session) : child_(child), session_(session) {}

  // Finds the descendants of the child and of every member found before that are in the
  // session and not yet held, and holds them.
  void find_new() {
    const std::multimap<pid_t, pid_t> children = session_members_by_parent(session_);
    std::vector<pid_t> parents{child_};
    for (const Member& m : members_) parents.push_back(m.pid);
    while (!parents.empty()) {
      const pid_t parent = parents.back();
      parents.pop_back();
      const auto [first, last] = children.equal_range(parent);
      for (auto it = first; it != last; ++it) {
        if (!held(it->second)) hold(it->second, parent);
        if (held(it->second)) parents.push_back(it->second);
      }
    }
  }

  // True when the child and every member have ended.
  bool all_ended() const {
    if (!ended(child_)) return false;
    for (const Member& m : members_) {
      if (!pidfd_ended(m.pidfd.get())) return false;
    }
    return true;
  }

  // Sends SIGKILL to the child and to every member that is still in the session.
  void kill_all() const {
    ::kill(child_, SIGKILL);  // an unreaped child: its id cannot go to another process
    for (const Member& m : members_) {
      // A member that made a session of its own since it was found has left the run.
      const std::optional<ProcessStat> now = live_stat(m.pid);
      if (now && now->session != session_ && !pidfd_ended(m.pidfd.get())) continue;
      ::syscall(SYS_pidfd_send_signal, m.pidfd.get(), SIGKILL, nullptr, 0);
    }
  }

 private:
  // Holds `pid`, found as a child of `parent` in the session, when it still is one. The
  // pidfd names the process found only if, after it was taken, /proc still shows that
  // parent and session while both the process and its parent live: otherwise one of the
  // two ids was given to another process in between.
  void hold(pid_t pid, pid_t parent) {
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd.valid()) return;
    const std::optional<ProcessStat> now = live_stat(pid);
    if (!now || now->parent != parent || now->session != session_) return;
    if (pidfd_ended(pidfd.get()) || ended(parent)) return;
    members_.push_back(Member{pid, std::move(pidfd)});
  }

  // True when the child or a member `pid` has ended.
  bool ended(pid_t pid) const {
    if (pid == child_) {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
             info.si_pid != 0;
    }
    for (const Member& m : members_) {
      if (m.pid == pid) return pidfd_ended(m.pidfd.get());
    }
    return true;
  }

  bool held(pid_t pid) const {
    for (const Member& m : members_) {
      if (m.pid == pid) return true;
    }
    return false;
  }

  pid_t child_;
  pid_t session_;
  std::vector<Member> members_;
};

}  // namespace

void end_child_and_descendants(pid_t child) noexcept {
  try {
    // Held before the grace: a launcher that exits meanwhile (mpirun) leaves its workers to
    // init, where its descendants can no longer be found.
    RunProcesses run(child, ::getsid(0));
    const bool descendants_known = proc_is_own_namespace();
    if (descendants_known) run.find_new();
    constexpr long kStepMs = 10;
    constexpr timespec kStep{0, kStepMs * 1'000'000};
    for (long waited = 0; waited < kEndGraceMs && !run.all_ended(); waited += kStepMs) {
      ::nanosleep(&kStep, nullptr);
    }
    if (descendants_known) run.find_new();  // what a member started meanwhile
    run.kill_all();
  } catch (...) {
    ::kill(child, SIGKILL);  // out of memory while looking: the child at least ends
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kelvane
