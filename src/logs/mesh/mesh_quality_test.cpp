/*
 * Tests three things: rule_text against the host's float printing, the pass, warning and fail
 * boundaries of classify through a rate helper, and the worst-of rule with the note text.
 */
#include "logs/mesh/mesh_quality.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvane::logs::mesh {
namespace {

TEST(MeshQuality, RuleTextPrintsLimitsAsTheHost) {
  const struct {
    Limits limits;
    const char* rule;
  } cases[] = {
      {{70.0, 80.0}, "pass < 70.0, warning 70.0-80.0, fail > 80.0"},
      {{0.25, 1e16}, "pass < 0.25, warning 0.25-1e+16, fail > 1e+16"},
      {{2.5e-05, 0.0001}, "pass < 2.5e-05, warning 2.5e-05-0.0001, fail > 0.0001"},
      {{-HUGE_VAL, NAN}, "pass < -inf, warning -inf-nan, fail > nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_text(c.limits), c.rule);
}

// The callables dereference v, but classify returns kFail for a missing value before calling
// either of them.
Status rate(std::optional<double> v, Limits l) {
  return classify(
      !v, [&] { return *v < l.pass_limit; }, [&] { return *v <= l.warning_limit; });
}

TEST(MeshQuality, ClassifyBoundaries) {
  const Limits l{70.0, 80.0};
  EXPECT_EQ(rate(std::nullopt, l), Status::kFail);
  EXPECT_EQ(rate(69.9, l), Status::kPass);
  // 70.0 is not below the pass limit but is within 80.0, so it warns. 80.0 still warns because
  // that bound is inclusive.
  EXPECT_EQ(rate(70.0, l), Status::kWarning);
  EXPECT_EQ(rate(80.0, l), Status::kWarning);
  EXPECT_EQ(rate(80.1, l), Status::kFail);
  // NaN compares false with both limits and falls through to fail.
  EXPECT_EQ(rate(NAN, l), Status::kFail);
  // A pass limit above the warning limit leaves no room for a warning.
  EXPECT_EQ(rate(5.0, {10.0, 1.0}), Status::kPass);
  // With {10, 1}, 10 is not below 10 and not at most 1, so it fails.
  EXPECT_EQ(rate(10.0, {10.0, 1.0}), Status::kFail);
}

TEST(MeshQuality, OverallStatusAndNote) {
  using S = Status;
  const S warn_pass[] = {S::kWarning, S::kPass, S::kWarning};
  const S one_fail[] = {S::kWarning, S::kFail, S::kPass};
  const S all_pass[] = {S::kPass, S::kPass, S::kPass};
  EXPECT_EQ(overall_status(warn_pass), S::kWarning);
  EXPECT_EQ(overall_status(one_fail), S::kFail);
  EXPECT_EQ(overall_status(all_pass), S::kPass);
  EXPECT_EQ(review_note(all_pass, S::kPass),
            "Mesh quality review: non-orthogonality=pass, aspect_ratio=pass, skewness=pass.");
  EXPECT_EQ(review_note(one_fail, S::kFail),
            "Mesh quality review: non-orthogonality=warning, aspect_ratio=fail, "
            "skewness=pass. Check log_mesh.txt for details.");
}

}  // namespace
}  // namespace kelvane::logs::mesh
