// Run modes and the environment settings that steer command execution. The environment
// is read anew on every call; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::execution {

// The message of an unsupported run mode; "{}" stands for the requested mode.
inline constexpr std::string_view kUnsupportedRunMode =
    "Unsupported run_mode={}. Expected one of Docker, Native, HPC, or Direct.";

// The value of the environment variable `name`, or nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

// The global run mode as configured: KELVANE_RUN_MODE trimmed, or "Docker" when that is
// unset, empty or only white space.
std::string global_run_mode();

// The canonical mode ("Docker", "Native", "HPC", "Direct") for the lower-cased request
// `lowered`, or nothing when it names none of them.
std::optional<std::string_view> canonical_run_mode(std::string_view lowered);

// True for the modes that run on the current machine: Direct, Docker and Native.
bool is_local_run_mode(std::string_view canonical);

}  // namespace kelvane::execution
