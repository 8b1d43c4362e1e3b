"""A short tour of kelvane_base: a skill registered with an agent, driven through a case.

The skill's run phase writes a numbered phase script and runs it on this machine, its
analysis reads the solver log that the script wrote, and its preparation writes an airfoil
profile in the standard DAT form.
"""
import json
import os
import pathlib
import tempfile

import kelvane_base
from kelvane_base import BaseAgent, BaseSkill

# A few iterations of a DAFoam-style flow-solver log, as the run phase's solver would print.
SOLVER_OUTPUT = "Running Primal Solver 1\\n" + "\\n".join(
    f"Time = {i}\\nU0 initRes: {0.1 / 2 ** i:.3e}\\np initRes: {0.2 / 2 ** i:.3e}\\n"
    f"CD: {0.03 + 0.01 / i:.6f} Mean: {0.031 + 0.005 / i:.6f} std: {1e-3 / i:.2e}\\n"
    f"CL: {0.5 - 0.1 / i:.6f} Mean: {0.49 - 0.05 / i:.6f} std: {2e-3 / i:.2e}"
    for i in range(1, 9))


class WingSkill(BaseSkill):
    """A toy CFD skill whose phases use the library's services."""

    def __init__(self):
        super().__init__(
            "wing-cfd",
            "Runs a CFD analysis of a wing.",
            {"mach": {"default": 0.3}, "mesh": {"default": "$prereq.generate-cfd-mesh.case_dir"}},
        )

    def case_path(self, *parts):
        """A path in the bound case directory (case_dir is None until bind_case_dir)."""
        if self.case_dir is None:
            raise RuntimeError("bind the case directory first")
        return os.path.join(self.case_dir, *parts)

    def prepare(self):
        profile = self.case_path("profiles", "naca2412.dat")
        return kelvane_base._write_naca4_airfoil_dat("naca2412", profile, target_points=60)

    def run(self):
        # Synchronous so that the demonstration can read the log right away.
        return self._execute_commands([f'printf "{SOLVER_OUTPUT}\\n" > log_solver.txt'],
                                      run_mode="Direct", detached=False)

    def analyze(self):
        data = self.parse_simulation_log(self.case_path("log_solver.txt"))
        return data, self.build_convergence_metrics(data)


def main():
    print("kelvane_base", kelvane_base.WORKFLOW_VERSION)
    agent = BaseAgent("cfd-agent")
    agent.register_skill(WingSkill())
    skill = agent.get_skill("wing-cfd")

    with tempfile.TemporaryDirectory() as work:
        case = pathlib.Path(work, "case")
        case.mkdir()
        dafoam = pathlib.Path(work, "dafoam")
        dafoam.mkdir()
        (dafoam / "loadDAFoam.sh").write_text("# solver environment\n")
        os.environ["KELVANE_DAFOAM_ROOT_PATH"] = str(dafoam)
        (case / "advanced_parameters.json").write_text(
            json.dumps({"wing-cfd": {"max_iterations": {"value": 500}}}), encoding="utf-8")

        skill.set_inputs({"mach": 0.8})
        skill.bind_case_dir(case)
        skill.load_advanced_parameters()
        print("inputs:", skill.inputs, "advanced:", skill.adv_params)

        print("prepare ->", skill.prepare())
        finished = skill.run()[0]
        print("run -> exit code", finished.returncode, "of", finished.args)
        print("phase scripts:", sorted(p.name for p in case.glob("bash_*.sh")))
        data, metrics = skill.analyze()
        print("CD history:", data["cd"])
        print("convergence:", metrics)


if __name__ == "__main__":
    main()
