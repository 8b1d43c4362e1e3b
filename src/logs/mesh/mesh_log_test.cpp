/*
 * Tests parse_mesh_metrics on text shaped like checkMesh output, mostly built by run. The last
 * matching line of each figure wins. A severe-faces count holds only when it comes after the last
 * non-orthogonality line. Only the last match of a figure is converted.
 */
#include "logs/mesh/mesh_log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"

namespace kelvane::logs::mesh {
namespace {

// The lines of one checkMesh run that carry the figures, as checkMesh prints them.
std::string run(const std::string& cells, const std::string& nonortho_line,
                const std::string& skewness_line, const std::string& aspect_line) {
  // The aspect-ratio line comes before the non-orthogonality line and the skewness line after it;
  // an empty argument leaves an empty line.
  return "Mesh stats\n    points:           125\n    cells:            " + cells +
         "\n    faces per cell:   6\n\nChecking geometry...\n" + aspect_line + "\n" +
         nonortho_line + "\n" + skewness_line + "\n\nEnd\n";
}

TEST(ParseMeshMetrics, ReadsTheFiguresOfTheLastRun) {
  const std::string first = run("64",
                                "    Mesh non-orthogonality Max: 74.876 average: 59.5177\n"
                                "   *Number of severely non-orthogonal (> 70 degrees) faces: 96.",
                                "    Max skewness = 3.7 OK.", "    Max aspect ratio = 4.7 OK.");
  const std::string second = run("189", "    Mesh non-orthogonality Max: 12.5 average: 3.25", "",
                                 " ***High aspect ratio cells found, Max aspect ratio: "
                                 "2.5e+06, number of cells 1");
  // The first run's severe-faces line starts before the second run's non-orthogonality line, so it
  // is dropped and the default "0" stays.
  const MeshMetrics m = parse_mesh_metrics(first + second);
  EXPECT_EQ(m.n_cells, "189");
  EXPECT_EQ(m.max_nonorthogonality, 12.5);
  EXPECT_EQ(m.avg_nonorthogonality, 3.25);
  // The first run's severe faces do not leak into the clean second run.
  EXPECT_EQ(m.severe_nonorthogonal_faces, "0");
  // The second run printed no skewness: the figure of the first run stands.
  EXPECT_EQ(m.max_skewness, 3.7);
  EXPECT_EQ(m.max_aspect_ratio, 2.5e6);
}

TEST(ParseMeshMetrics, SevereFacesOfTheLastRunCount) {
  const std::string text =
      "Mesh non-orthogonality Max: 10 average: 1\n"
      "Mesh non-orthogonality Max: 85 average: 60\n"
      " *Number of severely non-orthogonal (> 70 degrees) faces: 12.\n";
  // The count follows the later of the two non-orthogonality lines, so it holds.
  EXPECT_EQ(parse_mesh_metrics(text).severe_nonorthogonal_faces, "12");
  // Without any non-orthogonality line the count stands on its own.
  EXPECT_EQ(parse_mesh_metrics("Number of severely non-orthogonal faces:\n\n 7")
                .severe_nonorthogonal_faces,
            "7");
}

TEST(ParseMeshMetrics, LineShapes) {
  const struct {
    const char* text;
    std::optional<double> skewness, aspect_ratio;
  } cases[] = {
      {"Max skewness = 1.66533e-14 OK.", 1.66533e-14, std::nullopt},
      {"Max skewness=5.86832e-15", 5.86832e-15, std::nullopt},
      {"Max skewness: 5", std::nullopt, std::nullopt},  // only "=" before the skewness
      {"Max aspect ratio: 2500, number of cells 1", std::nullopt, 2500.0},
      {"Max aspect ratio =\n 3.5e-2x", std::nullopt, 0.035},
      {"Max aspect ratio = 1.5e+", std::nullopt, 1.5},  // an exponent needs digits
      {"Max aspect ratio = -4", std::nullopt, std::nullopt},
  };
  // The figure has no sign, so "-4" gives no match, and an exponent needs digits, so "1.5e+" reads
  // as 1.5. White space after "=" may cross a line break, and reading stops at the first character
  // outside the figure, as in "3.5e-2x".
  for (const auto& c : cases) {
    const MeshMetrics m = parse_mesh_metrics(c.text);
    EXPECT_EQ(m.max_skewness, c.skewness) << c.text;
    EXPECT_EQ(m.max_aspect_ratio, c.aspect_ratio) << c.text;
  }
}

TEST(ParseMeshMetrics, CellCountNeedsAnIndentedLine) {
  // The pattern needs white space between a line start and "cells:". The white space after it may
  // cross line breaks, as "\n 42" shows.
  EXPECT_EQ(parse_mesh_metrics("cells: 5\n").n_cells, std::nullopt);
  EXPECT_EQ(parse_mesh_metrics("\n\t cells:\n 42\n").n_cells, "42");
  // Only white space may come before "cells:", so "internal cells" is not read.
  EXPECT_EQ(parse_mesh_metrics("  internal cells: 42\n").n_cells, std::nullopt);
}

TEST(ParseMeshMetrics, EmptyLogGivesNoFigures) {
  const MeshMetrics m = parse_mesh_metrics("");
  EXPECT_FALSE(m.n_cells || m.max_nonorthogonality || m.avg_nonorthogonality || m.max_skewness ||
               m.max_aspect_ratio);
  EXPECT_EQ(m.severe_nonorthogonal_faces, "0");
}

TEST(ParseMeshMetrics, OnlyTheLastMatchIsConverted) {
  // An earlier bad figure is never converted, so it raises nothing.
  EXPECT_EQ(parse_mesh_metrics("Max skewness = 1.2.3\nMax skewness = 2\n").max_skewness, 2.0);
  try {
    parse_mesh_metrics("Max skewness = 2\nMax skewness = 1.2.3\n");
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: '1.2.3'");
  }
}

}  // namespace
}  // namespace kelvane::logs::mesh
