// Ending a child that the caller waited for, together with what it started, without
// touching anybody else's processes.
#pragma once

#include <sys/types.h>

namespace kelvane {

// How long the processes of an ended run get after SIGINT before SIGKILL follows.
inline constexpr long kEndGraceMs = 250;

// Ends the caller's unreaped child `child` as the host's subprocess.run ends a run that
// Ctrl-C abandons, and reaps it. The child and each of its descendants that is still in the
// caller's own process group (found through /proc from the child's process id) get SIGINT;
// after kEndGraceMs, whatever of them is left, and what they started meanwhile, gets SIGKILL.
// A process that left the caller's group (a new session of setsid, a detached run, a
// server) is never signalled, and neither is a group: each process is signalled through a
// pidfd held since it was found, so a process id used again meanwhile is never hit.
// Never throws.
void end_child_and_descendants(pid_t child) noexcept;

}  // namespace kelvane
