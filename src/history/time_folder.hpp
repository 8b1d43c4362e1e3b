// The latest optimisation time folder of a case: the folder named like 0.0015 with the
// highest value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::history {

// The value of a folder name that matches "0\.\d{4}" as a whole, the host's `\d` being any
// Unicode decimal digit (so 0.0015 gives 0.0015); nothing for any other name.
std::optional<double> time_folder_value(std::string_view name);

// The name, as listed, of the directory (links to directories count) in `case_dir` whose
// name has the highest time_folder_value; of names of equal value the first listed stays.
// `case_dir` is the absolute case directory and appears in the messages.
// Throws OsError(errno, case_dir) when the directory cannot be listed, and
// FileNotFoundError "No optimization time folders like `0.0001` were found in case
// directory: <case_dir>" when no entry qualifies.
std::string detect_latest_time_folder(const std::string& case_dir);

}  // namespace kelvane::history
