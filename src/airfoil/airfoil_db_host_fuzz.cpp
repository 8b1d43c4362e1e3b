// Fuzzes the check of the airfoil database host setting: any bytes are accepted unchanged or
// refused with RuntimeError, and an accepted setting holds only what a host, an address and
// a port are made of (letters, digits, '-', '.', ':' and the brackets of an IPv6 address),
// with at most one port of 1 to 65535 after the host, so that the URL built from it keeps
// the database's scheme, path and no credentials.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "airfoil/airfoil_db.hpp"
#include "common/errors.hpp"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

bool is_host_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '.' || c == ':' || c == '[' || c == ']';
}

// The port after the host: after "]" for a bracketed address, else after the only colon.
std::string_view port_of(std::string_view host) {
  if (host.front() == '[') {
    const size_t close = host.find(']');
    check(close != std::string_view::npos && host.find('[', 1) == std::string_view::npos &&
          host.find(']', close + 1) == std::string_view::npos);
    const std::string_view rest = host.substr(close + 1);
    check(rest.empty() || rest.front() == ':');
    return rest.empty() ? rest : rest.substr(1);
  }
  check(host.find_first_of("[]") == std::string_view::npos);
  const size_t colon = host.find(':');
  if (colon == std::string_view::npos) return {};
  check(host.find(':', colon + 1) == std::string_view::npos);
  return host.substr(colon + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view setting(reinterpret_cast<const char*>(data), size);
  std::string host;
  try {
    host = kelvane::airfoil::airfoil_db_host(setting);
  } catch (const kelvane::RuntimeError& e) {
    check(std::string_view(e.what()).starts_with("KELVANE_AIRFOIL_DB_HOST must be a host name"));
    return 0;
  }
  if (setting.empty()) {
    check(host == kelvane::airfoil::kDefaultAirfoilDbHost);
    return 0;
  }
  check(host == setting);
  for (const char c : host) check(is_host_character(c));
  const std::string_view port = port_of(host);
  if (!port.empty() || host.back() == ':') {
    check(!port.empty() && port.size() <= 5 &&
          port.find_first_not_of("0123456789") == std::string_view::npos);
    const int value = std::stoi(std::string(port));
    check(value >= 1 && value <= 65535);
  }
  return 0;
}
