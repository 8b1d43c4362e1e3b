// The number token that the solver-log patterns capture.
#pragma once

namespace kelvane::logs {

// A run of the characters of a printed number (digits, point, exponent letters, signs),
// taken whole. A token that runs straight into the letters "nan" or "inf" (any case) is no
// number token: a diverging solver prints "-nan" and "-inf", and the lone sign in front of
// them must not be captured as a number. Use inside a capturing group:
// "(" kNumberToken ")".
inline constexpr const char* kNumberToken = R"([\d.eE+\-]++(?![nN][aA][nN]|[iI][nN][fF]))";

}  // namespace kelvane::logs
