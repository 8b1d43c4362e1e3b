// Error types of the core. Each maps to one Python exception class in the binding layer;
// messages are the exact texts the caller sees.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// Base of every error the core throws on purpose.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bad or inconsistent arguments and data. Reaches Python as ValueError.
class ValueError : public Error {
 public:
  using Error::Error;
};

// A failed external step or missing configuration. Reaches Python as RuntimeError.
class RuntimeError : public Error {
 public:
  using Error::Error;
};

// An argument of the wrong kind. Reaches Python as TypeError.
class TypeError : public Error {
 public:
  using Error::Error;
};

// A number outside the range of the wanted type. Reaches Python as OverflowError.
class OverflowError : public Error {
 public:
  using Error::Error;
};

// A missing key. Reaches Python as KeyError with the message as its argument.
class KeyError : public Error {
 public:
  using Error::Error;
};

// A missing file or folder reported with a message of the library's own (not an errno).
// Reaches Python as FileNotFoundError(message).
class FileNotFoundError : public Error {
 public:
  using Error::Error;
};

// A file that a copy refuses because opening it would wait for another process (a named
// pipe). Reaches Python as the host's shutil.SpecialFileError(message).
class SpecialFileError : public Error {
 public:
  using Error::Error;
};

// A failed operating-system call on a path. Reaches Python as
// OSError(errno, strerror(errno), path), which Python turns into the matching subclass
// (FileNotFoundError, PermissionError, IsADirectoryError, ...).
class OsError : public Error {
 public:
  OsError(int error_number, std::string path);
  int error_number() const { return error_number_; }
  const std::string& path() const { return path_; }

 private:
  int error_number_;
  std::string path_;
};

// Throws OsError for `error_number` (an errno value) and `path`.
[[noreturn]] void throw_os_error(int error_number, std::string_view path);

// The C library's text for an errno value, as Python's os.strerror gives it.
std::string errno_text(int error_number);

}  // namespace kelvane
