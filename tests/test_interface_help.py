"""The help a skill author gets: docstrings, typed signature lines and the installed stub."""
import ast
import importlib.util
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import kelvane_base
from kelvane_base import BaseAgent, BaseSkill

REPO = pathlib.Path(__file__).resolve().parents[1]
REQUIRED = object()

# The interface as specified: every parameter in order, with its default.
FUNCTIONS = {
    "_workflow_version": "()",
    "read_opt_hst": "(hist_file, scaling_report_file)",
    "extract_opt_hst_data": "(records, variables, record_indices=None)",
    "openvsp_set_geom_parm": "(vsp, geom_id, parm_name, group_name, value)",
    "openvsp_set_xsec_parm": "(vsp, xsec_id, parm_name, value)",
    "openvsp_raise_errors": "(vsp, context)",
    "read_vsp_reference_geometry": "(vsp3_path, wing_name='Wing', area_fraction=1.0)",
    "pressure_profile_plot_suffixes": "(fractions)",
    "compute_pressure_profile_reference_values":
        "(mach_number, temperature=300.0, gas_constant=287.0, heat_capacity_ratio=1.4)",
    "resolve_solver_name": "(solver_name, mach_number, supersonic_solver_name='DAHisaFoam', "
                           "transonic_mach_boundary=0.4)",
    "resolve_use_wall_functions": "(use_wall_functions, y_plus=None, d0=None, "
                                  "y_plus_threshold=5.0)",
    "read_case_advanced_parameter": "(case_dir, skill_name, parameter_name, default=None)",
    "quoted_values": "(values)",
    "sweep_to_x": "(spanwise_z, spanwise_sweep)",
    "interpolate_spanwise": "(spanwise_z, spanwise_values, fractions)",
    "reference_geometry": "(chords, spans, reference_area, reference_length)",
    "detect_latest_time_folder": "(case_dir='.')",
    "export_optimization_boundary_vtks": "(case_dir='.', patches='(wing symmetry1 symmetry2)', "
                                         "fields='(U p T rho nut)')",
    "export_optimization_structural_vtks": "(case_dir='.')",
    "copy_solver_files": "(case_dir, solver_name)",
    "write_turbulence_model": "(case_dir, turbulence_model)",
    "stage_warm_start_field": "(initialize_from, work_dir, dst_case_dir)",
    "_is_valid_airfoil_dat_content": "(content)",
    "_parse_airfoil_dat_content": "(content)",
    "_fit_natural_cubic_spline": "(param, values)",
    "_evaluate_natural_cubic_spline": "(param, values, second, query)",
    "_compute_pchip_tangents": "(param, values)",
    "_evaluate_cubic_hermite": "(param, values, tangents, query)",
    "_standardize_airfoil_points": "(points, target_points=200)",
    "ensure_airfoil_dat_format": "(dat_path, target_points=200)",
    "_try_float": "(s)",
    "_write_naca4_airfoil_dat": "(airfoil_name, save_path, target_points=200)",
    "download_airfoil_from_uiuc": "(airfoil_name, save_path, timeout=20, retries=5, "
                                  "retry_delay=5, target_points=200)",
    "prepare_airfoil_profile": "(airfoil_profile, profiles_dir='profiles', target_points=200, "
                               "timeout=20, retries=5, retry_delay=5)",
    "fit_airfoil_cst": "(airfoil_name, num_cst_coeffs, profiles_dir='profiles')",
    "resolve_section_cst_coeffs": "(airfoil_profiles, n_cst_coeffs, case_dir)",
    "validate_section_cst_coeffs": "(cst_coeffs, n_cst_coeffs, n_sections, label='section')",
    "convert_vsp3_to_cst": "(case_dir, n_cst_coeffs, vsp3_filename, geom_name, "
                           "xsec_indices=None)",
}
AGENT_METHODS = {
    "__init__": "(self, name)",
    "register_skill": "(self, skill)",
    "skills": "(self)",
    "get_skill": "(self, skill_name)",
}
PHASES = ["prepare", "review_prepare", "run", "review_run", "analyze", "review_analyze"]
SKILL_METHODS = {
    "__init__": "(self, name, description, input_info, asset_package=None, prereq_skill=None)",
    "get_input_info": "(self)",
    "get_asset_package": "(self)",
    "get_prereq_skill": "(self)",
    "load_advanced_parameters": "(self)",
    "parse_optimization_log": "(self, log_file)",
    "set_inputs": "(self, inputs)",
    "bind_case_dir": "(self, case_dir)",
    "_build_box_local_refine_commands": "(self, local_refine_box, is2D, log_file='log_mesh.txt')",
    "_get_run_mode": "(self)",
    "_resolve_run_mode": "(self, run_mode=None)",
    "_append_workflow_commands": "(self, phase, script=None)",
    "_write_workflow_script": "(self, phase, commands)",
    "_ensure_hpc_job_script": "(self, job_dir=None)",
    "_submit_hpc_job": "(self, job_dir=None)",
    "_execute_commands": "(self, commands, run_mode=None, detached=True, phase='run', "
                         "execution=None, extra=None, submit=True)",
    "_review_pending_run": "(self, running_note)",
    "parse_mesh_log": "(self, mesh_log)",
    "parse_simulation_log": "(self, log_file)",
    "build_convergence_metrics": "(self, data, tail_fraction=0.2)",
    "_assess_mesh_quality": "(self, metrics, thresholds=None)",
    "_start_wrapper_server": "(self, mode, port, log_filename, extra_args='')",
    "_wrapper_server_running": "(self, mode, port)",
    "_launch_html_gallery": "(self, html_filename, image_files, port=8001, "
                            "plot_log_filename='log_plot.txt', server_log_filename='log_html.txt')",
    "_launch_trame_view": "(self, input_files, port=8002, server_log_filename='log_trame.txt')",
    "_review_html_gallery": "(self, html_filename, port=8001)",
    "_review_trame_view": "(self, port=8002)",
    "_launch_viewer": "(self, viewer_func, kwargs=None, port=8002, "
                      "server_log_filename='log_trame.txt')",
    "_viewer_running": "(self, viewer_func, port=8002)",
    **{phase: "(self)" for phase in PHASES},
}
# The docstrings that the interface fixes: each must stay the first line of its docstring.
FIXED_FIRST_LINES = {
    "read_opt_hst": "Read major pyOptSparse history records and convert driver-scaled values "
                    "to model values.",
    "openvsp_set_geom_parm": "Resolve a geometry parm id and set it to a scalar value.",
    "openvsp_set_xsec_parm": "Resolve a cross-section parm id and set it to a scalar value.",
    "openvsp_raise_errors": "Raise one combined exception if OpenVSP reported errors.",
    "read_vsp_reference_geometry": "Read aerodynamic reference area, length, and projected span "
                                   "from a named OpenVSP wing component.",
    "fit_airfoil_cst": "Fit CST coefficients to an airfoil profile.",
    "resolve_section_cst_coeffs": "Fit CST coefficients for each requested section profile in "
                                  "one case-local profiles directory.",
    "validate_section_cst_coeffs": "Validate the shared CST packing: two surfaces per section and "
                                   "n_cst_coeffs values per surface.",
    "convert_vsp3_to_cst": "Convert selected OpenVSP airfoil sections in a case-local VSP3 file "
                           "to CST.",
}
SKILL_INIT_SENTENCE = "Initialize one skill with its metadata and case-directory requirements."


def members():
    """(qualified name, callable, expected plain signature) of every function and method."""
    found = [(name, getattr(kelvane_base, name), sig) for name, sig in FUNCTIONS.items()]
    for cls, methods in ((BaseAgent, AGENT_METHODS), (BaseSkill, SKILL_METHODS)):
        for name, sig in methods.items():
            value = vars(cls)[name]
            found.append((f"{cls.__name__}.{name}", getattr(value, "fget", value), sig))
    return found


def function_node(signature_line):
    """The ast of a signature line "def name(...) -> type"."""
    node = ast.parse(signature_line + ": ...").body[0]
    assert isinstance(node, ast.FunctionDef), signature_line
    return node


def plain_signature(node):
    """"(a, b='x')": a signature's names and defaults, without annotations."""
    args = node.args
    defaults = [None] * (len(args.args) - len(args.defaults)) + list(args.defaults)
    parts = [a.arg if d is None else f"{a.arg}={ast.literal_eval(d)!r}"
             for a, d in zip(args.args, defaults)]
    return "(" + ", ".join(parts) + ")"


def nanobind_help(function):
    """The signature line and docstring that a nanobind function carries."""
    [(signature, docstring, _)] = function.__nb_signature__
    return signature, docstring


def installed_stub_paths():
    folder = pathlib.Path(kelvane_base.__file__).parent
    return folder / "kelvane_base.pyi", folder / "kelvane_base-stubs" / "__init__.pyi"


@pytest.mark.parametrize("qualified, function, expected", members(), ids=lambda v: (
    v if isinstance(v, str) and not v.startswith("(") else None))
def test_every_function_and_method_has_a_described_typed_signature(qualified, function, expected):
    name = qualified.rpartition(".")[2]
    if name == "read_opt_hst":
        # A function of the host's own kind: its typed line is in the stub (the host reads no
        # annotations from a text signature).
        assert inspect.signature(function) == inspect.Signature(
            [inspect.Parameter(p, inspect.Parameter.POSITIONAL_OR_KEYWORD)
             for p in ("hist_file", "scaling_report_file")])
        docstring = function.__doc__
    else:
        signature, docstring = nanobind_help(function)
        node = function_node(signature)
        assert node.name == name
        assert plain_signature(node) == expected
        typed = [a for a in node.args.args if a.arg != "self"]
        assert all(a.annotation is not None for a in typed), signature
        assert node.returns is not None, signature
        assert "object | None" not in signature
        # help() shows the typed line first.
        assert function.__doc__.startswith(signature.removeprefix("def ") + "\n")
    first_line, _, rest = docstring.partition("\n")
    assert first_line.endswith("."), qualified
    if name in FIXED_FIRST_LINES:
        assert first_line == FIXED_FIRST_LINES[name]
    if qualified == "BaseSkill.__init__":
        assert docstring == SKILL_INIT_SENTENCE
    elif qualified != "BaseAgent.skills" and not name.startswith("get_"):
        # Beyond the summary: arguments, the result or the errors.
        assert any(section in rest for section in ("Args:", "Returns:", "Raises:")), qualified


def test_the_topics_a_new_user_could_not_find_are_documented():
    skill_doc = lambda name: vars(BaseSkill)[name].__doc__  # noqa: E731
    assessment = skill_doc("_assess_mesh_quality")
    for text in ('"max_nonorthogonality_pass": {"value": 70}', '"pass_limit"', '"warning_limit"',
                 "None for the defaults"):
        assert text in assessment
    warm_start = kelvane_base.stage_warm_start_field.__doc__
    assert "work_dir: the directory that holds the source case" in warm_start
    assert "not the destination" in warm_start
    metrics = " ".join(skill_doc("build_convergence_metrics").split())
    assert "minus the base-10 logarithm of the field's last initial residual" in metrics
    assert "not a ratio to the first" in metrics
    assert "Plain OpenFOAM solver output" in skill_doc("parse_simulation_log")
    assert "only the last command's exit status" in " ".join(
        skill_doc("_execute_commands").split())
    assert "such as 154" in kelvane_base.detect_latest_time_folder.__doc__


def test_classes_keep_no_docstring_and_the_skill_constructor_its_sentence():
    assert BaseAgent.__doc__ is None and BaseSkill.__doc__ is None
    assert BaseSkill.__init__.__doc__.splitlines()[-1] == SKILL_INIT_SENTENCE


def stub_tree():
    beside, package = installed_stub_paths()
    assert beside.is_file() and package.is_file()
    text = beside.read_text(encoding="utf-8")
    assert package.read_text(encoding="utf-8") == text
    return ast.parse(text)


def test_installed_stub_holds_the_module_interface_in_order():
    tree = stub_tree()
    defined = [n for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))]
    public = [n for n in vars(kelvane_base) if not n.startswith("__") and n != "WORKFLOW_VERSION"]
    assert [n.name for n in defined] == public
    annotated = {n.target.id: n for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert ast.unparse(annotated["WORKFLOW_VERSION"]) == "WORKFLOW_VERSION: str"
    for node in defined:
        runtime = getattr(kelvane_base, node.name)
        if isinstance(node, ast.ClassDef):
            methods = [n for n in node.body if isinstance(n, ast.FunctionDef)]
            assert [m.name for m in methods] == [n for n in vars(runtime) if not n.startswith(
                "__") or n == "__init__"]
            for method in methods:
                value = vars(runtime)[method.name]
                check_stub_function(method, getattr(value, "fget", value))
            attributes = [ast.unparse(n) for n in node.body if isinstance(n, ast.AnnAssign)]
            expected = {"BaseAgent": ["name", "skill_map"],
                        "BaseSkill": ["name", "description", "input_info", "asset_package",
                                      "prereq_skill", "inputs", "case_dir", "adv_params"]}
            assert [a.partition(":")[0] for a in attributes] == expected[node.name]
        else:
            check_stub_function(node, runtime)


def check_stub_function(node, runtime):
    """A stub definition has the runtime's parameters, defaults, types and docstring."""
    docstring = ast.get_docstring(node)
    if node.name == "read_opt_hst":
        assert plain_signature(node) == FUNCTIONS["read_opt_hst"]
        assert docstring == inspect.cleandoc(runtime.__doc__)
        assert ast.unparse(node.returns) == "list[dict[str, Any]]"
        return
    signature, runtime_doc = nanobind_help(runtime)
    expected = function_node(signature)
    assert plain_signature(node) == plain_signature(expected)
    # Types as the signature line names them, module prefixes of typing and abc shortened.
    short = lambda n: ast.unparse(n).replace("typing.", "").replace(  # noqa: E731
        "collections.abc.", "")
    assert [short(a.annotation) for a in node.args.args if a.annotation] == [
        short(a.annotation) for a in expected.args.args if a.annotation]
    assert short(node.returns) == short(expected.returns)
    assert docstring == inspect.cleandoc(runtime_doc)


def run_mypy(tmp_path, *files):
    if importlib.util.find_spec("mypy") is None:
        if os.environ.get("CI"):
            pytest.fail("mypy is not installed (.ci/install-deps installs it)")
        pytest.skip("mypy is not installed")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--check-untyped-defs", "--no-error-summary",
         "--cache-dir", str(tmp_path / "cache"), *map(str, files)],
        cwd=tmp_path, capture_output=True, text=True, timeout=600)


def test_mypy_checks_skill_code_against_the_installed_stub(tmp_path):
    misuse = tmp_path / "misuse.py"
    misuse.write_text(textwrap.dedent("""\
        import pathlib
        import kelvane_base
        skill = kelvane_base.BaseSkill("s", "d", {})
        skill.parse_mesh_log(pathlib.Path("log_mesh.txt"))
        kelvane_base.resolve_use_wall_functions("auto", y_plus="30")
        reveal_type(kelvane_base.stage_warm_start_field("a", "/work", "/work/b"))
        reveal_type(skill.case_dir)
    """))
    result = run_mypy(tmp_path, REPO / "examples" / "demo.py", misuse)
    lines = result.stdout.replace("builtins.", "").splitlines()
    assert not [line for line in lines if "demo.py" in line], result.stdout
    assert any('misuse.py:4: error: Argument 1 to "parse_mesh_log"' in line for line in lines)
    assert any('misuse.py:5: error: Argument "y_plus"' in line for line in lines)
    assert any('misuse.py:6: note: Revealed type is "dict[str, Any]"' in line
               for line in lines), result.stdout
    assert any('misuse.py:7: note: Revealed type is "str | None"' in line
               for line in lines), result.stdout
    assert len([line for line in lines if ": error:" in line]) == 2, result.stdout


@pytest.mark.parametrize("call, error, message", [
    (lambda: BaseSkill("s", "d", {}).parse_mesh_log(pathlib.Path("log")), TypeError,
     "Argument 'mesh_log' has incorrect type (expected str, got PosixPath)"),
    (lambda: kelvane_base.read_opt_hst("h", 5), TypeError,
     "Argument 'scaling_report_file' has incorrect type (expected str, got int)"),
    (lambda: kelvane_base.validate_section_cst_coeffs(None, "8", 1), TypeError,
     "an integer is required"),
    (lambda: kelvane_base.validate_section_cst_coeffs([1.0] * 3, 1, 2, None), ValueError,
     "Expected 4 None CST coefficients for 2 sections and n_cst_coeffs=1, but received 3."),
    (lambda: kelvane_base.compute_pressure_profile_reference_values(None), TypeError,
     "float() argument must be a string or a real number, not 'NoneType'"),
])
def test_conversions_and_messages_are_those_of_the_parameters(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


@pytest.mark.parametrize("call, expected", [
    (lambda: kelvane_base.validate_section_cst_coeffs(None, 8.9, 4), None),
    (lambda: kelvane_base.resolve_solver_name(None, "0.3"), "DARhoSimpleFoam"),
    (lambda: kelvane_base.resolve_use_wall_functions(None, None, None), 0),
    (lambda: kelvane_base.resolve_use_wall_functions(1), 1),
    (lambda: BaseSkill("s", "d", {})._resolve_run_mode(None), "Docker"),
    (lambda: BaseSkill("s", "d", {})._build_box_local_refine_commands(None, True), []),
])
def test_none_and_other_forms_are_accepted_where_they_were(call, expected, monkeypatch):
    monkeypatch.delenv("KELVANE_RUN_MODE", raising=False)
    assert call() == expected
