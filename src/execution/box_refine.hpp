// The command lines of a local refinement of an OpenFOAM mesh inside an axis-aligned box.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::execution {

// The message for a box that is not two corners of three coordinates.
inline constexpr std::string_view kBadRefineBox =
    "local_refine_box must be None or [[x0, y0, z0], [x1, y1, z1]].";

// Two corners of the box, each (x, y, z), in the order given.
using RefineBox = std::array<std::array<double, 3>, 2>;

// The refinement commands, each appending its standard output and error to `log_file`
// (given as a shell word, quoted when needed): the sed edit that writes the box into
// system/topoSetDict, topoSet, refineMesh -overwrite and, when `is_2d`, extrudeMesh
// -overwrite. Coordinates are written with 16 significant digits.
std::vector<std::string> box_refine_commands(const RefineBox& box, bool is_2d,
                                             std::string_view log_file);

}  // namespace kelvane::execution
