// Command texts of the plotting script's gallery build and servers, and the words a
// server is known by. Every value that stands for one argument, file name or pattern is
// written as one shell-quoted word.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kelvane::viewers {

// Script modes, and the extra arguments of the gallery server, that the launchers pass.
inline constexpr std::string_view kGalleryServerMode = "html_view";
inline constexpr std::string_view kResultViewerMode = "trame_view";
inline constexpr std::string_view kGalleryServerArgs = "-case_dir .";

// True when `port` is a TCP port in decimal: ASCII digits without a leading zero, 1 to 65535.
// Anything else (ranges, lists, service names) could make the kill and the port freeing
// reach processes other than the one server meant.
bool is_port_text(std::string_view port);

// True when `mode` is one or more ASCII letters, digits, '_' or '-': a mode that adds no
// pattern syntax to the server pattern.
bool is_mode_text(std::string_view mode);

// The server pattern "script_plot_results.py -mode <mode> -port <port>", texts as given.
std::string server_pattern(std::string_view mode, std::string_view port);

// The server pattern as the kill and the probe hand it to pkill -f and pgrep -f, which read
// it as an extended regular expression: "<server pattern>( |$)", so that it matches only
// where the port ends (at a blank or at the end of the command line). Without the anchor the
// pattern of port 4723 also matches a server on port 47231.
std::string server_process_pattern(std::string_view mode, std::string_view port);

// "pkill -f -- <pattern> || true": ends every process whose command line matches.
std::string kill_command(std::string_view pattern);

// "exec pgrep -f -- <pattern> >/dev/null": succeeds while a process matches. The shell
// replaces itself with pgrep, so the shell's own command line, which holds the pattern,
// is never among the matches.
std::string probe_command(std::string_view pattern);

// "python script_plot_results.py -mode <mode> -port <port>[ <extra>] > <log> 2>&1", with
// `extra` (already shell text, stripped) and its blank left out when it is empty.
std::string server_command(std::string_view mode, std::string_view port, std::string_view extra,
                           std::string_view log);

// "python script_plot_results.py -mode html_gallery -case_dir . -html_filename <name>
// -image_files <image>... >> <log> 2>&1", the images in their order.
std::string gallery_command(std::string_view html_filename, std::span<const std::string> images,
                            std::string_view log);

// "-input_files" followed by each file as one word, separated by single blanks.
std::string input_files_arguments(std::span<const std::string> files);

}  // namespace kelvane::viewers
