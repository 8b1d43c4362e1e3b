"""The skill framework as Python sees it: module set-up, agent registry, skill state."""
import abc
import json
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import kelvane_base
from kelvane_base import BaseAgent, BaseSkill

PHASES = ["prepare", "review_prepare", "run", "review_run", "analyze", "review_analyze"]


def run_python(code):
    """Runs `code` in a fresh interpreter and returns its completed process."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=60)


# --- module set-up -----------------------------------------------------------------

INTERFACE = [
    "_workflow_version", "read_opt_hst", "extract_opt_hst_data", "openvsp_set_geom_parm",
    "openvsp_set_xsec_parm", "openvsp_raise_errors", "read_vsp_reference_geometry",
    "pressure_profile_plot_suffixes", "compute_pressure_profile_reference_values",
    "resolve_solver_name", "resolve_use_wall_functions", "read_case_advanced_parameter",
    "quoted_values", "sweep_to_x", "interpolate_spanwise", "reference_geometry",
    "detect_latest_time_folder", "export_optimization_boundary_vtks",
    "export_optimization_structural_vtks", "copy_solver_files", "write_turbulence_model",
    "stage_warm_start_field", "_is_valid_airfoil_dat_content", "_parse_airfoil_dat_content",
    "_fit_natural_cubic_spline", "_evaluate_natural_cubic_spline", "_compute_pchip_tangents",
    "_evaluate_cubic_hermite", "_standardize_airfoil_points", "ensure_airfoil_dat_format",
    "_try_float", "_write_naca4_airfoil_dat", "download_airfoil_from_uiuc",
    "prepare_airfoil_profile", "fit_airfoil_cst", "resolve_section_cst_coeffs",
    "validate_section_cst_coeffs", "convert_vsp3_to_cst", "BaseAgent", "BaseSkill"]


def test_module_exports_interface_in_definition_order():
    names = [n for n in vars(kelvane_base) if not n.startswith("__")]
    interface = [n for n in names if callable(getattr(kelvane_base, n))]
    assert [n for n in interface if n in INTERFACE] == INTERFACE
    assert len(INTERFACE) == 40


def test_classes_are_plain_python_classes():
    for cls in (BaseAgent, BaseSkill):
        assert type(cls) is type
        assert cls.__bases__ == (object,)
        assert cls.__doc__ is None
        assert cls.__module__ == "kelvane_base"
    assert [n for n in vars(BaseAgent) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "register_skill", "skills", "get_skill"]
    assert isinstance(vars(BaseAgent)["skills"], property)


def test_skill_constructor_describes_itself():
    # The binding may put its signature line first.
    assert BaseSkill.__init__.__doc__.splitlines()[-1] == (
        "Initialize one skill with its metadata and case-directory requirements.")


def test_skill_methods_in_source_order():
    methods = [n for n in vars(BaseSkill) if not n.startswith("__") or n == "__init__"]
    assert methods == [
        "__init__", "get_input_info", "get_asset_package", "get_prereq_skill",
        "load_advanced_parameters", "parse_optimization_log", "set_inputs", "bind_case_dir",
        "_build_box_local_refine_commands", "_get_run_mode", "_resolve_run_mode",
        "_append_workflow_commands", "_write_workflow_script", "_ensure_hpc_job_script",
        "_submit_hpc_job", "_execute_commands", "_review_pending_run", "parse_mesh_log",
        "parse_simulation_log", "build_convergence_metrics", "_assess_mesh_quality",
        "_start_wrapper_server", "_wrapper_server_running", "_launch_html_gallery",
        "_launch_trame_view", "_review_html_gallery", "_review_trame_view", "_launch_viewer",
        "_viewer_running", *PHASES]


def test_workflow_version_is_the_installed_version():
    from importlib.metadata import version
    assert kelvane_base.WORKFLOW_VERSION == version("kelvane_base")
    assert kelvane_base._workflow_version() == kelvane_base.WORKFLOW_VERSION


@pytest.mark.parametrize("installed, expected", [
    ({"kelvane_base": "1.2.3", "kelvane": "9.0"}, "1.2.3"),
    ({"kelvane": "9.0"}, "9.0"),
    ({}, "version error!"),
])
def test_workflow_version_falls_back_to_the_umbrella_distribution(installed, expected):
    result = run_python(f"""
        import importlib.metadata as md
        asked = []
        def version(name):
            asked.append(name)
            if name in {installed!r}:
                return {installed!r}[name]
            raise md.PackageNotFoundError(name)
        md.version = version
        import kelvane_base
        print(kelvane_base.WORKFLOW_VERSION)
        print(asked)
    """)
    assert result.returncode == 0, result.stderr
    version_line, asked_line = result.stdout.splitlines()
    assert version_line == expected
    # kelvane is not asked when kelvane_base answers.
    expected_asked = ["kelvane_base"] if "kelvane_base" in installed else ["kelvane_base", "kelvane"]
    assert asked_line == repr(expected_asked)


def test_other_metadata_errors_fail_the_import():
    result = run_python("""
        import importlib.metadata as md
        def version(name):
            raise OSError("metadata unreadable")
        md.version = version
        import kelvane_base
    """)
    assert result.returncode != 0
    assert "OSError: metadata unreadable" in result.stderr


def test_missing_numpy_fails_the_import():
    result = run_python("""
        import sys
        class Block:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy" or name.startswith("numpy."):
                    raise ImportError("No module named 'numpy'")
        sys.meta_path.insert(0, Block())
        try:
            import kelvane_base
        except ImportError as e:
            cause = e.__cause__ or e.__context__
            print(type(cause).__name__, cause)
        print("kelvane_base" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ImportError No module named 'numpy'", "False"]


def test_version_is_not_recomputed_after_import():
    result = run_python("""
        import importlib.metadata as md
        import kelvane_base
        first = kelvane_base.WORKFLOW_VERSION
        md.version = lambda name: "changed"
        print(kelvane_base._workflow_version(), kelvane_base.WORKFLOW_VERSION == first)
    """)
    assert result.stdout.split() == ["changed", "True"]


# --- quoted_values -------------------------------------------------------------------

@pytest.mark.parametrize("values, expected", [
    ([], []),
    (("two words", 3, None), ["two words", "3", "None"]),
    ("abc", ["a", "b", "c"]),
    (["$(rm -rf /)", "it's"], ["$(rm -rf /)", "it's"]),
    ((x * 0.5 for x in range(2)), ["0.0", "0.5"]),
])
def test_quoted_values_returns_plain_text_forms(values, expected):
    assert kelvane_base.quoted_values(values) == expected


def test_quoted_values_errors():
    with pytest.raises(TypeError):
        kelvane_base.quoted_values(5)

    class Bad:
        def __str__(self):
            raise RuntimeError("no text")
    with pytest.raises(RuntimeError, match="no text"):
        kelvane_base.quoted_values([1, Bad()])


# --- BaseAgent -----------------------------------------------------------------------

class Named:
    def __init__(self, name):
        self.name = name


def test_agent_registry_replaces_in_place_and_snapshots():
    agent = BaseAgent("cfd")
    assert agent.skills == []
    p, q, r = Named("mesh"), Named("flow"), Named("mesh")
    agent.register_skill(p)
    early = agent.skills
    assert agent.register_skill(q) is None
    agent.register_skill(r)
    assert agent.skills == [r, q]
    assert agent.get_skill("mesh") is r
    assert early == [p]
    agent.skills.clear()
    assert agent.skills == [r, q]
    assert list(agent.skill_map) == ["mesh", "flow"]
    with pytest.raises(AttributeError):
        agent.skills = []


def test_agent_keeps_the_name_at_registration():
    agent = BaseAgent("cfd")
    skill = Named("old")
    agent.register_skill(skill)
    skill.name = "new"
    assert agent.get_skill("old") is skill
    with pytest.raises(ValueError, match="^Unknown cfd skill: new$"):
        agent.get_skill("new")


@pytest.mark.parametrize("agent_name, asked, message", [
    ("cfd", "Mesh", "Unknown cfd skill: Mesh"),
    ("cfd", " mesh", "Unknown cfd skill:  mesh"),
    (None, "mesh2", "Unknown None skill: mesh2"),
    ("cfd", None, "Unknown cfd skill: None"),
])
def test_get_skill_unknown_names(agent_name, asked, message):
    agent = BaseAgent(agent_name)
    agent.register_skill(Named("mesh"))
    with pytest.raises(ValueError) as info:
        agent.get_skill(asked)
    assert str(info.value) == message


def test_register_skill_errors_leave_the_registry_unchanged():
    agent = BaseAgent("cfd")
    with pytest.raises(AttributeError):
        agent.register_skill(object())
    with pytest.raises(TypeError):
        agent.register_skill(Named(["unhashable"]))
    with pytest.raises(TypeError):
        agent.get_skill(["unhashable"])
    assert agent.skill_map == {}


# --- BaseSkill state -------------------------------------------------------------------

def test_new_skill_state_and_attribute_order():
    info, assets, prereq = {"a": {}}, object(), object()
    skill = BaseSkill("generate-cfd-mesh", "meshes", info, assets, prereq)
    assert list(vars(skill)) == ["name", "description", "input_info", "asset_package",
                                 "prereq_skill", "inputs", "case_dir", "adv_params"]
    assert skill.get_input_info() is info
    assert skill.get_asset_package() is assets
    assert skill.get_prereq_skill() is prereq
    assert (skill.inputs, skill.case_dir, skill.adv_params) == ({}, None, {})
    bare = BaseSkill(name="n", description="d", input_info={})
    assert bare.asset_package is None and bare.prereq_skill is None


def test_set_inputs_applies_defaults_in_order():
    shared_list = [1, 2]
    info = {
        "number": {"default": 3},
        "nothing": {"default": None},
        "prereq": {"default": "$prereq.mesh.case_dir"},
        "no_default": {"help": "x"},
        "no_dot": {"default": "$prereq"},
        "blank": {"default": " $prereq.x"},
        "listed": {"default": shared_list},
        "explicit": {"default": "unused"},
    }
    skill = BaseSkill("s", "d", info)
    skill.set_inputs({"extra": 1, "explicit": None})
    assert list(skill.inputs.items()) == [
        ("extra", 1), ("explicit", None), ("number", 3), ("nothing", None),
        ("no_dot", "$prereq"), ("blank", " $prereq.x"), ("listed", [1, 2])]
    assert skill.inputs["listed"] is shared_list
    skill.set_inputs([("explicit", 5)])
    assert skill.inputs["explicit"] == 5


def test_set_inputs_unbinds_but_keeps_advanced_parameters(tmp_path):
    skill = BaseSkill("s", "d", {})
    skill.bind_case_dir(tmp_path)
    skill.adv_params = {"kept": True}
    skill.set_inputs({})
    assert skill.case_dir is None
    assert skill.adv_params == {"kept": True}
    with pytest.raises(ValueError, match="^Cannot load advanced parameters before the case "
                                         r"directory is bound\.$"):
        skill.load_advanced_parameters()


@pytest.mark.parametrize("inputs, input_info, error", [
    (None, {}, TypeError),
    (5, {}, TypeError),
    ({}, None, AttributeError),
    ({}, {"a": 5}, AttributeError),
    ({}, [("a", {})], AttributeError),
])
def test_set_inputs_failures_change_nothing(tmp_path, inputs, input_info, error):
    skill = BaseSkill("s", "d", input_info)
    skill.inputs = {"before": 1}
    skill.bind_case_dir(tmp_path)
    with pytest.raises(error):
        skill.set_inputs(inputs)
    assert skill.inputs == {"before": 1}
    assert skill.case_dir == str(tmp_path)


def test_set_inputs_with_an_items_view_of_bad_pairs():
    class Info:
        def items(self):
            return [("a", {}, "extra")]
    with pytest.raises(ValueError, match="too many values to unpack"):
        BaseSkill("s", "d", Info()).set_inputs({})


def test_bind_case_dir_normalises(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    skill = BaseSkill("s", "d", {})
    assert skill.bind_case_dir(".") == str(tmp_path)
    assert skill.bind_case_dir("a/../b//c/./") == str(tmp_path / "b" / "c")
    assert skill.bind_case_dir(pathlib.Path("/no/such/../case")) == "/no/case"
    assert skill.case_dir == "/no/case"
    assert skill.bind_case_dir(b"rel") == os.fsencode(tmp_path / "rel")
    with pytest.raises(TypeError):
        skill.bind_case_dir(None)
    assert skill.case_dir == os.fsencode(tmp_path / "rel")


# --- advanced parameters ---------------------------------------------------------------

@pytest.fixture
def case(tmp_path):
    """A case directory with an advanced_parameters.json of two skills."""
    data = {
        "generate-cfd-mesh": {"n_cells": {"value": 100, "unit": "-"}, "bare": 5,
                              "null": {"value": None}, "no_value": {"unit": "m"}},
        "7": {"x": {"value": "seven"}},
        "listed": [1, 2],
    }
    (tmp_path / "advanced_parameters.json").write_text(json.dumps(data), encoding="utf-8")
    return tmp_path


def test_load_advanced_parameters_stores_the_raw_block(case):
    skill = BaseSkill("generate-cfd-mesh", "d", {})
    skill.bind_case_dir(case)
    assert skill.load_advanced_parameters() is None
    assert skill.adv_params["n_cells"] == {"value": 100, "unit": "-"}
    assert skill.adv_params["bare"] == 5
    other = BaseSkill("missing-skill", "d", {})
    other.bind_case_dir(case)
    other.adv_params = {"old": 1}
    other.load_advanced_parameters()
    assert other.adv_params == {}
    listed = BaseSkill("listed", "d", {})
    listed.bind_case_dir(case)
    listed.load_advanced_parameters()
    assert listed.adv_params == [1, 2]
    numeric = BaseSkill(7, "d", {})
    numeric.bind_case_dir(case)
    numeric.load_advanced_parameters()
    assert numeric.adv_params == {}  # looked up under 7 itself, not "7"


def test_load_advanced_parameters_missing_file(tmp_path):
    (tmp_path / "dir_case" / "advanced_parameters.json").mkdir(parents=True)
    for case_dir in (tmp_path, tmp_path / "dir_case"):
        skill = BaseSkill("s", "d", {})
        skill.bind_case_dir(case_dir)
        with pytest.raises(FileNotFoundError) as info:
            skill.load_advanced_parameters()
        assert str(info.value) == ("Missing advanced parameters file: "
                                   + str(case_dir / "advanced_parameters.json"))


@pytest.mark.parametrize("content, error", [
    (b"{not json", json.JSONDecodeError),
    (b"[1, 2]", AttributeError),
    (b"", json.JSONDecodeError),
])
def test_load_advanced_parameters_bad_files_change_nothing(tmp_path, content, error):
    (tmp_path / "advanced_parameters.json").write_bytes(content)
    skill = BaseSkill("s", "d", {})
    skill.bind_case_dir(tmp_path)
    skill.adv_params = {"before": 1}
    with pytest.raises(error):
        skill.load_advanced_parameters()
    assert skill.adv_params == {"before": 1}


def test_advanced_parameters_drop_undecodable_bytes(tmp_path):
    (tmp_path / "advanced_parameters.json").write_bytes(
        b'{"s": {"label": {"value": "ab\xff\xfecd\xc3\xa9"}}}\r\n')
    skill = BaseSkill("s", "d", {})
    skill.bind_case_dir(tmp_path)
    skill.load_advanced_parameters()
    assert skill.adv_params == {"label": {"value": "abcd\u00e9"}}
    assert kelvane_base.read_case_advanced_parameter(tmp_path, "s", "label") == "abcd\u00e9"


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without permission")
def test_unreadable_file_raises_permission_error(case):
    path = case / "advanced_parameters.json"
    path.chmod(0)
    with pytest.raises(PermissionError):
        kelvane_base.read_case_advanced_parameter(case, "generate-cfd-mesh", "n_cells")


@pytest.mark.parametrize("skill_name, parameter, default, expected", [
    ("generate-cfd-mesh", "n_cells", None, 100),
    ("generate-cfd-mesh", "bare", "dflt", "dflt"),
    ("generate-cfd-mesh", "null", "dflt", None),
    ("generate-cfd-mesh", "no_value", "dflt", "dflt"),
    ("generate-cfd-mesh", "absent", "dflt", "dflt"),
    ("other-skill", "n_cells", 42, 42),
    (7, "x", None, "seven"),
])
def test_read_case_advanced_parameter(case, skill_name, parameter, default, expected):
    assert kelvane_base.read_case_advanced_parameter(case, skill_name, parameter, default) == expected
    assert kelvane_base.read_case_advanced_parameter(
        str(case), skill_name, parameter, default=default) == expected


def test_read_case_advanced_parameter_edge_cases(case, tmp_path):
    sentinel = object()
    assert kelvane_base.read_case_advanced_parameter(tmp_path / "none", "s", "p", sentinel) is sentinel
    with pytest.raises(AttributeError):
        kelvane_base.read_case_advanced_parameter(case, "listed", "p")
    (case / "advanced_parameters.json").write_text('{"s": {"7": {"value": 1.5}}}')
    assert kelvane_base.read_case_advanced_parameter(case, "s", 7) == 1.5


# --- phases and subclassing --------------------------------------------------------------

@pytest.mark.parametrize("phase", PHASES)
def test_phases_are_abstract_without_message(phase):
    skill = BaseSkill("s", "d", {})
    with pytest.raises(NotImplementedError) as info:
        getattr(skill, phase)()
    assert str(info.value) == "" and info.value.args == ()


def test_skills_subclass_with_abc_and_override_methods(tmp_path):
    class MeshSkill(BaseSkill, abc.ABC):
        def __init__(self):
            super().__init__("mesh", "meshes", {"cells": {"default": 10}})

        def run(self):
            return "ran"

        @abc.abstractmethod
        def extra(self):
            ...

    class Concrete(MeshSkill):
        def extra(self):
            return "extra"

        def bind_case_dir(self, case_dir):
            return "overridden:" + super().bind_case_dir(case_dir)

    with pytest.raises(TypeError):
        MeshSkill()
    skill = Concrete()
    assert skill.run() == "ran"
    with pytest.raises(NotImplementedError):
        skill.prepare()
    skill.set_inputs({})
    assert skill.inputs == {"cells": 10}
    assert skill.bind_case_dir(tmp_path) == "overridden:" + str(tmp_path)
    agent = BaseAgent("cfd")
    agent.register_skill(skill)
    assert agent.get_skill("mesh") is skill


def test_wrong_calls_raise_type_errors():
    with pytest.raises(TypeError):
        BaseSkill("only", "two")
    with pytest.raises(TypeError):
        BaseSkill("n", "d", {}, unknown=1)
    with pytest.raises(TypeError):
        BaseAgent()
