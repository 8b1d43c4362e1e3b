// Command texts that start and find the viewer functions of the plotting module.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::viewers {

// How a viewer start goes through the phase-script launcher.
inline constexpr std::string_view kViewerRunMode = "Direct";
inline constexpr std::string_view kViewerPhase = "analyze";
inline constexpr std::string_view kViewerExecution = "detached_server";

// True when `name` is an ASCII letter or '_' followed by ASCII letters, digits and '_'.
bool is_identifier(std::string_view name);

// The viewer pattern "from kelvane_plot import <viewer_func>", the name as given.
std::string viewer_pattern(std::string_view viewer_func);

// The viewer program "from kelvane_plot import <f>; <f>(<key>=<value>, ...)": each keyword
// is its name and the printable representation of its value, in the order given.
std::string viewer_program(std::string_view viewer_func,
                           std::span<const std::pair<std::string, std::string>> keywords);

// "lsof -ti tcp:<port> -sTCP:LISTEN | grep -vx <own_pid> | xargs kill -9 || true": ends every
// process listening on the TCP port except the library's own process `own_pid`.
std::string port_freeing_command(std::string_view port, long own_pid);

// "python -c <program> > <log> 2>&1".
std::string viewer_command(std::string_view program, std::string_view log);

}  // namespace kelvane::viewers
