// Reading text files the way the host reads them with encoding "utf-8", errors "ignore" and
// universal newlines.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Rewrites `text` in place: byte sequences that are not valid UTF-8 (also encoded
// surrogates and overlong forms) are dropped, then CR LF and lone CR become LF. A CR and
// an LF separated only by dropped bytes also form one line end. Runs in one pass, and
// leaves valid text without CR untouched.
void normalize_text(std::string& text);

// The length in bytes (1 to 4) of the well-formed UTF-8 character that begins at byte `pos`
// of `text`, or 0 when none begins there: a malformed, overlong or cut-short sequence, an
// encoded surrogate, a code point beyond U+10FFFF, or `pos` at the end of the text.
size_t utf8_sequence_length(std::string_view text, size_t pos);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points beyond
// U+10FFFF), as the host's strict UTF-8 decoding accepts it.
bool is_valid_utf8(std::string_view text);

// Reads the whole file at `path` and normalises it as above: for a file the library finds by
// itself. The file is opened as open_regular_file does, so a named pipe is refused instead of
// waited on. The reading runs the host's check (interrupt.hpp) and throws what it throws. Throws
// OsError when the file cannot be opened or read (IsADirectoryError for a directory, as the host's
// open gives) and SpecialFileError for a named pipe or another file that is not regular.
std::string read_text_file(const std::string& path);

// Reads the file at `path` to its end as the host's open(path, encoding="utf-8",
// errors="ignore") and read() do, and normalises it as above: for a file the caller names
// for plain reading, such as a log. A named pipe is waited on until a writer comes and then
// read until every writer has gone; a terminal or another stream is read until its end.
// The waits and the reading run the host's check (interrupt.hpp) and throw what it throws.
// Throws OsError when the file cannot be opened or read (IsADirectoryError for a directory).
std::string read_named_text_file(const std::string& path);

// Reads the whole file at `path` as bytes. Throws as read_text_file does.
std::string read_binary_file(const std::string& path);

// True when `path` names an existing regular file, following links; false on any error.
bool is_regular_file(const std::string& path);

}  // namespace kelvane
