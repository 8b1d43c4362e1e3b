/*
 * Pins the exact texts of the server command builders, both for the default modes and ports and
 * for file names holding blanks, quotes, semicolons and shell syntax. Also checks which port and
 * mode texts are accepted.
 */
#include "viewers/server_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::viewers {
namespace {

// One built text and the text it must equal, run through one parameterised test.
struct TextCase {
  std::string actual;
  std::string expected;
};

// Googletest prints a parameter through this, so a failing case shows its expected text.
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.expected << '"'; }

class ServerCommandTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ServerCommandTest, ReadsExactly) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// Covers a plain name, a blank, an apostrophe, command substitution, a semicolon and the empty
// name, which must still appear as the word ''.
const std::vector<std::string> kImages = {"a.png",          "my plot.png", "it's.png",
                                          "$(touch x).png", "a;b.png",     ""};

// The expected texts show shell_quote leaving plain words bare and wrapping others in single
// quotes, with an apostrophe written as '"'"'.
INSTANTIATE_TEST_SUITE_P(
    DefaultsAndAwkwardValues, ServerCommandTest,
    ::testing::Values(
        TextCase{server_pattern("html_view", "8001"),
                 "script_plot_results.py -mode html_view -port 8001"},
        TextCase{server_process_pattern("html_view", "8001"),
                 "script_plot_results.py -mode html_view -port 8001( |$)"},
        TextCase{kill_command(server_process_pattern("html_view", "8001")),
                 "pkill -f -- 'script_plot_results.py -mode html_view -port 8001( |$)' || true"},
        TextCase{probe_command(server_process_pattern("trame_view", "8002")),
                 "exec pgrep -f -- 'script_plot_results.py -mode trame_view -port 8002( |$)' "
                 ">/dev/null"},
        TextCase{server_command("html_view", "8001", "-case_dir .", "log_html.txt"),
                 "python script_plot_results.py -mode html_view -port 8001 -case_dir . > "
                 "log_html.txt 2>&1"},
        TextCase{server_command("trame_view", "8002", "", "log_trame.txt"),
                 "python script_plot_results.py -mode trame_view -port 8002 > log_trame.txt 2>&1"},
        TextCase{server_command("trame_view", "8002", "-input_files 'a b.vtk'", "my log.txt"),
                 "python script_plot_results.py -mode trame_view -port 8002 -input_files "
                 "'a b.vtk' > 'my log.txt' 2>&1"},
        TextCase{server_command("m", "1", "", ""),
                 "python script_plot_results.py -mode m -port 1 > '' 2>&1"},
        TextCase{gallery_command("gallery.html", kImages, "log_plot.txt"),
                 "python script_plot_results.py -mode html_gallery -case_dir . -html_filename "
                 "gallery.html -image_files a.png 'my plot.png' 'it'\"'\"'s.png' "
                 "'$(touch x).png' 'a;b.png' '' >> log_plot.txt 2>&1"},
        TextCase{
            gallery_command("my \"page\".html", std::vector<std::string>{"p.png"}, "log; rm -rf x"),
            "python script_plot_results.py -mode html_gallery -case_dir . -html_filename "
            "'my \"page\".html' -image_files p.png >> 'log; rm -rf x' 2>&1"},
        TextCase{input_files_arguments(std::vector<std::string>{"a.vtk", "a.vtk", "b c.vtp"}),
                 "-input_files a.vtk a.vtk 'b c.vtp'"}));

TEST(ServerValues, PortIsADecimalTcpPort) {
  for (const char* good : {"1", "80", "8001", "8002", "65535"}) {
    EXPECT_TRUE(is_port_text(good)) << good;
  }
  // Rejected: empty text, zero, values above 65535, leading zeros, ranges, lists, names, white
  // space around the digits, a sign and non-ASCII digits.
  for (const char* bad : {"", "0", "65536", "99999", "008002", "08002", "1-65535", "8001,8002",
                          "http", "True", " 8002", "8002\n", "-1", "８００２"}) {
    EXPECT_FALSE(is_port_text(bad)) << bad;
  }
}

TEST(ServerValues, ModeIsOneWordOfSafeCharacters) {
  for (const char* good : {"html_view", "trame_view", "my-mode2", "X"}) {
    EXPECT_TRUE(is_mode_text(good)) << good;
  }
  // Rejected: empty text, blanks, pattern and shell characters, a trailing newline and a non-ASCII
  // letter.
  for (const char* bad : {"", "html view", "a|b", ".*", "x\n", "mode;", "é", "a$"}) {
    EXPECT_FALSE(is_mode_text(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelvane::viewers
