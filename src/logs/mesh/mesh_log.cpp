#include "logs/mesh/mesh_log.hpp"

#include <string>

#include "common/no_destructor.hpp"
#include "common/regex.hpp"
#include "logs/captured_number.hpp"

namespace kelvane::logs::mesh {
namespace {

// A figure as checkMesh prints it: digits and points, with an exponent when the value is
// very small or very large ("1.66533e-14", "2.5e+06"), as one group.
const NoDestructor<std::string> kFigure(R"(([\d.]+(?:[eE][+\-]?\d+)?))");

const Regex& cells_pattern() {
  static const NoDestructor<Regex> pattern(R"(^\s+cells:\s+(\d+))", RegexFlag::kMultiline);
  return *pattern;
}

const Regex& nonorthogonality_pattern() {
  static const NoDestructor<Regex> pattern(R"(Mesh non-orthogonality Max:\s+)" + *kFigure +
                                           R"(\s+average:\s+)" + *kFigure);
  return *pattern;
}

const Regex& severe_faces_pattern() {
  static const NoDestructor<Regex> pattern(R"(Number of severely non-orthogonal.*?:\s*(\d+))");
  return *pattern;
}

const Regex& skewness_pattern() {
  static const NoDestructor<Regex> pattern(R"(Max skewness\s*=\s*)" + *kFigure);
  return *pattern;
}

const Regex& aspect_ratio_pattern() {
  static const NoDestructor<Regex> pattern(R"(Max aspect ratio\s*[:=]\s*)" + *kFigure);
  return *pattern;
}

// The last of the successive matches of `pattern` in `text`.
std::optional<RegexMatch> last_match(const Regex& pattern, std::string_view text) {
  std::optional<RegexMatch> last;
  Regex::Scanner scanner(pattern, text);
  while (const RegexMatch* m = scanner.next()) last = *m;
  return last;
}

std::optional<double> float_of(const std::optional<RegexMatch>& m, size_t group) {
  if (!m) return std::nullopt;
  return captured_float(m->group(group));
}

}  // namespace

MeshMetrics parse_mesh_metrics(std::string_view text) {
  const auto cells = last_match(cells_pattern(), text);
  const auto nonorthogonality = last_match(nonorthogonality_pattern(), text);
  const auto severe = last_match(severe_faces_pattern(), text);
  const auto skewness = last_match(skewness_pattern(), text);
  const auto aspect_ratio = last_match(aspect_ratio_pattern(), text);

  MeshMetrics metrics;
  if (cells) metrics.n_cells = std::string(cells->group(1));
  metrics.max_nonorthogonality = float_of(nonorthogonality, 1);
  metrics.avg_nonorthogonality = float_of(nonorthogonality, 2);
  // A severe-faces line before the last non-orthogonality line belongs to an earlier run.
  if (severe && !(nonorthogonality && severe->start() < nonorthogonality->start())) {
    metrics.severe_nonorthogonal_faces = std::string(severe->group(1));
  }
  metrics.max_skewness = float_of(skewness, 1);
  metrics.max_aspect_ratio = float_of(aspect_ratio, 1);
  return metrics;
}

}  // namespace kelvane::logs::mesh
