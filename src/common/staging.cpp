#include "common/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
#include "common/interrupt.hpp"
#include "common/no_destructor.hpp"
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
  static NoDestructor<std::mutex> mutex;
  static pid_t tagged = -1;
  static NoDestructor<std::string> tag;
  const std::lock_guard<std::mutex> lock(*mutex);
  const pid_t pid = ::getpid();
  if (pid != tagged) {
    *tag = std::to_string(pid) + "-" + std::to_string(start_time_of(pid).value_or(0));
    tagged = pid;
  }
  return *tag;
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

// Whether this machine's process table shows the process that a temporary name names, with
// the same start time: then it is the entry's owner, which still runs. Anything else (no such
// process here, another start time, no readable /proc) proves nothing, as the owner may run
// in another pid namespace or on another machine.
bool owner_runs_here(unsigned long long pid, unsigned long long start) {
  if (pid == 0 || pid > 0x7fffffffULL) return false;
  const std::optional<unsigned long long> now = start_time_of(static_cast<long long>(pid));
  return now && *now == start;
}

// Whether the entry open at `fd` is the one that `name` in the folder open at `folder_fd`
// leads to now, and has not been removed.
bool same_entry(int folder_fd, const char* name, int fd) noexcept {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
         ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Opens the entry `name` of the folder open at `folder_fd` for its lock, without following a
// link and without waiting: a file for writing where the process may (NFS takes an exclusive
// flock only on a descriptor open for writing), else for reading, as a folder always is.
// Returns -1 with errno when it cannot be opened.
int open_for_lock(int folder_fd, const char* name) noexcept {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  struct stat info;
  if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    const int fd = ::openat(folder_fd, name, O_WRONLY | kFlags);
    if (fd >= 0) return fd;
  }
  return ::openat(folder_fd, name, O_RDONLY | kFlags);
}

// Takes the lock of a new entry of this process open at `fd`, created at `path`. False when
// the entry is no longer this process's to use: a sweep holds it (it took the lock in the
// instant before), or removed or replaced it; the caller then starts again under a fresh
// name. A file system without flock leaves the entry unheld; no sweep there removes it.
bool hold_new(const std::string& path, int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  return same_entry(AT_FDCWD, path.c_str(), fd);
}

// Creates a new entry at a fresh staging_path of `folder` with `create` (which returns an
// open descriptor of it, or -1 with errno) and holds it.
template <typename Create>
HeldEntry create_held(const std::string& folder, Create create) {
  const std::string shown = folder.empty() ? "." : folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = staging_path(folder);
    UniqueFd fd(create(path));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;  // the name is taken, or was taken away: a fresh one
      throw_os_error(errno, shown);
    }
    if (hold_new(path, fd.get())) return HeldEntry(std::move(path), std::move(fd));
  }
  throw_os_error(EEXIST, shown);
}

}  // namespace

bool HeldEntry::in_place() const noexcept {
  return fd_.valid() && same_entry(AT_FDCWD, path_.c_str(), fd_.get());
}

HeldEntry create_staging_file(const std::string& folder, mode_t mode) {
  return create_held(folder, [mode](const std::string& path) {
    return retry_interrupted(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
  });
}

HeldEntry create_staging_folder(const std::string& parent) {
  return create_held(parent, [](const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error_number = errno;
      // A sweep took the folder before it could be opened for its lock: the name is given
      // up for a fresh one, as a name found taken is.
      if (error_number == ENOENT) {
        errno = EEXIST;
        return -1;
      }
      ::rmdir(path.c_str());
      errno = error_number;
    }
    return fd;
  });
}

UniqueFd hold_existing(const std::string& path) noexcept {
  UniqueFd fd(open_for_lock(AT_FDCWD, path.c_str()));
  if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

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
  const std::string shown = folder.empty() ? "." : folder;
  const UniqueFd folder_fd(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return;
  std::vector<std::string> names;
  try {
    names = list_folder(shown);
  } catch (const OsError&) {
    return;
  }
  struct stat info;
  const bool fields_in_place = ::fstatat(folder_fd.get(), "0", &info, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string own_prefix = std::string(kPrefix) + own_tag() + "-";
  for (const std::string& name : names) {
    const auto owner = owner_of(name);
    if (!owner) continue;
    if (::fstatat(folder_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_folder = S_ISDIR(info.st_mode);
    if (!(S_ISREG(info.st_mode) || (is_folder && fields_in_place))) continue;
    // A live owner keeps its entries, but this process's own calls hold their folders by the
    // lock alone: a folder of its own that the lock shows unheld is what one of its calls
    // left when it ended (Ctrl-C while an old folder was removed). Its files keep the rule,
    // since a lock emulated with record locks (NFS) never excludes its own process; no
    // folder takes such a lock.
    const bool own_folder = is_folder && name.starts_with(own_prefix);
    if (!own_folder && owner_runs_here(owner->first, owner->second)) continue;
    const UniqueFd fd(open_for_lock(folder_fd.get(), name.c_str()));
    // A lock held elsewhere is a live owner; a lock that cannot be taken at all tells nothing.
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!same_entry(folder_fd.get(), name.c_str(), fd.get())) continue;
    try {
      if (is_folder) {
        remove_tree(join_path(folder, name));
      } else {
        ::unlinkat(folder_fd.get(), name.c_str(), 0);
      }
    } catch (const OsError&) {
      // Left for a later call; the caller's own work does not depend on it.
    }
  }
}

}  // namespace kelvane
