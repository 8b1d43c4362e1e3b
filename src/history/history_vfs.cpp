#include "history/history_vfs.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/regular_file.hpp"

namespace kelvane::history {
namespace {

constexpr const char* kVfsName = "kelvane-history";

sqlite3_vfs* base_vfs() {
  static sqlite3_vfs* const base = sqlite3_vfs_find("unix");
  return base;
}

// --- The open guard ---

using PosixOpen = int (*)(const char*, int, int);
std::atomic<PosixOpen> unguarded_open{nullptr};
thread_local bool guarded = false;
thread_local std::string refused_path;

// SQLite never keeps a database on descriptor 0, 1 or 2 (a stray write to standard output
// would land in it): when an open gets one of those, because the process runs with a
// standard descriptor closed, it opens /dev/null with O_RDONLY alone to fill the slot and
// tries again. That open is let through (a history itself is never opened that way).
bool is_low_descriptor_filler(const char* path, int flags) {
  return flags == O_RDONLY && std::strcmp(path, "/dev/null") == 0;
}

// The open of the unix VFS while a guard lives on this thread: never waits for the other end
// of a named pipe, and opens nothing but regular files and folders.
int guarded_open(const char* path, int flags, int mode) {
  const PosixOpen open_file = unguarded_open.load();
  if (!guarded || is_low_descriptor_filler(path, flags)) return open_file(path, flags, mode);
  const int fd = open_file(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    ::close(fd);
    try {
      refused_path = path;
    } catch (const std::bad_alloc&) {
    }
    errno = EACCES;
    return -1;
  }
  if ((flags & O_NONBLOCK) == 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
      const int error_number = errno;
      ::close(fd);
      errno = error_number;
      return -1;
    }
  }
  return fd;
}

// --- The main file of a history: the unix VFS's file, with a device that may say it is
// immutable and a -wal index that may be kept in memory ---

struct MainFile {
  sqlite3_file base;
  sqlite3_file* inner;
  bool immutable;
  std::vector<void*>* index;  // the regions of an index kept in memory, or nullptr
};

constexpr size_t kInnerOffset = (sizeof(MainFile) + 15) / 16 * 16;

MainFile* main_file(sqlite3_file* file) { return reinterpret_cast<MainFile*>(file); }
sqlite3_file* inner(sqlite3_file* file) { return main_file(file)->inner; }
const sqlite3_io_methods& io(sqlite3_file* file) { return *inner(file)->pMethods; }

int main_close(sqlite3_file* f) {
  const int rc = io(f).xClose(inner(f));
  MainFile* m = main_file(f);
  if (m->index != nullptr) {
    for (void* region : *m->index) sqlite3_free(region);
    delete m->index;
    m->index = nullptr;
  }
  return rc;
}
int main_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return io(f).xRead(inner(f), buffer, amount, offset);
}
int main_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  return io(f).xWrite(inner(f), buffer, amount, offset);
}
int main_truncate(sqlite3_file* f, sqlite3_int64 size) { return io(f).xTruncate(inner(f), size); }
int main_sync(sqlite3_file* f, int flags) { return io(f).xSync(inner(f), flags); }
int main_file_size(sqlite3_file* f, sqlite3_int64* size) { return io(f).xFileSize(inner(f), size); }
int main_lock(sqlite3_file* f, int level) { return io(f).xLock(inner(f), level); }
int main_unlock(sqlite3_file* f, int level) { return io(f).xUnlock(inner(f), level); }
int main_check_reserved(sqlite3_file* f, int* out) {
  return io(f).xCheckReservedLock(inner(f), out);
}
int main_file_control(sqlite3_file* f, int op, void* arg) {
  return io(f).xFileControl(inner(f), op, arg);
}
int main_sector_size(sqlite3_file* f) { return io(f).xSectorSize(inner(f)); }
int main_device(sqlite3_file* f) {
  const int flags = io(f).xDeviceCharacteristics(inner(f));
  return main_file(f)->immutable ? flags | SQLITE_IOCAP_IMMUTABLE : flags;
}

// The index of a -wal file without a -shm file: regions of process memory, zeroed when first
// mapped (SQLite then rebuilds the index from the log), and locks that no other process
// shares, as no other process writes without a -shm file.
int main_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  MainFile* m = main_file(f);
  if (m->index == nullptr) return io(f).xShmMap(inner(f), region, size, extend, out);
  std::vector<void*>& regions = *m->index;
  *out = nullptr;
  if (static_cast<size_t>(region) >= regions.size()) {
    if (!extend) return SQLITE_OK;
    try {
      regions.resize(static_cast<size_t>(region) + 1, nullptr);
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    }
  }
  if (regions[region] == nullptr) {
    regions[region] = sqlite3_malloc(size);
    if (regions[region] == nullptr) return SQLITE_NOMEM;
    std::memset(regions[region], 0, static_cast<size_t>(size));
  }
  *out = regions[region];
  return SQLITE_OK;
}
int main_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (main_file(f)->index != nullptr) return SQLITE_OK;
  return io(f).xShmLock(inner(f), offset, n, flags);
}
void main_shm_barrier(sqlite3_file* f) {
  if (main_file(f)->index != nullptr) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  io(f).xShmBarrier(inner(f));
}
int main_shm_unmap(sqlite3_file* f, int delete_flag) {
  MainFile* m = main_file(f);
  if (m->index == nullptr) return io(f).xShmUnmap(inner(f), delete_flag);
  for (void*& region : *m->index) {
    sqlite3_free(region);
    region = nullptr;
  }
  return SQLITE_OK;
}
int main_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (io(f).iVersion < 3 || io(f).xFetch == nullptr) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return io(f).xFetch(inner(f), offset, amount, out);
}
int main_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer) {
  if (io(f).iVersion < 3 || io(f).xUnfetch == nullptr) return SQLITE_OK;
  return io(f).xUnfetch(inner(f), offset, pointer);
}

constexpr sqlite3_io_methods kMainMethods = {
    3,
    main_close,
    main_read,
    main_write,
    main_truncate,
    main_sync,
    main_file_size,
    main_lock,
    main_unlock,
    main_check_reserved,
    main_file_control,
    main_sector_size,
    main_device,
    main_shm_map,
    main_shm_lock,
    main_shm_barrier,
    main_shm_unmap,
    main_fetch,
    main_unfetch,
};

// Whether the database header at the start of `file` says WAL mode (read version 2).
bool in_wal_mode(sqlite3_file* file) {
  unsigned char header[100];
  return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK && header[19] == 2;
}

int open_main(sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* base = base_vfs();
  MainFile* m = main_file(file);
  m->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerOffset);
  m->inner->pMethods = nullptr;
  m->immutable = false;
  m->index = nullptr;
  const int rc = base->xOpen(base, name, m->inner, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (m->inner->pMethods != nullptr) m->inner->pMethods->xClose(m->inner);
    return rc;
  }
  const char* parameter =
      (flags & SQLITE_OPEN_URI) != 0 ? sqlite3_uri_parameter(name, kSideFilesParameter) : nullptr;
  const std::string_view side = parameter != nullptr ? parameter : "";
  m->immutable = side == "none" && in_wal_mode(m->inner);
  if (m->immutable) {
    // SQLite takes no lock on an immutable file: this shared lock stands in for the one a
    // reader in WAL mode holds, so that a writer that comes meanwhile keeps its -wal file.
    const int lock_rc = m->inner->pMethods->xLock(m->inner, SQLITE_LOCK_SHARED);
    if (lock_rc != SQLITE_OK) {
      m->inner->pMethods->xClose(m->inner);
      return lock_rc;
    }
  }
  if (side == "private") {
    m->index = new (std::nothrow) std::vector<void*>();
    if (m->index == nullptr) {
      m->inner->pMethods->xClose(m->inner);
      return SQLITE_NOMEM;
    }
  }
  file->pMethods = &kMainMethods;
  return SQLITE_OK;
}

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  file->pMethods = nullptr;
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
    return open_main(name, file, flags, out_flags);
  }
  if (name != nullptr && (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) != 0) {
    // A side file is only read: opened read-only, and never created.
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE)) |
            SQLITE_OPEN_READONLY;
  }
  sqlite3_vfs* base = base_vfs();
  return base->xOpen(base, name, file, flags, out_flags);
}

// The reading removes nothing, not even what SQLite would clean up.
int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return base_vfs()->xAccess(base_vfs(), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base_vfs()->xFullPathname(base_vfs(), name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return base_vfs()->xDlOpen(base_vfs(), name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  base_vfs()->xDlError(base_vfs(), size, out);
}
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return base_vfs()->xDlSym(base_vfs(), handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { base_vfs()->xDlClose(base_vfs(), handle); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) {
  return base_vfs()->xRandomness(base_vfs(), size, out);
}
int vfs_sleep(sqlite3_vfs*, int microseconds) {
  return base_vfs()->xSleep(base_vfs(), microseconds);
}
int vfs_current_time(sqlite3_vfs*, double* out) {
  return base_vfs()->xCurrentTime(base_vfs(), out);
}
int vfs_last_error(sqlite3_vfs*, int size, char* out) {
  return base_vfs()->xGetLastError(base_vfs(), size, out);
}
int vfs_current_time64(sqlite3_vfs*, sqlite3_int64* out) {
  return base_vfs()->xCurrentTimeInt64(base_vfs(), out);
}

}  // namespace

const char* history_vfs_name() {
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs* base = base_vfs();
    if (base == nullptr) throw std::runtime_error("SQLite has no unix VFS");
    // The open guard: SQLite's hook for the system calls of its unix VFS.
    if (base->iVersion < 3 || base->xGetSystemCall == nullptr) {
      throw std::runtime_error("SQLite's unix VFS takes no system call hooks");
    }
    unguarded_open.store(reinterpret_cast<PosixOpen>(base->xGetSystemCall(base, "open")));
    if (unguarded_open.load() == nullptr ||
        base->xSetSystemCall(base, "open", reinterpret_cast<sqlite3_syscall_ptr>(guarded_open)) !=
            SQLITE_OK) {
      throw std::runtime_error("SQLite's unix VFS refused the open guard");
    }
    sqlite3_vfs made{};
    made.iVersion = 2;
    made.szOsFile = static_cast<int>(kInnerOffset) + base->szOsFile;
    made.mxPathname = base->mxPathname;
    made.zName = kVfsName;
    made.xOpen = vfs_open;
    made.xDelete = vfs_delete;
    made.xAccess = vfs_access;
    made.xFullPathname = vfs_full_pathname;
    made.xDlOpen = vfs_dl_open;
    made.xDlError = vfs_dl_error;
    made.xDlSym = vfs_dl_sym;
    made.xDlClose = vfs_dl_close;
    made.xRandomness = vfs_randomness;
    made.xSleep = vfs_sleep;
    made.xCurrentTime = vfs_current_time;
    made.xGetLastError = vfs_last_error;
    made.xCurrentTimeInt64 = vfs_current_time64;
    return made;
  }();
  static const int registered = sqlite3_vfs_register(&vfs, 0);
  if (registered != SQLITE_OK) throw std::runtime_error("SQLite refused the history VFS");
  return kVfsName;
}

OpenGuard::OpenGuard(bool on) : was_guarded_(guarded) {
  guarded = on;
  if (on) refused_path.clear();
}

OpenGuard::~OpenGuard() { guarded = was_guarded_; }

const std::string& OpenGuard::refused() const { return refused_path; }

}  // namespace kelvane::history
