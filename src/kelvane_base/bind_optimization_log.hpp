// The optimisation-log analysis as the host sees it: the BaseSkill method
// parse_optimization_log.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// BaseSkill.parse_optimization_log(log_file): the 16-key summary of an optimisation log.
nb::dict skill_parse_optimization_log(nb::handle self, nb::handle log_file);

}  // namespace kelvane::py
