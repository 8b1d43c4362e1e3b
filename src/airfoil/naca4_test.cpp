/*
 * Tests of NACA four-digit handling: reading a designation from a loosely written name, the order
 * in which naca4_dat reports bad input, how many stations naca4_contour lays out for a requested
 * point count, the shape of symmetric and cambered sections, and the text of the generated
 * coordinate file. Contours are indexed with the leading edge at the middle index, the upper
 * surface before it and the lower surface after it.
 */
#include "airfoil/naca4.hpp"

#include <gtest/gtest.h>

#include "common/test_support.hpp"

#include <cmath>
#include <sstream>
#include <string>

#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {


// Case, surrounding blanks and one separator between "naca" and the digits are all tolerated,
// including the escaped byte sequences below; every accepted name reduces to its four digits.
TEST(Naca4Designation, MatchesStrippedLowerCasedNames) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"NACA 2412", "2412"}, {"  naca2412 \n", "2412"}, {"Naca\t2412", "2412"},
      {"naca\xe2\x80\x83" "0012", "0012"}, {"\xc2\xa0naca0012\xe3\x80\x80", "0012"}};
  for (const auto& [name, digits] : accepted) {
    EXPECT_EQ(naca4_digits(name), digits) << name;
    EXPECT_TRUE(is_naca4_name(name)) << name;
  }
  // Each literal with an escape is split in two, because a hex escape would otherwise swallow the
  // digits after it; every rejected name is quoted unchanged in the message.
  for (std::string name : {"naca 24 12", "naca24120", "naca241", "2412", "naca-2412",
                           "naca2412x", "nac a2412", "naca\xd9\xa1" "234", ""}) {
    EXPECT_EQ(value_error([&] { naca4_digits(name); }),
              "Expected a NACA four-digit profile, got `" + name + "`.");
    EXPECT_FALSE(is_naca4_name(name)) << name;
  }
}

// Each case is invalid in more than one way, so the message shows which check runs first: the
// name, then target_points (below 4), then the camber location ("2012" has camber with location
// 0); the message keeps the name's leading space.
TEST(Naca4Dat, ChecksInOrder) {
  EXPECT_EQ(value_error([] { naca4_dat("Bad Name", 3); }),
            "Expected a NACA four-digit profile, got `Bad Name`.");
  EXPECT_EQ(value_error([] { naca4_dat("naca2012", 3); }), "target_points must be at least 4.");
  EXPECT_EQ(value_error([] { naca4_dat(" NACA 2012", 200); }),
            "Invalid NACA four-digit camber location in ` NACA 2012`.");
}

// The expected counts fit stations = max(101, target / 2 + 1) in integer division, e.g. 300 gives
// 151 stations and 2 * 151 - 1 = 301 points, as the two surfaces share the leading edge.
TEST(Naca4Contour, StationCountFollowsTargetPoints) {
  const std::vector<std::pair<long long, size_t>> cases = {
      {4, 101}, {200, 101}, {201, 101}, {202, 102}, {300, 151}};
  for (auto [target, stations] : cases) {
    EXPECT_EQ(naca4_contour("2412", "naca2412", target).size(), 2 * stations - 1) << target;
  }
}

// "0412" has no camber despite its location digit, so it must come out as symmetric as "0012"; the
// thickest half-thickness is half of 12 percent, within the spacing of the stations.
TEST(Naca4Contour, SymmetricSectionWithSharpTrailingEdge) {
  for (const char* digits : {"0012", "0412"}) {
    const numerics::Contour c = naca4_contour(digits, "x", 200);
    ASSERT_EQ(c.size(), 201u);
    EXPECT_EQ(c[100].x, 0.0);
    EXPECT_EQ(c[100].y, 0.0);
    EXPECT_NEAR(c.front().y, c.back().y, 1e-12);
    double thickest = 0.0;
    for (size_t i = 0; i <= 100; ++i) {
      EXPECT_EQ(c[i].y, -c[200 - i].y);
      thickest = std::max(thickest, c[i].y);
    }
    EXPECT_NEAR(thickest, 0.06, 2e-4);
  }
}

// For 2412 the maximum camber is at x = 0.4, so the station nearest it is used and its upper and
// lower points are averaged.
TEST(Naca4Contour, CamberLineOf2412) {
  const numerics::Contour c = naca4_contour("2412", "x", 200);
  // At x = 0.4 (upper and lower symmetric about the camber line, mean y = y_c = m = 0.02).
  double best = 1.0, mean = 0.0;
  for (size_t i = 0; i <= 100; ++i) {
    const double x = c[100 - i].x;  // station i on the upper surface
    if (std::fabs(x - 0.4) < best) {
      best = std::fabs(x - 0.4);
      mean = 0.5 * (c[100 - i].y + c[100 + i].y);
    }
  }
  EXPECT_NEAR(mean, 0.02, 2e-4);
}

TEST(Naca4Dat, StandardFormText) {
  const Naca4Dat dat = naca4_dat("NACA 2412", 200);
  EXPECT_EQ(dat.canonical_name, "naca2412");
  std::istringstream lines(dat.text);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 201u);
  EXPECT_EQ(dat.text.back(), '\n');
  EXPECT_EQ(all[0], "naca2412");
  EXPECT_EQ(all[1], "1.0000000000 0.0000000000");
  EXPECT_EQ(all[200], "1.0000000000 0.0000000000");
  EXPECT_EQ(all[101].substr(0, 12), "0.0000000000");
}

}  // namespace
}  // namespace kelvane::airfoil
