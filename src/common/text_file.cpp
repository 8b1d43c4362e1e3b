#include "common/text_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/cpu_dispatch.hpp"
#include "common/errors.hpp"
#include "common/interrupt.hpp"
#include "common/regular_file.hpp"

namespace kelvane {
namespace {

// Length of the valid UTF-8 sequence starting at `p` (at most `left` bytes), or 0 when
// the bytes there do not start one.
size_t valid_sequence_length(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The most bytes one read of a regular file asks for.
constexpr size_t kReadPieceBytes = size_t{16} << 20;

bool word_is_plain_ascii(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if (word & 0x8080808080808080ull) return false;
  // A CR byte in the word: (word ^ 0x0D..) has a zero byte.
  const uint64_t x = word ^ 0x0D0D0D0D0D0D0D0Dull;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0;
}

// The length of the longest prefix of data[0, size) that holds only ASCII bytes other than
// CR, in whole 32-byte blocks: the part of a clean log that normalisation leaves as it is.
// Inlined into an AVX2 and a baseline variant below.
[[gnu::always_inline]] inline size_t plain_ascii_prefix(const unsigned char* data, size_t size) {
  using Bytes = uint8_t __attribute__((vector_size(32)));
  size_t read = 0;
  for (; read + 32 <= size; read += 32) {
    Bytes block;
    std::memcpy(&block, data + read, sizeof block);
    const Bytes special = (block >= 0x80) | (block == '\r');
    uint64_t lanes[4];
    std::memcpy(lanes, &special, sizeof lanes);
    if ((lanes[0] | lanes[1] | lanes[2] | lanes[3]) != 0) break;
  }
  return read;
}

__attribute__((target("avx2"))) size_t plain_ascii_avx2(const unsigned char* data, size_t size) {
  return plain_ascii_prefix(data, size);
}

size_t plain_ascii_baseline(const unsigned char* data, size_t size) {
  return plain_ascii_prefix(data, size);
}

// The variant for this processor, chosen on the first call.
size_t plain_ascii_blocks(const unsigned char* data, size_t size) {
  static const auto variant = avx2_or_baseline(plain_ascii_avx2, plain_ascii_baseline);
  return variant(data, size);
}

// Reads the open regular file `fd` (named `path` in errors) to its end, in pieces between
// which the host's signals are looked at.
std::string read_to_end(int fd, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) throw_os_error(errno, path);
  std::string data;
  // Room for one byte more than the file holds, so that the read which finds the end needs
  // no larger buffer (growing would briefly hold the text three times over). The room is
  // filled (and its pages touched) one piece at a time, just before the read into it: for a
  // log of gigabytes that alone takes a good part of a second.
  data.reserve(info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 65536);
  InterruptPacer pacer;
  for (;;) {
    const size_t filled = data.size();
    if (filled == data.capacity()) data.reserve(data.capacity() * 2);
    const size_t want = std::min(data.capacity() - filled, kReadPieceBytes);
    data.resize(filled + want);
    const ssize_t n = retry_interrupted([&] { return ::read(fd, data.data() + filled, want); });
    if (n < 0) throw_os_error(errno, path);
    data.resize(filled + static_cast<size_t>(n));
    if (n == 0) break;
    pacer.advance(static_cast<size_t>(n));
  }
  return data;
}

// Reads `fd`, opened with O_NONBLOCK on a named pipe, a terminal or another stream, to its
// end as a blocking read would: a pipe without a writer yet is waited on until one comes and
// then read until every writer has gone. The waits end as poll_interruptibly's do.
std::string read_stream_to_end(int fd, const std::string& path) {
  std::string data;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll_interruptibly(&ready, 1) < 0) throw_os_error(errno, path);
    const ssize_t n = retry_interrupted([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) throw_os_error(errno, path);
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

size_t utf8_sequence_length(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  return valid_sequence_length(reinterpret_cast<const unsigned char*>(text.data()) + pos,
                               text.size() - pos);
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const size_t length = valid_sequence_length(p + i, text.size() - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void normalize_text(std::string& text) {
  unsigned char* const data = reinterpret_cast<unsigned char*>(text.data());
  const size_t size = text.size();
  InterruptPacer pacer;
  // Skip the untouched prefix without copying.
  size_t read = 0;
  for (size_t skipped = 1; skipped > 0 && read < size; pacer.advance(skipped)) {
    skipped = plain_ascii_blocks(data + read, std::min(size - read, kReadPieceBytes));
    read += skipped;
  }
  while (read + 8 <= size && word_is_plain_ascii(data + read)) read += 8;
  size_t write = read;
  bool after_cr = false;  // the last byte kept came from a CR
  for (size_t piece_end = read; read < size; pacer.advance(kReadPieceBytes)) {
    piece_end = std::min(size, piece_end + kReadPieceBytes);
    while (read < piece_end) {
      if (read + 8 <= size && word_is_plain_ascii(data + read)) {
        if (after_cr && data[read] == '\n') {
          ++read;
          after_cr = false;
          continue;
        }
        if (write != read) std::memmove(data + write, data + read, 8);
        write += 8;
        read += 8;
        after_cr = false;
        continue;
      }
      const unsigned char c = data[read];
      if (c < 0x80) {
        if (c == '\r') {
          data[write++] = '\n';
          after_cr = true;
        } else if (c == '\n' && after_cr) {
          after_cr = false;
        } else {
          data[write++] = c;
          after_cr = false;
        }
        ++read;
        continue;
      }
      const size_t length = valid_sequence_length(data + read, size - read);
      if (length == 0) {
        ++read;  // dropped; a CR before it may still pair with an LF after it
        continue;
      }
      for (size_t i = 0; i < length; ++i) data[write++] = data[read++];
      after_cr = false;
    }
  }
  text.resize(write);
}

std::string read_binary_file(const std::string& path) {
  const UniqueFd fd = open_regular_file(path, O_RDONLY);
  return read_to_end(fd.get(), path);
}

std::string read_text_file(const std::string& path) {
  std::string text = read_binary_file(path);
  normalize_text(text);
  return text;
}

std::string read_named_text_file(const std::string& path) {
  const UniqueFd fd(
      retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd.valid()) throw_os_error(errno, path);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) throw_os_error(errno, path);
  if (S_ISDIR(info.st_mode)) throw_os_error(EISDIR, path);
  std::string text;
  if (S_ISREG(info.st_mode)) {
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1) {
      throw_os_error(errno, path);
    }
    text = read_to_end(fd.get(), path);
  } else {
    text = read_stream_to_end(fd.get(), path);
  }
  normalize_text(text);
  return text;
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace kelvane
