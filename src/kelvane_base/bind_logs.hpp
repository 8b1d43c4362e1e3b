// Mesh-check and flow-solver log analysis as methods of BaseSkill.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// BaseSkill.parse_mesh_log(mesh_log): the checkMesh figures of the log, as MeshMetrics.
nb::dict skill_parse_mesh_log(nb::handle self, nb::handle mesh_log);

// BaseSkill.parse_simulation_log(log_file): the series of a flow-solver log.
nb::dict skill_parse_simulation_log(nb::handle self, nb::handle log_file);

// BaseSkill.build_convergence_metrics(data, tail_fraction=0.2): the convergence figures of
// parsed flow-log data, with the values of `data` taken over uncopied.
nb::dict skill_build_convergence_metrics(nb::handle self, nb::handle data,
                                         nb::handle tail_fraction);

// BaseSkill._assess_mesh_quality(metrics, thresholds=None): the pass, warning or fail review
// of three mesh metrics.
nb::dict skill_assess_mesh_quality(nb::handle self, nb::handle metrics, nb::handle thresholds);

}  // namespace kelvane::py
