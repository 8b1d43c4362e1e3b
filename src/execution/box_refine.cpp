/*
 * Builds the shell lines of a box refinement: both corners become "(x y z)" groups inside a sed
 * change command on system/topoSetDict, and every line appends both streams to the quoted log.
 */
#include "execution/box_refine.hpp"

#include "common/float_text.hpp"
#include "common/shell_quote.hpp"

namespace kelvane::execution {
namespace {

std::string corner_text(const std::array<double, 3>& corner) {
  return format_g16(corner[0]) + " " + format_g16(corner[1]) + " " + format_g16(corner[2]);
}

}  // namespace

std::vector<std::string> box_refine_commands(const RefineBox& box, bool is_2d,
                                             std::string_view log_file) {
  const std::string log = " >> " + shell_quote(log_file) + " 2>&1";
  std::vector<std::string> commands{
      "sed -i '/^\\s*box\\s\\+/c\\        box     (" + corner_text(box[0]) + ") (" +
          corner_text(box[1]) + ");' system/topoSetDict" + log,
      "topoSet" + log,
      "refineMesh -overwrite" + log,
  };
  if (is_2d) commands.push_back("extrudeMesh -overwrite" + log);
  return commands;
}

}  // namespace kelvane::execution
