// The RASModel entry of constant/turbulenceProperties.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::openfoam {

// `text` (valid UTF-8) with every RASModel entry line replaced by
// "    RASModel             <model>;\n" and every other line kept. Lines end at LF, CR LF
// or a lone CR, and each comes back ending in LF (a last line without an end keeps none).
// An entry line is one whose text without surrounding white space starts with "RASModel"
// followed by white space, a semicolon or nothing; longer keywords such as RASModelCoeffs
// are left alone.
std::string replace_ras_model_lines(std::string_view text, std::string_view model);

// The path of the turbulence properties file of `case_dir`.
std::string turbulence_properties_path(std::string_view case_dir);

}  // namespace kelvane::openfoam
