// Translation of the core's C++ errors into Python exceptions.
#pragma once

namespace kelvane::py {

// Registers the one translator that turns kelvane::ValueError, RuntimeError, TypeError,
// OverflowError, KeyError, FileNotFoundError and OsError into the matching Python exceptions.
// Any other C++ exception reaches Python as RuntimeError with its what() text, never as an
// abort.
void register_error_translator();

// Installs the core's interrupt check (common/interrupt.hpp): it takes the interpreter lock,
// runs the host's pending signal handlers and throws nb::python_error with the exception one
// of them raised, so that a wait of the core ends by Ctrl-C's KeyboardInterrupt as the host's
// own waits do.
void register_interrupt_check();

}  // namespace kelvane::py
