#include "common/process_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/unique_fd.hpp"

namespace kelvane {

std::optional<ProcessStat> read_process_stat(pid_t pid) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[1024];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // "pid (command) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
  // stime cutime cstime priority nice threads itrealvalue starttime ...": the command may hold
  // blanks and parentheses, so the fields are read after its last closing parenthesis.
  const char* close = std::strrchr(buffer, ')');
  if (close == nullptr) return std::nullopt;
  ProcessStat stat;
  int parent = 0, group = 0, session = 0;
  if (std::sscanf(close + 1,
                  " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat.state, &parent, &group, &session, &stat.start_ticks) != 5) {
    return std::nullopt;
  }
  stat.parent = parent;
  stat.group = group;
  stat.session = session;
  return stat;
}

}  // namespace kelvane
