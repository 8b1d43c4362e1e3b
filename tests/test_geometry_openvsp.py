"""OpenVSP parameter setting, error collection, the package import and the wing reference
geometry, against the OpenVSP stand-in of tests/support."""
import builtins
import math
import os
import sys

import pytest

import kelvane_base as kb
from geometry_fixtures import add_wing, assert_model_closed, save_model, standin, vsp  # noqa: F401


# ---- parameter setters ---------------------------------------------------------------------


@pytest.mark.parametrize("value, expected", [("2.5", 2.5), (3, 3.0), (True, 1.0), (0.25, 0.25)])
def test_geom_setter_sets_the_float_of_the_value(vsp, standin, value, expected):
    wing = vsp.AddGeom("WING", "")
    assert kb.openvsp_set_geom_parm(vsp, wing, "MAC", "WingGeom", value) is None
    parm = vsp.FindParm(wing, "MAC", "WingGeom")
    assert vsp.GetParmVal(parm) == expected
    set_call = [args for name, args in standin.journal() if name == "SetParmVal"][-1]
    assert set_call == (parm, expected) and type(set_call[1]) is float


def test_xsec_setter_sets_a_section_parameter(vsp):
    surf = vsp.GetXSecSurf(vsp.AddGeom("WING", ""), 0)
    xsec = vsp.GetXSec(surf, 1)
    kb.openvsp_set_xsec_parm(vsp, xsec, "ThickChord", "0.15")
    assert vsp.GetParmVal(vsp.GetXSecParm(xsec, "ThickChord")) == 0.15


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda v: kb.openvsp_set_geom_parm(v, "GEOM", "Span", "XSec_1", 1.0),
         "OpenVSP parm not found: geom=GEOM, group=XSec_1, parm=Span"),
        (lambda v: kb.openvsp_set_xsec_parm(v, "XSEC", "ContLERad", 0.0),
         "OpenVSP xsec parm not found: xsec=XSEC, parm=ContLERad"),
    ],
)
def test_setters_refuse_an_absent_parameter_and_leave_its_error_pending(vsp, standin, call,
                                                                        message):
    with pytest.raises(RuntimeError) as err:
        call(vsp)
    assert str(err.value) == message
    assert "SetParmVal" not in standin.names()
    assert len(standin.pending_errors()) == 1  # a setter never drains


def test_setter_converts_the_value_after_the_lookup(vsp, standin):
    wing = vsp.AddGeom("WING", "")
    with pytest.raises(ValueError, match="could not convert string to float: 'wide'"):
        kb.openvsp_set_geom_parm(vsp, wing, "MAC", "WingGeom", "wide")
    assert standin.names()[-1] == "FindParm"
    with pytest.raises(TypeError):
        kb.openvsp_set_geom_parm(vsp, wing, "MAC", "WingGeom", None)
    assert vsp.GetParmVal(vsp.FindParm(wing, "MAC", "WingGeom")) == 1.0


def test_setter_passes_package_exceptions_through(vsp):
    with pytest.raises(TypeError, match="in method 'FindParm', argument 1 of type"):
        kb.openvsp_set_geom_parm(vsp, 7, "MAC", "WingGeom", 1.0)


# ---- error collection ----------------------------------------------------------------------


def test_pending_errors_become_one_message_in_pop_order(vsp, standin):
    standin.record_error("b")
    standin.record_error("a")
    with pytest.raises(RuntimeError) as err:
        kb.openvsp_raise_errors(vsp, 12)
    assert type(err.value) is RuntimeError and str(err.value) == "12: a | b"
    assert standin.pending_errors() == []
    assert kb.openvsp_raise_errors(vsp, "again") is None


def remove(monkeypatch, vsp, *names):
    for name in names:
        monkeypatch.delattr(vsp, name)


@pytest.mark.parametrize(
    "removed, used",
    [
        # Module functions first, even though a factory exists.
        ((), ["GetNumTotalErrors", "PopLastError"]),
        # Without PopLastError: the flat factory's manager, for count and pop alike.
        (("PopLastError",), ["ErrorMgrSingleton_getInstance", "ErrorMgrSingleton.PopLastError",
                             "ErrorMgrSingleton.GetNumTotalErrors"]),
        # SWIG 4.1 builds: no module functions, no flat factory; the class's getInstance.
        (("GetNumTotalErrors", "PopLastError", "ErrorMgrSingleton_getInstance"),
         ["ErrorMgrSingleton.getInstance", "ErrorMgrSingleton.PopLastError"]),
    ],
)
def test_error_api_forms(vsp, standin, monkeypatch, removed, used):
    remove(monkeypatch, vsp, *removed)
    standin.record_error("FindParm::Can't Find Parm MAC WingGeom")
    with pytest.raises(RuntimeError, match="^ctx: FindParm::Can't Find Parm MAC WingGeom$"):
        kb.openvsp_raise_errors(vsp, "ctx")
    assert standin.pending_errors() == []
    calls = [name for name, _ in standin.journal()]
    for name in used:
        assert name in calls
    if not removed:
        assert "ErrorMgrSingleton_getInstance" not in calls


def test_package_without_error_api_raises_nothing(vsp, standin, monkeypatch):
    remove(monkeypatch, vsp, "GetNumTotalErrors", "PopLastError",
           "ErrorMgrSingleton_getInstance", "ErrorMgrSingleton")
    standin.record_error("kept")
    assert kb.openvsp_raise_errors(vsp, "ctx") is None
    assert standin.pending_errors() == ["kept"]


def test_error_api_exception_passes_through(vsp, standin):
    standin.record_error("x")
    boom = OSError("error manager gone")
    standin.inject("PopLastError", exception=boom)
    with pytest.raises(OSError) as err:
        kb.openvsp_raise_errors(vsp, "ctx")
    assert err.value is boom


# ---- the package import --------------------------------------------------------------------


@pytest.mark.parametrize(
    "function, call",
    [
        ("read_vsp_reference_geometry", lambda d: kb.read_vsp_reference_geometry(d / "no.vsp3")),
        ("fit_airfoil_cst", lambda d: kb.fit_airfoil_cst("naca0012", 1, d / "profiles")),
        ("convert_vsp3_to_cst", lambda d: kb.convert_vsp3_to_cst(None, 1, "no.vsp3", "Wing")),
    ],
)
def test_missing_package_is_reported_before_anything_else(tmp_path, monkeypatch, function, call):
    monkeypatch.setitem(sys.modules, "openvsp", None)
    with pytest.raises(RuntimeError) as err:
        call(tmp_path)
    assert str(err.value) == f"{function} requires the `openvsp` Python package."
    assert isinstance(err.value.__cause__, ImportError)
    assert list(tmp_path.iterdir()) == []  # nothing staged


def test_package_is_imported_through_the_hosts_import(vsp, tmp_path, monkeypatch):
    real_import = builtins.__import__

    def failing_import(name, *args, **kwargs):
        if name == "openvsp":
            raise ZeroDivisionError("not an import error")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", failing_import)
    with pytest.raises(ZeroDivisionError, match="not an import error"):
        kb.read_vsp_reference_geometry(tmp_path / "no.vsp3")


# ---- wing reference geometry ---------------------------------------------------------------


@pytest.fixture
def wing_file(vsp, tmp_path):
    """A VSP3 file holding the wing `Wing` (area 20, MAC 2, span 12) and a tail."""
    add_wing(vsp)
    add_wing(vsp, "Tail", 4.0, 1.0, 4.0)
    return save_model(vsp, tmp_path / "plane.vsp3")


def test_reference_geometry_of_a_wing(vsp, standin, wing_file, monkeypatch):
    monkeypatch.chdir(wing_file.parent)
    vsp.AddGeom("WING", "")  # the caller's model is discarded
    standin.record_error("stale")  # and errors left over from before are not reported
    standin.clear_journal()
    result = kb.read_vsp_reference_geometry("./sub/../plane.vsp3", area_fraction="0.5")
    assert list(result.items()) == [
        ("reference_area", 10.0), ("reference_length", 2.0), ("reference_span", 12.0)]
    assert all(type(v) is float for v in result.values())
    assert standin.journal(errors=False)[:2] == [("ClearVSPModel", ()),
                                                 ("ReadVSPFile", (str(wing_file),))]
    assert standin.names()[2:] == ["Update", "FindGeomsWithName"] + ["FindParm"] * 3 + [
        "GetParmVal"] * 3 + ["ClearVSPModel"]
    assert_model_closed(standin)


@pytest.mark.parametrize("fraction, error", [(0, ValueError), (-1.0, ValueError),
                                             ("half", ValueError), (None, TypeError)])
def test_bad_area_fraction_leaves_the_model_alone(vsp, standin, wing_file, fraction, error):
    vsp.AddGeom("WING", "")
    with pytest.raises(error) as err:
        kb.read_vsp_reference_geometry(wing_file, "Wing", fraction)
    if fraction in (0, -1.0):
        assert str(err.value) == "area_fraction must be greater than zero."
    assert len(standin.geoms()) == 1 and "ClearVSPModel" not in standin.names()


@pytest.mark.parametrize("make", [lambda d: d / "missing.vsp3", lambda d: d,
                                  lambda d: d / "a\x00.vsp3", lambda d: d / "a\ud800"],
                         ids=["missing", "folder", "nul", "surrogate"])
def test_missing_file_is_reported_with_its_absolute_path(vsp, standin, tmp_path, monkeypatch,
                                                         make):
    monkeypatch.chdir(tmp_path)
    target = make(tmp_path)
    relative = os.path.relpath(target)
    with pytest.raises(FileNotFoundError) as err:
        kb.read_vsp_reference_geometry(relative, area_fraction=-1)  # the file check comes first
    assert str(err.value) == f"OpenVSP file was not found: {target}"
    assert standin.names() == []


@pytest.mark.parametrize("name, count", [("Fin", 0), ("Wing", 2)])
def test_wing_must_be_unique(vsp, standin, tmp_path, name, count):
    add_wing(vsp)
    add_wing(vsp)
    path = save_model(vsp, tmp_path / "twice.vsp3")
    with pytest.raises(RuntimeError) as err:
        kb.read_vsp_reference_geometry(path, name)
    assert str(err.value) == f"Expected exactly one OpenVSP component named `{name}`, found {count}."
    assert_model_closed(standin)


def test_wing_without_reference_parameters(vsp, standin, tmp_path):
    wing = add_wing(vsp, name="42")
    standin.remove_parm(wing, "WingGeom", "MAC")
    path = save_model(vsp, tmp_path / "bare.vsp3")
    with pytest.raises(RuntimeError) as err:
        kb.read_vsp_reference_geometry(path, 42)
    assert str(err.value) == ("OpenVSP component `42` does not provide WingGeom TotalArea, MAC, "
                              "and TotalProjectedSpan parameters.")
    assert standin.names().count("FindParm") == 3  # all three looked up before the test
    assert_model_closed(standin)  # the refused lookup's error is not left for the next call


@pytest.mark.parametrize(
    "area, mac, span, text",
    [(20.0, 0.0, 12.0, "area=10.0, length=0.0, span=12.0"),
     (-4.0, 2.0, 12.0, "area=-2.0, length=2.0, span=12.0"),
     (20.0, 2.0, 1e-320, None)],
)
def test_non_positive_reference_values(vsp, standin, tmp_path, area, mac, span, text):
    add_wing(vsp, area=area, mac=mac, span=span)
    path = save_model(vsp, tmp_path / "flat.vsp3")
    if text is None:  # a tiny positive span passes
        assert kb.read_vsp_reference_geometry(path, area_fraction=0.5)["reference_span"] == span
        return
    with pytest.raises(ValueError) as err:
        kb.read_vsp_reference_geometry(path, area_fraction=0.5)
    assert str(err.value) == f"Invalid reference geometry from `Wing`: {text}."
    assert_model_closed(standin)


def test_nan_reference_values_pass(vsp, tmp_path):
    add_wing(vsp, mac=math.nan)
    path = save_model(vsp, tmp_path / "nan.vsp3")
    assert math.isnan(kb.read_vsp_reference_geometry(path)["reference_length"])


def test_read_errors_are_collected(vsp, standin, tmp_path):
    path = tmp_path / "broken.vsp3"
    path.write_text("<Vsp_Geometry><Vehicle>")
    with pytest.raises(RuntimeError) as err:
        kb.read_vsp_reference_geometry(path)
    assert str(err.value) == f"OpenVSP failed to read {path}: ReadVSPFile::Error"
    assert_model_closed(standin)


def test_package_exception_passes_through_after_the_closing_clear(vsp, standin, wing_file):
    boom = KeyError("FindGeomsWithName")
    standin.inject("FindGeomsWithName", exception=boom)
    with pytest.raises(KeyError) as err:
        kb.read_vsp_reference_geometry(wing_file)
    assert err.value is boom
    assert_model_closed(standin)


def test_closing_clear_exception_replaces_the_one_in_flight(vsp, standin, wing_file):
    first, closing = KeyError("update"), OSError("clear failed")
    standin.inject("Update", exception=first)
    standin.inject("ClearVSPModel", nth=2, exception=closing)
    with pytest.raises(OSError) as err:
        kb.read_vsp_reference_geometry(wing_file)
    assert err.value is closing and err.value.__context__ is first
