/*
 * Tests the host setting check, its error message, the reading of the environment variable and the
 * URL layout. Refused values are checked only by the start of their message, while one test pins
 * the full message with its escaping.
 */
#include "airfoil/airfoil_db.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

using namespace std::string_literals;

TEST(AirfoilDbHost, AbsentOrEmptySettingMeansThePublicDatabase) {
  EXPECT_EQ(airfoil_db_host(std::nullopt), "m-selig.ae.illinois.edu");
  EXPECT_EQ(airfoil_db_host(""), "m-selig.ae.illinois.edu");
}

// Each accepted value must come back byte for byte, port included, for names, dotted IPv4
// addresses and bracketed IPv6 addresses with and without a port.
TEST(AirfoilDbHost, AcceptsHostNamesAndAddressesWithOptionalPort) {
  for (const char* host : {"localhost", "mirror.example.org", "a-b.c0", "xn--bcher-kva.example",
                           "127.0.0.1", "127.0.0.1:8443", "mirror:1", "mirror:65535", "[::1]",
                           "[::1]:8080", "[2001:db8::7]:443", "10.0.0.255"}) {
    EXPECT_EQ(airfoil_db_host(host), host);
  }
}

TEST(AirfoilDbHost, RefusesEverythingThatCouldChangeTheRequest) {
  // Each entry fails in its own way: blanks and URL syntax, empty, zero, too large or repeated
  // ports, unbracketed or malformed IPv6, misplaced hyphens and dots, impossible IPv4 numbers,
  // bytes outside the label characters, a 64-character label, and a line break that would add a
  // header line.
  const std::vector<std::string> refused = {" ",
                                            "mirror ",
                                            "a b",
                                            "host/path",
                                            "host?x",
                                            "host#x",
                                            "user@host",
                                            "user:pw@host",
                                            "http://host",
                                            "host:",
                                            "host:0",
                                            "host:65536",
                                            "host:123456",
                                            "host:80:80",
                                            "host:x",
                                            "::1",
                                            "[::1",
                                            "[::1]x",
                                            "[::1]:",
                                            "[fe80::1%eth0]",
                                            "[1.2.3.4]",
                                            "-host",
                                            "host-",
                                            "a..b",
                                            ".host",
                                            "host.",
                                            "999.1.1.1",
                                            "1.2.3",
                                            "01.2.3.4",
                                            "h\xc3\xa9te",
                                            std::string("host\0x", 6),
                                            "127.0.0.1\0/evil?x#"s,
                                            "10.0.0.1\0:80"s,
                                            "[::1\0/x]"s,
                                            "host\r\nX-Evil: 1",
                                            "ho_st",
                                            std::string(64, 'a') + ".org"};
  // Entries with an embedded NUL are built with the s suffix or an explicit length, since
  // converting a plain literal would stop at the NUL and test only the prefix.
  for (const std::string& value : refused) {
    try {
      airfoil_db_host(value);
      ADD_FAILURE() << "accepted: " << value;
    } catch (const RuntimeError& e) {
      // rfind at position 0 matches only at the start, so this checks the message prefix.
      EXPECT_EQ(std::string(e.what()).rfind("KELVANE_AIRFOIL_DB_HOST must be a host name", 0), 0u);
    }
  }
}

TEST(AirfoilDbHost, MessageShowsControlBytesEscaped) {
  try {
    // The line feed is byte 0x0a, which shown() writes as \x0a inside the quotes.
    airfoil_db_host("bad\nhost");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "KELVANE_AIRFOIL_DB_HOST must be a host name, an IPv4 address or a bracketed "
                 "IPv6 address, with an optional :port; got 'bad\\x0ahost'");
  }
}

// setenv with overwrite 1 replaces the value at each step, and the final unsetenv leaves the
// variable absent for the tests that follow.
TEST(AirfoilDbHost, ConfiguredHostIsReadAtEachCall) {
  ::setenv(kAirfoilDbHostVariable, "mirror.test:8080", 1);
  EXPECT_EQ(configured_airfoil_db_host(), "mirror.test:8080");
  ::setenv(kAirfoilDbHostVariable, "", 1);
  // An empty value counts as absent.
  EXPECT_EQ(configured_airfoil_db_host(), "m-selig.ae.illinois.edu");
  ::setenv(kAirfoilDbHostVariable, "bad/host", 1);
  // An invalid value throws at the call that reads it, not when it is set.
  EXPECT_THROW(configured_airfoil_db_host(), RuntimeError);
  ::unsetenv(kAirfoilDbHostVariable);
  EXPECT_EQ(configured_airfoil_db_host(), "m-selig.ae.illinois.edu");
}

TEST(AirfoilDbUrls, HttpsThenHttpWithTheNameVerbatim) {
  // Names go in verbatim: spaces and non-ASCII bytes stay as they are, and an empty name leaves
  // only ".dat".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"e387", "m-selig.ae.illinois.edu/ads/coord/e387.dat"},
      {" naca 24x", "m-selig.ae.illinois.edu/ads/coord/ naca 24x.dat"},
      {"caf\xc3\xa9", "m-selig.ae.illinois.edu/ads/coord/caf\xc3\xa9.dat"},
      {"", "m-selig.ae.illinois.edu/ads/coord/.dat"},
  };
  for (const auto& [name, tail] : cases) {
    const auto urls = airfoil_db_urls(kDefaultAirfoilDbHost, name);
    EXPECT_EQ(urls[0], "https://" + tail);
    EXPECT_EQ(urls[1], "http://" + tail);
  }
  // A bracketed IPv6 host with a port passes into the URL unchanged.
  EXPECT_EQ(airfoil_db_urls("[::1]:81", "a")[1], "http://[::1]:81/ads/coord/a.dat");
}

}  // namespace
}  // namespace kelvane::airfoil
