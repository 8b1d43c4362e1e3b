/*
 * Checks the exact command lines for 3D and 2D, and how corner numbers and an odd log name are
 * written.
 */
#include "execution/box_refine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvane::execution {
namespace {

TEST(BoxRefine, ThreeCommandsIn3DFourIn2D) {
  const RefineBox box{{{0, 0, 0}, {1, 2, 0.5}}};
  const std::vector<std::string> expected{
      "sed -i '/^\\s*box\\s\\+/c\\        box     (0 0 0) (1 2 0.5);' system/topoSetDict >> "
      "log_mesh.txt 2>&1",
      "topoSet >> log_mesh.txt 2>&1",
      "refineMesh -overwrite >> log_mesh.txt 2>&1",
  };
  EXPECT_EQ(box_refine_commands(box, false, "log_mesh.txt"), expected);
  std::vector<std::string> with_extrusion = expected;
  with_extrusion.push_back("extrudeMesh -overwrite >> log_mesh.txt 2>&1");
  EXPECT_EQ(box_refine_commands(box, true, "log_mesh.txt"), with_extrusion);
}

TEST(BoxRefine, NumbersHaveSixteenDigitsAndCornersKeepTheirOrder) {
  // 0.1 + 0.2 is 0.30000000000000004, which 16 significant digits print as 0.3; -0.0 keeps its
  // sign and NaN prints as nan.
  const RefineBox box{{{5, 1e-5, 2e16}, {0.1 + 0.2, -0.0, std::nan("")}}};
  // The blank and the semicolon force the log name into quotes.
  const auto commands = box_refine_commands(box, false, "my log;x");
  EXPECT_NE(commands[0].find("(5 1e-05 2e+16) (0.3 -0 nan);"), std::string::npos) << commands[0];
  EXPECT_EQ(commands[1], "topoSet >> 'my log;x' 2>&1");
}

}  // namespace
}  // namespace kelvane::execution
