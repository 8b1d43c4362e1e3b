/*
 * Checks the database host setting and builds profile URLs from a host. airfoil_db_host maps an
 * absent or empty setting to the default host. Any other value must pass is_host_and_port, which
 * splits off an optional port and hands the rest to the name check or to inet_pton; failing that,
 * it throws a RuntimeError that quotes the value through shown(). configured_airfoil_db_host feeds
 * it the environment variable, and airfoil_db_urls joins a host with the fixed path under both
 * schemes.
 */
#include "airfoil/airfoil_db.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_label_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated labels of 1 to 63 letters, digits and hyphens, none starting or ending with
// a hyphen, 253 characters at most. A name whose last label is numeric is an IPv4 address
// or nothing.
bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view last_label;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label comes from a leading, trailing or doubled dot, so ".host", "host." and "a..b"
    // fail here.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_character)) {
      return false;
    }
    last_label = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !is_all_digits(last_label);
}

// inet_pton reads a C string: a NUL inside the text would end the address there and let
// everything after it through unjudged.
bool is_address(int family, std::string_view text) {
  unsigned char buffer[16];
  return text.find('\0') == std::string_view::npos &&
         ::inet_pton(family, std::string(text).c_str(), buffer) == 1;
}

bool is_port(std::string_view text) {
  // The length test runs before atoi, so atoi never reads more than five digits. An empty port
  // fails, and leading zeros pass: "00080" gives 80.
  if (!is_all_digits(text) || text.size() > 5) return false;
  const int port = std::atoi(std::string(text).c_str());
  return port >= 1 && port <= 65535;
}

bool is_host_and_port(std::string_view text) {
  std::string_view host = text;
  // Only the bracket form can hold an IPv6 address: unbracketed, "::1" splits at its first colon,
  // and ":1" is not a port.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = text.substr(close + 1);
    // After the first ']' there must be nothing or ':' with a valid port, so "[::1]x" and "[::1]:"
    // fail.
    if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return false;
    return is_address(AF_INET6, text.substr(1, close - 1));
  }
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    // A further colon lands in the port text and fails the digit test, as in "host:80:80".
    if (!is_port(text.substr(colon + 1))) return false;
    host = text.substr(0, colon);
  }
  return is_host_name(host) || is_address(AF_INET, host);
}

// The value for a message: printable ASCII as it stands, other bytes as \xNN.
std::string shown(std::string_view value) {
  std::string text = "'";
  for (const char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Backslash and quote are escaped too, so the quoted text is unambiguous: "bad\nhost" shows as
    // 'bad\x0ahost'.
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '\'') {
      text += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text + "'";
}

}  // namespace

std::string airfoil_db_host(std::optional<std::string_view> setting) {
  if (!setting || setting->empty()) return std::string(kDefaultAirfoilDbHost);
  if (!is_host_and_port(*setting)) {
    throw RuntimeError(std::string(kAirfoilDbHostVariable) +
                       " must be a host name, an IPv4 address or a bracketed IPv6 address, "
                       "with an optional :port; got " +
                       shown(*setting));
  }
  return std::string(*setting);
}

std::string configured_airfoil_db_host() {
  const char* value = std::getenv(kAirfoilDbHostVariable);
  // The variable is read anew at each call, so a change takes effect on the next call.
  return airfoil_db_host(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

std::array<std::string, 2> airfoil_db_urls(std::string_view host, std::string_view name) {
  // The name goes in without escaping; only the host has been checked.
  const std::string tail = std::string(host) + "/ads/coord/" + std::string(name) + ".dat";
  return {"https://" + tail, "http://" + tail};
}

}  // namespace kelvane::airfoil
