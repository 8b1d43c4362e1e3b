#include "common/staging.hpp"

#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>

#include "common/errors.hpp"
#include "common/folders.hpp"
#include "common/paths.hpp"
#include "common/process_stat.hpp"

namespace kelvane {
namespace {

constexpr std::string_view kPrefix = ".kelvane-";
constexpr std::string_view kLegacyPrefix = ".staging-";
constexpr size_t kRandomDigits = 12;

// The start time of process `pid` in clock ticks after boot, or nothing when the process
// does not exist or its stat cannot be read.
std::optional<unsigned long long> start_time_of(long long pid) {
  const std::optional<ProcessStat> stat = read_process_stat(static_cast<pid_t>(pid));
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

// "<pid>-<start time>" of this process, read again in a child that a fork made.
std::string own_tag() {
  static std::mutex mutex;
  static pid_t tagged = -1;
  static std::string tag;
  const std::lock_guard<std::mutex> lock(mutex);
  const pid_t pid = ::getpid();
  if (pid != tagged) {
    tag = std::to_string(pid) + "-" + std::to_string(start_time_of(pid).value_or(0));
    tagged = pid;
  }
  return tag;
}

bool all_hex(std::string_view text) {
  if (text.size() != kRandomDigits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool read_number(std::string_view text, unsigned long long& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The process id and start time that a name of staging_path's form carries, or nothing.
std::optional<std::pair<unsigned long long, unsigned long long>> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const size_t first = name.find('-');
  const size_t second = first == std::string_view::npos ? first : name.find('-', first + 1);
  if (second == std::string_view::npos || !all_hex(name.substr(second + 1))) return std::nullopt;
  unsigned long long pid = 0, start = 0;
  if (!read_number(name.substr(0, first), pid) ||
      !read_number(name.substr(first + 1, second - first - 1), start)) {
    return std::nullopt;
  }
  return std::make_pair(pid, start);
}

// Whether the process that a temporary name names has ended. Without a readable /proc
// nothing can be told, and every owner counts as running.
bool owner_has_ended(unsigned long long pid, unsigned long long start) {
  static const bool proc_readable = start_time_of(::getpid()).has_value();
  if (!proc_readable || pid == 0 || pid > 0x7fffffffULL) return false;
  const std::optional<unsigned long long> now = start_time_of(static_cast<long long>(pid));
  if (now) return *now != start;
  // No stat file: the process is gone unless the kernel says otherwise.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string staging_path(const std::string& folder) {
  unsigned char bits[kRandomDigits / 2] = {};
  if (::getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // No random bytes: the time still varies the name; the exclusive creation that follows
    // keeps an existing entry safe either way.
    unsigned long long seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bits) {
      b = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b ^= static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name = std::string(kPrefix) + own_tag() + "-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bits) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return join_path(folder, name);
}

bool is_staging_name(std::string_view name) {
  if (name.starts_with(kLegacyPrefix)) return all_hex(name.substr(kLegacyPrefix.size()));
  return owner_of(name).has_value();
}

void remove_stale_staging(const std::string& folder) {
  std::vector<std::string> names;
  try {
    names = list_folder(folder.empty() ? "." : folder);
  } catch (const OsError&) {
    return;
  }
  for (const std::string& name : names) {
    const auto owner = owner_of(name);
    if (!owner || !owner_has_ended(owner->first, owner->second)) continue;
    const std::string path = join_path(folder, name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    try {
      if (S_ISDIR(info.st_mode)) {
        remove_tree(path);
      } else {
        ::unlink(path.c_str());
      }
    } catch (const OsError&) {
      // Left for a later call; the caller's own work does not depend on it.
    }
  }
}

std::string create_staging_folder(const std::string& parent) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = staging_path(parent);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) throw_os_error(errno, parent.empty() ? "." : parent);
  }
  throw_os_error(EEXIST, parent.empty() ? "." : parent);
}

}  // namespace kelvane
