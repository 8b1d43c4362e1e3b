#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"

namespace kelvane {
namespace {

std::vector<std::string> all(const Regex& r, std::string_view s, size_t group = 0) {
  std::vector<std::string> out;
  r.for_each_match(s, [&](const RegexMatch& m) { out.emplace_back(m.group(group)); });
  return out;
}

TEST(Regex, FindsSuccessiveMatchesLikeFinditer) {
  Regex number(R"([-+]?\d+(?:\.\d+)?)");
  EXPECT_EQ(all(number, "a 1 b -2.5 c +3"), (std::vector<std::string>{"1", "-2.5", "+3"}));
  // Empty matches may follow a non-empty one directly, as in the host since 3.7.
  Regex maybe_x("x*");
  EXPECT_EQ(all(maybe_x, "axxb"), (std::vector<std::string>{"", "xx", "", ""}));
}

TEST(Regex, MultilineCaretMatchesAfterTheLastLineFeed) {
  Regex line_start("^", RegexFlag::kMultiline);
  // re.findall('^', 'a\nb\n', re.M) finds three empty matches.
  EXPECT_EQ(all(line_start, "a\nb\n").size(), 3u);
  Regex field(R"(^\s*(\w+)\s+initRes:\s*(\S+))", RegexFlag::kMultiline);
  EXPECT_EQ(all(field, "  p initRes: 1\n\nUx initRes: 2\n", 1),
            (std::vector<std::string>{"p", "Ux"}));
}

TEST(Regex, DollarMatchesBeforeAFinalLineFeed) {
  Regex end_digit(R"(\d$)");
  EXPECT_EQ(all(end_digit, "1\n2\n"), (std::vector<std::string>{"2"}));
}

TEST(Regex, UnsetGroupsAreReported) {
  Regex r("(a)|(b)");
  auto m = r.search("b");
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->has(1));
  EXPECT_TRUE(m->has(2));
  EXPECT_EQ(m->group(1), "");
  EXPECT_EQ(m->group(2), "b");
}

TEST(Regex, IgnoreCaseAndAsciiClasses) {
  Regex r(R"(\bnan\b)", RegexFlag::kIgnoreCase);
  EXPECT_EQ(all(r, "NaN nano -nan"), (std::vector<std::string>{"NaN", "nan"}));
  Regex digits(R"(\d+)");
  EXPECT_EQ(all(digits, "\xd9\xa3 12"), (std::vector<std::string>{"12"}));  // Arabic-Indic 3
}

TEST(Regex, WhitespaceHoldsTheAsciiSeparatorsAsInTheHost) {
  // The host's \s also matches 0x1C to 0x1F, U+0085 and U+00A0; \S and negated classes agree.
  EXPECT_EQ(all(Regex(R"(\s+)"), "a\x1c\x1d\x1e\x1f b\x1b"),
            (std::vector<std::string>{"\x1c\x1d\x1e\x1f "}));
  EXPECT_EQ(all(Regex(R"(\S+)"),
                "a\x1f"
                "b\x1b"),
            (std::vector<std::string>{"a", "b\x1b"}));
  EXPECT_EQ(all(Regex(R"([^\s]+)"),
                "a\x1c"
                "b"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(all(Regex(R"(\s)"), "\xc2\x85 \xc2\xa0 \xe2\x80\xa8").size(), 4u);  // not U+2028
  EXPECT_EQ(all(Regex(R"(\w+)", RegexFlag::kIgnoreCase), "Ab\xc3\xa9"),
            (std::vector<std::string>{"Ab"}));
}

TEST(Regex, MatchIsAnchoredWhereItStarts) {
  const Regex r(R"(b+(\d))");
  EXPECT_FALSE(r.match("abb1", 0));
  const std::optional<RegexMatch> m = r.match("abb1", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);
  EXPECT_EQ(m->group(1), "1");
  EXPECT_FALSE(r.match("abb1", 5));
}

// An anchored attempt reads the white space above 0x7F as a search does (a repeated \s
// before a digit once lost U+0085 and U+00A0 there), also after an empty match.
TEST(Regex, AnchoredMatchReadsWhiteSpaceAsSearchDoes) {
  const Regex r(R"(Solver\s+\d+)");
  for (const std::string space : {" ", "\x1c", "\xc2\x85", "\xc2\xa0"}) {
    const std::string text = "Solver" + space + "12";
    ASSERT_TRUE(r.search(text)) << text;
    const std::optional<RegexMatch> m = r.match(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->end(), text.size());
  }
  EXPECT_EQ(all(Regex(R"(|\s+\d)"),
                "\xc2\xa0"
                "1"),
            (std::vector<std::string>{"",
                                      "\xc2\xa0"
                                      "1",
                                      ""}));
}

// A match may take far more steps than PCRE2 allows by default, as in the host's engine.
TEST(Regex, LongLazyAndBacktrackingMatchesHaveNoStepLimit) {
  const std::string filler(30'000'000, ' ');
  const std::optional<RegexMatch> lazy =
      Regex(R"(a.*?(b))", RegexFlag::kDotAll).search("a" + filler + "b");
  ASSERT_TRUE(lazy);
  EXPECT_EQ(lazy->start(1), filler.size() + 1);
  const std::optional<RegexMatch> back = Regex(R"(a\s*\n(b))").search("a\n" + filler + "b");
  EXPECT_FALSE(back);
}

// pattern_space_length agrees with the patterns' \s on every character it may meet.
TEST(Regex, PatternSpaceLengthAgreesWithTheEngine) {
  const Regex space(R"(\s)");
  for (const std::string text :
       {" ", "\t", "\n", "\v", "\f", "\r", "\x1c", "\x1f", "\x1b", "\x20", "a", "\xc2\x85",
        "\xc2\xa0", "\xc2\xa9", "\xe2\x80\xa8", "\xe3\x80\x80", "\xc5\x85"}) {
    const std::optional<RegexMatch> m = space.match(text);
    EXPECT_EQ(pattern_space_length(text, 0), m ? m->end() : 0) << text;
  }
}

// A search walks a long subject in windows of start places; a match is the same wherever it
// stands against their ends, and windows end on character starts.
TEST(Regex, MatchesAreFoundAcrossTheWindowsOfALongSearch) {
  constexpr size_t kWindow = size_t{1} << 20;
  const Regex pattern(R"(^ab+c\s*(\d+))", RegexFlag::kMultiline);
  for (size_t at : {kWindow - 6, kWindow - 4, kWindow + 3, kWindow + 4, 2 * kWindow + 5}) {
    std::string text(3 * kWindow, 'x');
    // Two-byte characters that stand on and just after the ends of the first two windows.
    text.replace(kWindow, 2, "\xc3\xa9");
    text.replace(2 * kWindow + 1, 2, "\xc3\xa9");
    text.replace(at - 1, 10, "\nabbbc 42\n");
    const std::optional<RegexMatch> m = pattern.search(text);
    ASSERT_TRUE(m) << at;
    EXPECT_EQ(m->start(), at);
    EXPECT_EQ(m->group(1), "42");
    EXPECT_EQ(pattern.find_all(text).size(), 1u);
    EXPECT_FALSE(pattern.search(text, at + 1));
    EXPECT_EQ(Regex(R"(\xe9x)").search(text)->start(), text.find("\xc3\xa9x"));
  }
}

TEST(Regex, BadPatternThrows) { EXPECT_THROW(Regex("(unclosed"), RuntimeError); }

}  // namespace
}  // namespace kelvane
