/*
 * Checks which lines replace_ras_model_lines treats as entries, how it turns line ends into LF,
 * that it writes the model text without checking it, and the properties path.
 */
#include "openfoam/turbulence_model.hpp"

#include <gtest/gtest.h>

namespace kelvane::openfoam {
namespace {

// Each case maps an input to its output, with kOmegaSST as the model. Only LF, CR LF and CR split
// lines, so after a form feed the second entry stays inside the first line, which is replaced
// whole.
TEST(RasModelLines, ReplacesEntryLinesOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"    RASModel SpalartAllmaras;\n", "    RASModel             kOmegaSST;\n"},
      {"\tRASModel\tSpalartAllmaras; // old\n", "    RASModel             kOmegaSST;\n"},
      {"RASModel;\n", "    RASModel             kOmegaSST;\n"},
      {"RASModel", "    RASModel             kOmegaSST;\n"},
      {"RASModel\xe2\x80\x83x;", "    RASModel             kOmegaSST;\n"},  // U+2003 space
      {"// RASModel kEpsilon;\n", "// RASModel kEpsilon;\n"},
      {"RASModelCoeffs { }\n", "RASModelCoeffs { }\n"},
      {"rasmodel kEpsilon;\n", "rasmodel kEpsilon;\n"},
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"", ""},
      {"x\n\n", "x\n\n"},
      // Only LF, CR LF and CR end lines: a form feed, \x1c and U+2028 stay inside one line.
      {"RASModel a;\fRASModel b;\n", "    RASModel             kOmegaSST;\n"},
      {"x\x1cRASModel b;\n", "x\x1cRASModel b;\n"},
      {"x\xe2\x80\xa8RASModel b;\n", "x\xe2\x80\xa8RASModel b;\n"},
      {"RASModel a;\r\nRASModel b;\r",
       "    RASModel             kOmegaSST;\n"
       "    RASModel             kOmegaSST;\n"},
  };
  // The input is streamed after a failure so the message names the case.
  for (const Case& c : cases) EXPECT_EQ(replace_ras_model_lines(c.in, "kOmegaSST"), c.out) << c.in;
}

TEST(RasModelLines, WritesTheModelTextAsGiven) {
  // An empty or numeric model is written as given; the empty one leaves nothing between the
  // padding and the semicolon.
  EXPECT_EQ(replace_ras_model_lines("RASModel x;", ""), "    RASModel             ;\n");
  EXPECT_EQ(replace_ras_model_lines("RASModel x;", "3"), "    RASModel             3;\n");
  EXPECT_EQ(turbulence_properties_path("case"), "case/constant/turbulenceProperties");
}

}  // namespace
}  // namespace kelvane::openfoam
