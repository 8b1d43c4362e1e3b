// Child processes started without a shell of the library's own: the argument vector is
// handed to the program as given, the program is found through the inherited PATH, and
// the environment is inherited unchanged.
//
// A child that is waited for (run_captured, run_to_descriptor, run_inherited) stays in the
// caller's process group and session, so a terminal's Ctrl-C, Ctrl-Z and hang-up, a
// supervisor's signals to the group and the terminal itself reach it as they reach the
// caller. The wait runs the host's check (interrupt.hpp); when the check throws, the child and
// its descendants still in the caller's session get a quarter second to end by themselves and
// are then ended and reaped as end_child_and_descendants (process_tree.hpp) does before the
// exception goes on.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvane {

// What a finished child left behind.
struct ChildOutput {
  // The exit status, or the negative signal number when a signal ended the child.
  int exit_code = 0;
  // Everything the child wrote to its standard output and standard error, as bytes.
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] searched in PATH) in the working directory `cwd` with standard
// input inherited and standard output and standard error captured separately, and waits
// for it to end, without a time limit. An empty `cwd` leaves the child in the caller's own
// working directory. Signal dispositions that the host ignores (SIGPIPE, SIGXFSZ) are reset
// to their defaults in the child, and no descriptor beyond the three standard streams is
// passed on. Throws ValueError "embedded null byte" when an argument or `cwd` holds a NUL
// (nothing is started), OsError(errno, cwd) when `cwd` cannot be entered and
// OsError(errno, argv[0]) when the program cannot be started.
ChildOutput run_captured(const std::vector<std::string>& argv, const std::string& cwd);

// Starts `argv` in the background in the working directory `cwd` (empty: the caller's own):
// as the leader of a new session, with standard input, output and error on the null device,
// and signal dispositions and descriptors as in run_captured. Returns once the program has
// started; no handle or process id is kept, and the child is handed to the init process so
// that it never lingers as a zombie of the caller. Throws as run_captured does.
void start_detached(const std::vector<std::string>& argv, const std::string& cwd);

// Runs `argv` as run_captured does, but with both standard output and standard error on the
// open descriptor `output_fd` (one shared file offset, so the two streams interleave as
// written), and waits for it without a time limit. Returns the exit status, or the negative
// signal number when a signal ended the child. Throws as run_captured does.
int run_to_descriptor(const std::vector<std::string>& argv, const std::string& cwd, int output_fd);
// Runs `argv` (argv[0] searched in PATH) in the working directory `cwd` with the three
// standard streams inherited, and waits for it to end, without a time limit. The child's
// environment is the inherited one with each (name, value) of `env_override` set, replacing
// an inherited variable of that name. Signal dispositions and descriptors as in
// run_captured. Returns the exit status, or the negative signal number when a signal ended
// the child. Throws as run_captured does.
int run_inherited(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env_override);

}  // namespace kelvane
