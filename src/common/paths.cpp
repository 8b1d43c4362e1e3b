/*
 * Works on paths as text alone; only absolute_path consults the system, reading the working
 * directory. normalize_path splits the path on '/' and folds the components on a stack, then
 * rebuilds the string behind the kept leading slashes. absolute_path prefixes the working
 * directory through join_path and normalizes the result. base_name and dir_name cut at the last
 * '/'.
 */
#include "common/paths.hpp"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "common/errors.hpp"

namespace kelvane {

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  size_t leading = 0;
  while (leading < path.size() && path[leading] == '/') ++leading;
  // POSIX leaves the meaning of exactly two leading slashes open, so they are kept.
  const std::string_view prefix = leading == 0 ? "" : (leading == 2 ? "//" : "/");
  std::vector<std::string_view> parts;
  size_t start = leading;
  // "<=" lets the last component, possibly empty after a trailing '/', be visited; the loop stops
  // once start passes the end.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // A rooted path cannot climb above the root, e.g. "/../a" gives "/a".
      if (!prefix.empty() && parts.empty()) {
        // ".." at the root stays at the root
      } else if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        // A relative path keeps any ".." it cannot fold, e.g. "a/../.." pops "a" and then keeps
        // "..", giving "..".
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out(prefix);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  // A path whose components all fold away, such as "a/..", leaves nothing, so "." is returned.
  return out.empty() ? "." : out;
}

std::string absolute_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return normalize_path(path);
  std::string cwd(256, '\0');
  // getcwd fails with ERANGE while the buffer is too small; the size doubles (256, 512, ...) until
  // it fits. Any other error throws.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) throw_os_error(errno, ".");
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  // For an empty path this joins to cwd plus '/', and normalize_path drops the trailing slash.
  return normalize_path(join_path(cwd, path));
}

std::string join_path(std::string_view head, std::string_view tail) {
  if (!tail.empty() && tail.front() == '/') return std::string(tail);
  std::string out(head);
  if (!out.empty() && out.back() != '/') out += '/';
  out += tail;
  return out;
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string dir_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view head = path.substr(0, slash + 1);
  // A head of slashes only, such as "//" from "//a.json", is returned whole; otherwise "runs//" is
  // trimmed to "runs".
  if (head.find_first_not_of('/') == std::string_view::npos) return std::string(head);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

}  // namespace kelvane
