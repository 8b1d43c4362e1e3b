#include "common/text_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "common/test_support.hpp"

namespace kelvane {
namespace {

std::string normalized(std::string text) {
  normalize_text(text);
  return text;
}

TEST(NormalizeText, DropsUndecodableBytesAndFoldsLineEnds) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text\nwith lines\n", "plain text\nwith lines\n"},
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"\r\r\n", "\n\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff byte", "bad byte"},
      {"cut \xe2\x82", "cut "},
      {"cut \xe2\x82X", "cut X"},
      {"\xf0\x90\x80X", "X"},
      {"surrogate \xed\xa0\x80!", "surrogate !"},
      {"overlong \xc0\xaf!", "overlong !"},
      {"4byte \xf0\x9f\x98\x80", "4byte \xf0\x9f\x98\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond "},
      {"cr\r\xff\nlf", "cr\nlf"},
      // Long runs exercise the word-at-a-time path around the special bytes.
      {std::string(20, 'x') + "\r\n" + std::string(20, 'y') + "\xff" + std::string(9, 'z'),
       std::string(20, 'x') + "\n" + std::string(20, 'y') + std::string(9, 'z')},
      {std::string(7, 'a') + "\r" + "\n" + std::string(16, 'b'),
       std::string(7, 'a') + "\n" + std::string(16, 'b')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << c.in;
}

using TextFileTest = TempDirTest;

// Long texts are normalised in pieces of 16 MiB: a line end, a character or an undecodable
// byte that stands across the end of a piece is read as anywhere else.
TEST(NormalizeText, ReadsAcrossTheEndsOfItsPieces) {
  constexpr size_t kPiece = size_t{16} << 20;
  const struct {
    std::string at_end;
    std::string becomes;
  } cases[] = {{"\r\n", "\n"},
               {"\r\xff\n", "\n"},
               {"\xc3\xa9", "\xc3\xa9"},
               {"\xe2\x82\xac", "\xe2\x82\xac"},
               {"\xe2\x82", ""}};
  for (const auto& c : cases) {
    for (size_t before : {size_t{1}, size_t{3}, size_t{9}}) {
      // Clean up to the first piece's end; a CR early in the text makes the rest of the
      // pieces go through the byte-by-byte path too.
      const std::string head = "\r" + std::string(kPiece - before - 1, 'a');
      const std::string tail = std::string(kPiece, 'b') + c.at_end + "z";
      const std::string text = head + c.at_end + tail;
      const std::string expected =
          "\n" + head.substr(1) + c.becomes + std::string(kPiece, 'b') + c.becomes + "z";
      EXPECT_TRUE(normalized(text) == expected) << c.at_end << " at " << before;  // 32 MiB
    }
  }
}

// A special byte at any place of a long clean text, around the 32-byte blocks that are
// skipped as they are.
TEST(NormalizeText, FindsASpecialByteAtAnyPlaceOfALongText) {
  for (size_t at = 0; at < 100; ++at) {
    const std::string head(at, 'a'), tail(100 - at, 'b');
    EXPECT_EQ(normalized(head + "\r\n" + tail), head + "\n" + tail) << at;
    EXPECT_EQ(normalized(head + "\xff" + tail), head + tail) << at;
    EXPECT_EQ(normalized(head + "\xc3\xa9" + tail), head + "\xc3\xa9" + tail) << at;
  }
}

TEST_F(TextFileTest, ReadsAndNormalisesAFile) {
  const auto path = (dir_ / "log.txt").string();
  std::ofstream(path, std::ios::binary) << "one\r\ntwo\xfe\rthree";
  EXPECT_EQ(read_text_file(path), "one\ntwo\nthree");
  EXPECT_TRUE(is_regular_file(path));
}

TEST_F(TextFileTest, ReportsMissingFilesAndDirectoriesWithErrno) {
  const auto missing = (dir_ / "missing.txt").string();
  try {
    read_text_file(missing);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), missing);
  }
  try {
    read_text_file(dir_.string());
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
  }
  EXPECT_FALSE(is_regular_file(missing));
  EXPECT_FALSE(is_regular_file(dir_.string()));
}

TEST(TextFile, ValidUtf8IsWhatStrictDecodingAccepts) {
  for (const char* ok : {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    EXPECT_TRUE(is_valid_utf8(ok)) << ok;
  }
  for (const char* bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "a\x80"
                          "b"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvane
