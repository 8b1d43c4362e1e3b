/*
 * Tests the DAT reader and writer: the HTML content check, the number grammar, numeric names, both
 * layouts, chord scaling, each parse error with its text, fixed-point writing and the notes. A
 * last test feeds random content built from pieces of the format. plain_rows builds plain-layout
 * bodies from an ellipse, and error_of returns the text of an expected error type.
 */
#include "airfoil/dat_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

// A plain-layout file body: `count` rows of an elliptic section in per-unit chord, scaled.
std::string plain_rows(size_t count, double scale = 1.0) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // Dividing by count - 1 puts the last row at 2π, so the first and last rows both sit at x =
    // scale; count must be at least 2. std::to_string writes six decimals.
    const double theta = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(count - 1);
    text += std::to_string(scale * 0.5 * (1.0 + std::cos(theta))) + " " +
            std::to_string(scale * 0.06 * std::sin(theta)) + "\n";
  }
  return text;
}

template <typename Error>
std::string error_of(std::string_view content) {
  try {
    parse_airfoil_dat_content(content);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(DatContentCheck, RefusesEmptyContentAndWebPages) {
  // With 296 spaces, "<htm" fills bytes 296 to 299 and the "l" falls on byte 300, so "<html" is
  // not wholly inside the searched bytes; with 295 spaces it is.
  const std::string padding(296, ' ');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"<!DOCTYPE html>\n<p>x</p>", false},
      {"  <HtMl lang=en>", false},
      {"NACA 0012\n1 0\n", true},
      {"no numbers at all", true},
      {std::string(300, 'x') + "<html>", true},  // after byte 300
      {padding + "<html>", true},                // only partly within the first 300 bytes
      {padding + "x<html>", true},
      {std::string(295, ' ') + "<html>", false},  // wholly within
  };
  for (const auto& [content, valid] : cases) {
    EXPECT_EQ(is_valid_airfoil_dat_content(content), valid) << content.substr(0, 20);
  }
}

TEST(NumberToken, AcceptsExactlyTheHostsFloatGrammar) {
  // Underscores are allowed only singly between digits. Anything before or after the number, an
  // embedded NUL included, makes the token invalid.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},      {"-1.5", true},   {"+.5", true},     {"5.", true},
      {"1e-3", true},   {"1E+03", true},  {"1_000.0_1", true}, {"1e1_0", true},
      {"nan", true},    {"-InFiNiTy", true}, {"inf", true},  {"", false},
      {".", false},     {"1__0", false},  {"_1", false},     {"1_", false},
      {"0x10", false},  {"1d3", false},   {"1e", false},     {" 1", false},
      {"1 ", false},    {"+-1", false},   {"1.5x", false},   {"nan1", false},
      {"infinit", false}, {std::string("1\0", 2), false},
  };
  for (const auto& [token, number] : cases) EXPECT_EQ(is_number_token(token), number) << token;
}

TEST(NumericName, AllTokensNumbers) {
  // Commas count as blanks, so "1,0" is two numbers, while ",,," has no token at all.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.5 0.0", true}, {"1,0", true},  {"inf", true},       {"12", true},
      {"NACA 2412", false}, {",,,", false}, {"", false},      {"1 x", false},
  };
  for (const auto& [name, numeric] : cases) EXPECT_EQ(is_numeric_name(name), numeric) << name;
}

TEST(DatParse, PlainLayoutLinesTokensAndHeader) {
  // The breaks are CR LF, CR, FF, NEL and LF, the CR LF after the name counting once. The rows
  // read are (1, 0), (0, 5), (0, 0) and (0.5, -0.05); "x y heading", "word" and the empty line are
  // skipped.
  const std::string content =
      "  My foil \t\r\n"
      "x y heading\r"
      "1.0 0.0 extra\x0c"
      "0,5 0,1\x85"
      "\n"
      "0.0 0.0\n"
      "word\n"
      "0.5 -0.05\n";
  const AirfoilDat dat = parse_airfoil_dat_content(content);
  EXPECT_EQ(dat.header, "My foil");
  ASSERT_EQ(dat.points.size(), 4u);
  EXPECT_EQ(dat.points[0].x, 1.0);
  EXPECT_EQ(dat.points[1].x, 0.0);  // decimal commas are separators: the point (0, 5)
  EXPECT_EQ(dat.points[1].y, 5.0);
  EXPECT_EQ(dat.points[3].y, -0.05);
  // A name line holding only a space trims to empty and becomes "AIRFOIL".
  EXPECT_EQ(parse_airfoil_dat_content(" \n" + plain_rows(5)).header, "AIRFOIL");
}

TEST(DatParse, CountedLayoutJoinsBothBlocksAtTheLeadingEdge) {
  // "61. 61." is whole within the tolerance. The rows number 1 + 61 + 61 + 1 for the trailing "5
  // 5", which is 124, at least the 123 required.
  std::string content = "counted\n61. 61.\n\n";
  for (int block = 0; block < 2; ++block) {
    for (int i = 0; i < 61; ++i) {
      const double x = i / 60.0;
      content += std::to_string(x) + " " + std::to_string(block == 0 ? 0.1 * x : -0.1 * x) + "\n";
    }
    content += "\n";
  }
  content += "5 5\n";  // ignored after the lower block
  const AirfoilDat dat = parse_airfoil_dat_content(content);
  ASSERT_EQ(dat.points.size(), 121u);
  // Point 0 is the last upper row (x = 1, y = 0.1), point 60 the first upper row at the leading
  // edge, and point 120 the last lower row. The first lower row, also at x = 0, is dropped.
  EXPECT_EQ(dat.points[0].x, 1.0);
  EXPECT_GT(dat.points[0].y, 0.0);
  EXPECT_EQ(dat.points[60].x, 0.0);
  EXPECT_EQ(dat.points[120].x, 1.0);
  EXPECT_LT(dat.points[120].y, 0.0);
}

TEST(DatParse, CountRowThatDoesNotFitIsAPoint) {
  // 2.5 rounds to 2 but differs from it by 0.5, so the row is a point; the extent of 2.5 exceeds
  // 1.5 and scales it to (1, 1.2).
  const AirfoilDat fractional = parse_airfoil_dat_content("f\n2.5 3\n" + plain_rows(6));
  ASSERT_EQ(fractional.points.size(), 7u);  // 2.5 / 2.5 = 1 after scaling
  EXPECT_EQ(fractional.points[0].x, 1.0);
  EXPECT_EQ(fractional.points[0].y, 3.0 / 2.5);

  // "61 61" would need 123 rows but only 31 exist, so it is a point, and the extent of 61 scales
  // it to (1, 1).
  const AirfoilDat short_blocks = parse_airfoil_dat_content("s\n61 61\n" + plain_rows(30));
  ASSERT_EQ(short_blocks.points.size(), 31u);
  EXPECT_EQ(short_blocks.points[0].x, 1.0);
  EXPECT_EQ(short_blocks.points[0].y, 1.0);

  // Two whole numbers of at least 2 with enough rows after them: read as counts.
  EXPECT_EQ(parse_airfoil_dat_content("c\n2 3\n" + plain_rows(5)).points.size(), 4u);
}

TEST(DatParse, ScalesPerCentChordButNotSmallExtents) {
  // At 100 times chord, the extent of 100 brings x back to 1. Point 2, at θ = π/2, has y = 6 /
  // 100, and the tolerance covers the six written decimals.
  const AirfoilDat percent = parse_airfoil_dat_content("p\n" + plain_rows(9, 100.0));
  EXPECT_EQ(percent.points[0].x, 1.0);
  EXPECT_NEAR(percent.points[2].y, 0.06, 1e-6);
  // The first row has a lower count of 0, so it is a point; the extent of 150 maps x = 50 to 1/3.
  const AirfoilDat offset = parse_airfoil_dat_content("o\n150 0\n50 0.1\n100 0\n150 0\n");
  EXPECT_DOUBLE_EQ(offset.points[1].x, 1.0 / 3.0);
  // A NaN x makes the extent NaN: nothing is scaled and no range check fails.
  const AirfoilDat with_nan = parse_airfoil_dat_content("n\n100 0\nnan 1\n0 0\n100 -1\n");
  EXPECT_EQ(with_nan.points[0].x, 100.0);
}

TEST(DatParse, Failures) {
  EXPECT_EQ(error_of<ValueError>(""), "Downloaded airfoil content is empty.");
  // Three rows, one short of the minimum.
  EXPECT_EQ(error_of<ValueError>("n\n1 0\n0 0\n1 0\n"),
            "Downloaded airfoil file does not contain enough coordinate rows.");
  // Single-token lines are not rows, so none remain.
  EXPECT_EQ(error_of<ValueError>("n\n1\n0\n1\n0\n1\n"),
            "Downloaded airfoil file does not contain enough coordinate rows.");
  // All x are 0, giving a zero extent; the first row "0 0" is not a count row.
  EXPECT_EQ(error_of<ValueError>("n\n0 0\n0 1\n0 2\n0 3\n"),
            "Downloaded airfoil x-coordinates have zero extent.");
  // 1.2 stays below the 1.5 scaling limit, so it is kept and exceeds 1.1.
  EXPECT_EQ(error_of<ValueError>("n\n1.2 0\n0 0\n1 0\n0.5 0\n"),
            "Downloaded airfoil x-coordinates are outside the expected normalized range: "
            "[0.0000, 1.2000]");
  EXPECT_EQ(error_of<ValueError>("n\n1 0\n-0.2 0\n1 0\n0.5 0\n"),
            "Downloaded airfoil x-coordinates are outside the expected normalized range: "
            "[-0.2000, 1.0000]");
  // The first row is converted to counts before any layout is chosen, so a NaN there fails with
  // the conversion error rather than a range error.
  EXPECT_EQ(error_of<ValueError>("n\nnan 0\n0 0\n1 0\n0.5 0\n"),
            "cannot convert float NaN to integer");
  // x = 1 converts, and then the infinite y raises OverflowError.
  EXPECT_EQ(error_of<OverflowError>("n\n1 -inf\n0 0\n1 0\n0.5 0\n"),
            "cannot convert float infinity to integer");
}

TEST(DatWrite, FixedPointRowsAndLineFeeds) {
  // A negative value that rounds to zero keeps its sign, and NaN is written without one.
  EXPECT_EQ(format_fixed(-1e-12, 10), "-0.0000000000");
  EXPECT_EQ(format_fixed(0.12345678905, 10), "0.1234567891");
  EXPECT_EQ(format_fixed(1.5e-10, 10), "0.0000000001");
  EXPECT_EQ(format_fixed(1.0 / 3.0, 4), "0.3333");
  EXPECT_EQ(format_fixed(-NAN, 10), "nan");
  EXPECT_EQ(format_fixed(-INFINITY, 4), "-inf");
  // Name bytes pass through unchanged.
  EXPECT_EQ(format_standard_dat("n\xe9", {{1.0, 0.0}, {0.25, -0.5}}),
            "n\xe9\n1.0000000000 0.0000000000\n0.2500000000 -0.5000000000\n");
}

TEST(CheckedDat, ContentCheckParseAndNumericName) {
  const std::string rows = plain_rows(12);
  const CheckedAirfoilDat named = read_checked_airfoil_dat("name\n" + rows, "p.dat");
  EXPECT_EQ(named.dat.header, "name");
  EXPECT_EQ(named.dat.points.size(), 12u);
  EXPECT_FALSE(named.numeric_name);
  // "1, 0" splits into two number tokens, so the name counts as numeric.
  EXPECT_TRUE(read_checked_airfoil_dat("1, 0\n" + rows, "p.dat").numeric_name);
  try {
    // The content check fails before parsing, and the message carries the display path as given.
    read_checked_airfoil_dat("<html>", "dir/p.dat");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Airfoil file contains invalid content: dir/p.dat");
  }
}

TEST(CheckedDat, Notes) {
  EXPECT_EQ(unchanged_dat_note("12"), "already has 12 points");
  EXPECT_EQ(rewritten_dat_note(true, 12, "12"), "fixed numeric header");
  EXPECT_EQ(rewritten_dat_note(false, 12, "20"), "resampled from 12 to 20 points");
}

// Random text made of the format's own pieces: parsing and checking either succeed with
// consistent results or fail with the documented error types (run under the sanitizers).
TEST(DatParse, ArbitraryContentParsesOrFailsCleanly) {
  const std::vector<std::string> pieces = {"0", "1", "2", "61", "0.5", "-0.1", "1e3", "nan", "inf",
                                           "1_0", ",", " ", "\t", "\n", "\r", "\r\n", "\x85",
                                           "\xa0", "x", "<html>", "."};
  // A fixed seed keeps the trials reproducible; each trial joins up to 59 pieces.
  std::mt19937_64 random(3);
  for (int trial = 0; trial < 5000; ++trial) {
    std::string content;
    const size_t count = random() % 60;
    for (size_t i = 0; i < count; ++i) content += pieces[random() % pieces.size()];
    try {
      const AirfoilDat dat = parse_airfoil_dat_content(content);
      // A successful parse always has a name ("AIRFOIL" when blank) and at least three points, the
      // fewest the counted layout gives, from counts 2 and 2.
      EXPECT_FALSE(dat.header.empty());
      EXPECT_GE(dat.points.size(), 3u);
      const CheckedAirfoilDat checked = read_checked_airfoil_dat(content, "p");
      // Standardizes to 4 to 8 points. Only ValueError and OverflowError are caught, so any other
      // exception fails the test.
      numerics::standardize_airfoil_points(checked.dat.points,
                                           4 + static_cast<long long>(random() % 5));
    } catch (const ValueError&) {
    } catch (const OverflowError&) {
    }
  }
}

}  // namespace
}  // namespace kelvane::airfoil
