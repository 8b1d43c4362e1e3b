// What the kernel tells of a process through /proc/<pid>/stat.
#pragma once

#include <sys/types.h>

#include <optional>

namespace kelvane {

struct ProcessStat {
  char state = 0;  // 'R', 'S', 'T', 'Z', ...
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // When the process started, in clock ticks after boot: with the process id, it names one
  // process for good, where an id alone may be given to another process later.
  unsigned long long start_ticks = 0;
};

// Reads /proc/<pid>/stat; nothing when the process does not exist (or no longer) or the file
// cannot be read or understood. Never throws.
std::optional<ProcessStat> read_process_stat(pid_t pid) noexcept;

}  // namespace kelvane
