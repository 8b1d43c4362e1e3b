"""A short tour of kelvane_base: a skill registered with an agent, driven through a case."""
import json
import pathlib
import tempfile

import kelvane_base
from kelvane_base import BaseAgent, BaseSkill


class MeshSkill(BaseSkill):
    """A toy skill: its phases only report what the framework gave them."""

    def __init__(self):
        super().__init__(
            "generate-cfd-mesh",
            "Generates a CFD mesh for a case.",
            {"n_cells": {"default": 20000}, "geometry": {"default": "$prereq.geometry.file"}},
        )

    def prepare(self):
        return {"inputs": self.inputs, "case_dir": self.case_dir, "adv_params": self.adv_params}


def main():
    print("kelvane_base", kelvane_base.WORKFLOW_VERSION)
    agent = BaseAgent("cfd-agent")
    agent.register_skill(MeshSkill())
    skill = agent.get_skill("generate-cfd-mesh")

    with tempfile.TemporaryDirectory() as case:
        pathlib.Path(case, "advanced_parameters.json").write_text(
            json.dumps({"generate-cfd-mesh": {"refinement": {"value": 2}}}), encoding="utf-8")
        skill.set_inputs({"geometry": "wing.vsp3"})
        skill.bind_case_dir(case)
        skill.load_advanced_parameters()
        print("prepare ->", skill.prepare())
        print("refinement =", kelvane_base.read_case_advanced_parameter(
            case, "generate-cfd-mesh", "refinement"))
    try:
        skill.run()
    except NotImplementedError:
        print("run is left to each skill to implement")


if __name__ == "__main__":
    main()
