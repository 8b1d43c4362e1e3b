// The public airfoil coordinate database: which host serves it, the two URLs of a profile
// and the headers of every request.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::airfoil {

// The host of the UIUC airfoil coordinate database.
inline constexpr std::string_view kDefaultAirfoilDbHost = "m-selig.ae.illinois.edu";

// The environment variable that names a mirror of the database.
inline constexpr const char* kAirfoilDbHostVariable = "KELVANE_AIRFOIL_DB_HOST";

// The database host for a setting: the default host when the setting is absent or empty,
// else the setting itself, which must be a host name (letters, digits and hyphens in
// dot-separated labels), an IPv4 address or a bracketed IPv6 address, each with an optional
// ":port" (1 to 65535). Throws RuntimeError naming the value for anything else, so that the
// setting can never change the scheme, the path or the credentials of a request.
std::string airfoil_db_host(std::optional<std::string_view> setting);

// airfoil_db_host() for the current value of KELVANE_AIRFOIL_DB_HOST.
std::string configured_airfoil_db_host();

// The URLs of `name` on `host`, HTTPS first, then HTTP:
// "<scheme>://<host>/ads/coord/<name>.dat", with the name exactly as given.
std::array<std::string, 2> airfoil_db_urls(std::string_view host, std::string_view name);

// The largest response body a profile download keeps: 4 MiB. The database's profiles are
// text files of a few hundred coordinate rows, under 20 KB; this leaves room for profiles
// two hundred times that size (some 140 000 rows), while a body that passes it (a wrong
// server, an endless stream) ends its request before memory or the disk pays for it.
inline constexpr size_t kMaxProfileBodyBytes = 4 * 1024 * 1024;

// The request headers, in the order in which they are sent.
inline constexpr std::array<const char*, 2> kAirfoilDbHeaders = {
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
    "Accept: text/plain,*/*",
};

}  // namespace kelvane::airfoil
