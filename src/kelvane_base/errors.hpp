// Translation of the core's C++ errors into Python exceptions.
#pragma once

namespace kelvane::py {

// Registers the one translator that turns kelvane::ValueError, RuntimeError, TypeError,
// OverflowError, KeyError, FileNotFoundError and OsError into the matching Python exceptions.
// Any other C++ exception reaches Python as RuntimeError with its what() text, never as an
// abort.
void register_error_translator();

}  // namespace kelvane::py
