// Ending a child that the caller waited for, together with what it started, without
// touching anybody else's processes.
#pragma once

#include <sys/types.h>

namespace kelvane {

// How long the processes of an abandoned run get to end by themselves before SIGKILL
// follows: the quarter second that the host's subprocess gives a child after Ctrl-C.
inline constexpr long kEndGraceMs = 250;

// Ends the caller's unreaped child `child` as the host's subprocess.run ends a run that
// Ctrl-C abandons, and reaps it. First the run is found and held: the child and every
// descendant of it that is still in the caller's session, whatever its process group (MPI
// ranks lead groups of their own), found through /proc from the child's process id, each
// held by a pidfd. Nothing is signalled then: a Ctrl-C typed at the terminal has already
// reached the run, and its programs get kEndGraceMs to finish their own clean-up. After
// that (or once all of them have ended), what they started meanwhile is found too, and
// whatever is left gets SIGKILL. A process that left the caller's session (setsid, a
// detached run, a server) is never signalled, and neither is a group: each process is
// signalled through its pidfd, so a process id used again meanwhile is never hit. The
// descendants are looked for only where /proc is the caller's own pid namespace's (a
// container may see its parent's, whose ids name other processes here); otherwise only the
// child is ended, as the host ends it. Never throws.
void end_child_and_descendants(pid_t child) noexcept;

}  // namespace kelvane
