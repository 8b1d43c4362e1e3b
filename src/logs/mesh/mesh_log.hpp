// The figures of a checkMesh log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::logs::mesh {

// Figures that checkMesh printed; a figure is empty when its line never appears. Counts
// are kept as the digits printed, for the host's integer conversion, which has no upper
// bound.
struct MeshMetrics {
  std::optional<std::string> n_cells;
  std::optional<double> max_nonorthogonality;
  std::optional<double> avg_nonorthogonality;
  // "0" when the line is missing, or when it belongs to an earlier run than the last
  // non-orthogonality figures (checkMesh prints it only for a count above zero).
  std::string severe_nonorthogonal_faces = "0";
  std::optional<double> max_skewness;
  std::optional<double> max_aspect_ratio;
};

// Reads the figures from the full text of a checkMesh log. The last matching line of each
// figure wins; figures printed in exponent form are read whole. Throws ValueError when a
// captured number of such a last line does not convert ("1.2.3").
MeshMetrics parse_mesh_metrics(std::string_view text);

}  // namespace kelvane::logs::mesh
