// Fuzzes the airfoil DAT reader and the standard form: any bytes are parsed or refused with
// ValueError or OverflowError; a file that parses, brought to the standard form of 200
// points and written out, parses again to the same name and the points as written (ten
// decimals), and writing those gives the same text.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "airfoil/dat_format.hpp"
#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "numerics/contour.hpp"

namespace {

using namespace kelvane::airfoil;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// The value that a coordinate written with ten decimals reads back as.
double as_written(double value) { return *kelvane::parse_python_float(format_fixed(value, 10)); }

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  std::optional<CheckedAirfoilDat> checked;
  try {
    checked = read_checked_airfoil_dat(content, "fuzz.dat");
  } catch (const kelvane::ValueError&) {
    return 0;
  } catch (const kelvane::OverflowError&) {
    return 0;
  }
  Contour standard;
  try {
    standard = kelvane::numerics::standardize_airfoil_points(checked->dat.points, 200);
  } catch (const kelvane::ValueError&) {
    return 0;
  }
  const std::string written = format_standard_dat(checked->dat.header, standard);

  // The standard form parses in full, as the plain layout, with nothing scaled.
  const AirfoilDat again = parse_airfoil_dat_content(written);
  check(again.header == checked->dat.header);
  check(again.points.size() == standard.size());
  for (size_t i = 0; i < standard.size(); ++i) {
    check(same(again.points[i].x, as_written(standard[i].x)));
    check(same(again.points[i].y, as_written(standard[i].y)));
  }
  check(format_standard_dat(again.header, again.points) == written);
  return 0;
}
