// Fuzzes the flow-log scan: on any text, the line-start pass and the non-finite word search
// must give exactly what the regex patterns give, and fail only with ValueError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/text_file.hpp"
#include "logs/flow/simulation_log.hpp"
#include "logs/non_finite_scan.hpp"

namespace {

using kelvane::logs::flow::SimulationLog;

struct Outcome {
  std::optional<SimulationLog> log;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome run(SimulationLog (*parse)(std::string_view), std::string_view text) {
  try {
    return {parse(text), ""};
  } catch (const kelvane::ValueError& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanners take text as the file reader gives it: valid UTF-8 with LF line ends.
  std::string text(reinterpret_cast<const char*>(data), size);
  kelvane::normalize_text(text);
  const auto by_regex = kelvane::logs::non_finite_pattern().search(text);
  if (kelvane::logs::find_non_finite_word(text) !=
      (by_regex ? by_regex->start() : std::string_view::npos)) {
    __builtin_trap();
  }
  if (!(run(kelvane::logs::flow::parse_simulation_log, text) ==
        run(kelvane::logs::flow::parse_simulation_log_by_patterns, text))) {
    __builtin_trap();
  }
  return 0;
}
