"""Conversion of the airfoil sections of a VSP3 file to CST, against the OpenVSP stand-in."""
import os
import re

import pytest

import kelvane_base as kb
from geometry_fixtures import add_wing, assert_model_closed, save_model, standin, vsp  # noqa: F401

FOUR_SERIES, CST = 7, 13


def sections(vsp, path, name="Airfoil", which=0):
    """(shape, ContLERad or None, CST degree or None) of each section of the named geometry
    as the file holds it; the model is emptied again afterwards."""
    vsp.ReadVSPFile(str(path))
    geom = vsp.FindGeomsWithName(name)[which]
    surf = vsp.GetXSecSurf(geom, 0)
    result = []
    for i in range(vsp.GetNumXSec(surf)):
        curve = vsp._standin.xsec(vsp.GetXSec(surf, i)).curve
        if curve.shape == CST:
            result.append((CST, curve.parm_value("ContLERad"), len(curve.cst[0]) - 1))
        else:
            result.append((curve.shape, None, None))
    vsp._standin.reset()
    return result


@pytest.fixture
def case(vsp, tmp_path):
    """A case directory whose airfoil.vsp3 holds `Airfoil` with four four-series sections,
    then another wing `Other`."""
    airfoil = add_wing(vsp, "Airfoil")
    for _ in range(2):
        vsp._standin.add_section(airfoil, FOUR_SERIES)
    add_wing(vsp, "Other")
    save_model(vsp, tmp_path / "airfoil.vsp3")
    return tmp_path


def test_every_section_is_converted_by_default(vsp, standin, case):
    vsp.AddGeom("WING", "")  # the caller's model is discarded
    standin.clear_journal()
    assert kb.convert_vsp3_to_cst(str(case), 6, "airfoil.vsp3", "Airfoil") is None
    path = str(case / "airfoil.vsp3")
    calls = standin.journal(errors=False)
    geom, surf = calls[3][1][0], calls[4][1][0]
    assert calls[:5] == [("ClearVSPModel", ()), ("ReadVSPFile", (path,)),
                         ("FindGeomsWithName", ("Airfoil",)), ("GetXSecSurf", (geom, 0)),
                         ("GetNumXSec", (surf,))]
    per_section = [n for n, _ in calls[5:-3]]
    assert per_section == ["FitAfCST", "GetXSec", "GetXSecParm", "SetParmVal"] * 4
    assert [a for n, a in calls if n == "FitAfCST"] == [(surf, i, 5) for i in range(4)]
    assert calls[-3:] == [("Update", ()), ("WriteVSPFile", (path, 0)), ("ClearVSPModel", ())]
    assert_model_closed(standin)
    assert sections(vsp, path) == [(CST, 0.0, 5)] * 4
    assert sections(vsp, path, "Other") == [(FOUR_SERIES, None, None)] * 2


def test_chosen_sections_only(vsp, case):
    kb.convert_vsp3_to_cst(case, 8.9, "airfoil.vsp3", "Airfoil", ["1", 2.0])
    assert sections(vsp, case / "airfoil.vsp3") == [
        (FOUR_SERIES, None, None), (CST, 0.0, 7), (CST, 0.0, 7), (FOUR_SERIES, None, None)]


def test_no_sections_still_rewrites_the_file(vsp, standin, case):
    kb.convert_vsp3_to_cst(case, 8, "airfoil.vsp3", "Airfoil", ())
    assert "FitAfCST" not in standin.names() and "WriteVSPFile" in standin.names()


def test_first_of_same_named_geometries_is_converted(vsp, tmp_path):
    add_wing(vsp, "7")
    add_wing(vsp, "7")
    save_model(vsp, tmp_path / "twins.vsp3")
    kb.convert_vsp3_to_cst(tmp_path, 4, "twins.vsp3", 7)  # the name is looked up as text
    assert sections(vsp, tmp_path / "twins.vsp3", "7", 0) == [(CST, 0.0, 3)] * 2
    assert sections(vsp, tmp_path / "twins.vsp3", "7", 1) == [(FOUR_SERIES, None, None)] * 2


def test_absolute_file_name_is_used_where_it_lies(vsp, case):
    kb.convert_vsp3_to_cst("/nonexistent", 3, str(case / "airfoil.vsp3"), "Airfoil", [0])
    assert sections(vsp, case / "airfoil.vsp3")[0] == (CST, 0.0, 2)


@pytest.mark.parametrize("count, error", [(1, ValueError), ("8.5", ValueError),
                                          (None, TypeError)])
def test_bad_count_is_refused_before_the_file_check(vsp, standin, tmp_path, count, error):
    with pytest.raises(error) as err:
        kb.convert_vsp3_to_cst(tmp_path, count, "missing.vsp3", "Airfoil")
    if count == 1:
        assert str(err.value) == "n_cst_coeffs must be >= 2."
    assert standin.names() == []


# Names that no file can have (a NUL byte, a lone surrogate) are no file either.
@pytest.mark.parametrize("case_dir, name", [("cases/c1", "missing.vsp3"), ("cases/c1", "folder"),
                                            ("cases/c1", "a\x00.vsp3"), ("cases/c1", "a\ud800"),
                                            ("cases\x00", "a.vsp3")])
def test_file_must_exist_in_the_case(vsp, standin, tmp_path, monkeypatch, case_dir, name):
    (tmp_path / "cases" / "c1" / "folder").mkdir(parents=True)
    monkeypatch.chdir(tmp_path)
    vsp.AddGeom("WING", "")
    standin.clear_journal()
    with pytest.raises(FileNotFoundError) as err:
        kb.convert_vsp3_to_cst(case_dir, 8, name, "Airfoil")
    assert str(err.value) == f"Case-local {name} was not found: {case_dir}/{name}"
    assert standin.names() == [] and len(standin.geoms()) == 1


@pytest.mark.parametrize(
    "case_dir, message",
    [(None, "expected str, bytes or os.PathLike object, not NoneType"),
     (b"/tmp", "Can't mix strings and bytes in path components")],
)
def test_case_dir_is_joined_as_the_host_joins(vsp, case_dir, message):
    with pytest.raises(TypeError) as err:
        kb.convert_vsp3_to_cst(case_dir, 8, "a.vsp3", "Airfoil")
    assert str(err.value) == message


@pytest.mark.parametrize(
    "arrange, indices, message",
    [
        (lambda s: None, ["1", "x"], "invalid literal for int() with base 10: 'x'"),
        (lambda s: s.inject("ReadVSPFile", error="ReadVSPFile::Error"), None,
         "OpenVSP failed to read airfoil.vsp3: ReadVSPFile::Error"),
        (lambda s: s.inject("FindGeomsWithName", result=()), None,
         "Could not find the `Airfoil` geometry in airfoil.vsp3."),
        (lambda s: s.inject("FitAfCST", 2, error="FitAfCST::XSec Not Fittable Airfoil Type"),
         None, "FitAfCST: FitAfCST::XSec Not Fittable Airfoil Type"),
        (lambda s: s.inject("GetXSecParm", 3, result=""), None,
         "OpenVSP xsec parm not found: xsec=<id>, parm=ContLERad"),
        # Errors of steps without a drain of their own surface at the next one.
        (lambda s: s.inject("GetXSec", 1, error="late"), None, "FitAfCST: late"),
        (lambda s: s.inject("Update", error="u"), None, "OpenVSP failed to write airfoil.vsp3: u"),
        (lambda s: s.inject("WriteVSPFile", error="disk full"), None,
         "OpenVSP failed to write airfoil.vsp3: disk full"),
    ],
)
def test_failures_inside_the_guarded_block(vsp, standin, case, arrange, indices, message):
    path = case / "airfoil.vsp3"
    before = path.read_bytes()
    arrange(standin)
    with pytest.raises((RuntimeError, ValueError)) as err:
        kb.convert_vsp3_to_cst(case, 8, "airfoil.vsp3", "Airfoil", indices)
    assert re.sub(r"xsec=[A-Z]{10}", "xsec=<id>", str(err.value)) == message
    assert_model_closed(standin)
    if "write" not in message:
        assert path.read_bytes() == before  # the file changes only at the write
    if indices is not None:
        assert "FitAfCST" not in standin.names()


def test_a_section_that_cannot_be_fitted(vsp, standin, tmp_path):
    wing = add_wing(vsp, "Airfoil")
    standin.add_section(wing, standin.XS_CIRCLE)
    save_model(vsp, tmp_path / "round.vsp3")
    before = (tmp_path / "round.vsp3").read_bytes()
    with pytest.raises(RuntimeError, match="^FitAfCST: FitAfCST::XSec Not Fittable Airfoil Type$"):
        kb.convert_vsp3_to_cst(tmp_path, 8, "round.vsp3", "Airfoil")
    assert (tmp_path / "round.vsp3").read_bytes() == before
    assert_model_closed(standin)


def test_closing_clear_exception_replaces_the_one_in_flight(vsp, standin, case):
    first, closing = ValueError("fit"), OSError("clear")
    standin.inject("FitAfCST", exception=first)
    standin.inject("ClearVSPModel", 2, exception=closing)
    with pytest.raises(OSError) as err:
        kb.convert_vsp3_to_cst(case, 8, "airfoil.vsp3", "Airfoil")
    assert err.value is closing and err.value.__context__ is first


def test_standin_files_round_trip_with_new_ids(vsp, standin, case):
    path = case / "airfoil.vsp3"
    vsp.ReadVSPFile(str(path))
    vsp.WriteVSPFile(str(case / "again.vsp3"), vsp.SET_ALL)
    ids = re.compile(r"[A-Z]{10}")
    first, again = path.read_text(), (case / "again.vsp3").read_text()
    assert ids.sub("ID", first) == ids.sub("ID", again)
    assert set(ids.findall(first)).isdisjoint(ids.findall(again))
    assert os.path.getsize(path) > 0
