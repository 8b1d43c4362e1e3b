/*
 * Rewrites every RASModel entry line of a turbulenceProperties text so it names one model, and
 * builds that file's path under a case folder. replace_ras_model_lines splits the text into lines
 * and asks is_entry_line about each one.
 */
#include "openfoam/turbulence_model.hpp"

#include "common/paths.hpp"
#include "common/text_strip.hpp"

namespace kelvane::openfoam {
namespace {

constexpr std::string_view kKeyword = "RASModel";
constexpr std::string_view kEntryStart = "    RASModel             ";

bool is_entry_line(std::string_view line) {
  const std::string_view text = strip(line);
  if (!text.starts_with(kKeyword)) return false;
  const std::string_view rest = text.substr(kKeyword.size());
  // After the keyword there may be nothing, a semicolon or white space. "RASModelCoeffs" leaves
  // "Coeffs", which starts with none of these, so it is not an entry.
  return rest.empty() || rest.front() == ';' || leading_space_length(rest) > 0;
}

}  // namespace

std::string replace_ras_model_lines(std::string_view text, std::string_view model) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of("\r\n", at);
    const std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const bool has_end = end != std::string_view::npos;
    if (is_entry_line(line)) {
      out.append(kEntryStart).append(model).append(";\n");
    } else {
      out.append(line);
      if (has_end) out.push_back('\n');
    }
    if (!has_end) break;
    at = end + 1;
    // A CR followed by an LF ends one line, not two. For "a\r\nb\rc\n", the CR at index 1 moves at
    // past the LF to index 3. The lone CR after b leaves at on c. The result is "a\nb\nc\n".
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
  }
  return out;
}

std::string turbulence_properties_path(std::string_view case_dir) {
  return join_path(join_path(case_dir, "constant"), "turbulenceProperties");
}

}  // namespace kelvane::openfoam
