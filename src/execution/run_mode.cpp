/*
 * Reads run-mode settings from the environment and maps lower-cased mode requests to their
 * canonical spellings through the kModes table.
 */
#include "execution/run_mode.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "common/text_strip.hpp"

namespace kelvane::execution {
namespace {

// Keys are matched exactly, so a request must already be lower-cased and trimmed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModes{{
    {"docker", "Docker"},
    {"native", "Native"},
    {"hpc", "HPC"},
    {"direct", "Direct"},
}};

}  // namespace

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  // Only an empty value counts as unset; white space is kept.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string global_run_mode() {
  const std::string configured = environment_value("KELVANE_RUN_MODE").value_or("Docker");
  const std::string_view trimmed = strip(configured);
  // Trimming follows the fallback: "  hpc \t" gives "hpc" with its case unchanged, and "   " gives
  // Docker.
  return trimmed.empty() ? std::string("Docker") : std::string(trimmed);
}

std::optional<std::string_view> canonical_run_mode(std::string_view lowered) {
  for (const auto& [request, canonical] : kModes) {
    if (lowered == request) return canonical;
  }
  return std::nullopt;
}

bool is_local_run_mode(std::string_view canonical) {
  return canonical == "Direct" || canonical == "Docker" || canonical == "Native";
}

}  // namespace kelvane::execution
