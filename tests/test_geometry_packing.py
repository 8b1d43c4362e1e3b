"""The shared CST packing (resolve and validate) and the conversion of VSP3 sections to CST,
against the OpenVSP stand-in."""
import numpy as np
import pytest

import kelvane_base as kb
from geometry_fixtures import add_wing, assert_model_closed, save_model, standin, vsp  # noqa: F401

# ---- resolve_section_cst_coeffs ------------------------------------------------------------


def test_resolve_packs_upper_then_lower_per_section(vsp, standin, tmp_path):
    packing = kb.resolve_section_cst_coeffs([" NACA2412", "naca0012", "naca2412"], 8.7,
                                            str(tmp_path))
    assert type(packing) is list and len(packing) == 48
    assert all(type(v) is float for v in packing)
    profiles = tmp_path / "profiles"
    first = kb.fit_airfoil_cst("naca2412", 8, profiles)
    second = kb.fit_airfoil_cst("naca0012", 8, profiles)
    assert packing[0:8] == first["upper"].tolist() and packing[8:16] == first["lower"].tolist()
    assert packing[16:24] == second["upper"].tolist()
    assert packing[24:32] == second["lower"].tolist()
    assert packing[32:48] == packing[0:16]  # the same profile is fitted and packed again
    assert sorted(p.name for p in profiles.iterdir()) == ["naca0012.dat", "naca2412.dat"]
    assert standin.names().count("ReadFileAirfoil") == 3 + 2  # one fit per section, two here


def test_resolve_of_no_sections(vsp, standin, tmp_path):
    assert kb.resolve_section_cst_coeffs([], 8, str(tmp_path)) == []
    assert list(tmp_path.iterdir()) == [] and standin.names() == []
    # the join alone never fails for text, whatever it holds
    assert kb.resolve_section_cst_coeffs([], 8, "case\x00\ud800") == []


def test_resolve_with_a_count_below_2_stages_the_first_profile(vsp, tmp_path):
    with pytest.raises(ValueError, match=r"^num_cst_coeffs must be >= 2\.$"):
        kb.resolve_section_cst_coeffs(["naca0012", "naca2412"], 1, str(tmp_path))
    assert [p.name for p in (tmp_path / "profiles").iterdir()] == ["naca0012.dat"]


@pytest.mark.parametrize(
    "count, case_dir, error, message",
    [
        ("8", "case", TypeError, "an integer is required"),
        (None, "case", TypeError, "an integer is required"),
        (2**31, "case", OverflowError, "value too large to convert to int"),
        (-(2**31) - 1, "case", OverflowError, "value too large to convert to int"),
        (8, None, TypeError, "expected str, bytes or os.PathLike object, not NoneType"),
        (8, b"case", TypeError,
         "Argument 'case_dir' has incorrect type (expected str, got bytes)"),
        ("8", 3, TypeError, "an integer is required"),  # declared arguments in order
    ],
)
def test_resolve_declared_argument_types(vsp, standin, count, case_dir, error, message):
    with pytest.raises(error) as err:
        kb.resolve_section_cst_coeffs([], count, case_dir)
    assert str(err.value) == message


def test_resolve_refuses_a_path_object(vsp, tmp_path):
    with pytest.raises(TypeError, match=r"^Argument 'case_dir' has incorrect type \(expected "
                                        r"str, got PosixPath\)$"):
        kb.resolve_section_cst_coeffs([], 8, tmp_path)


# ---- validate_section_cst_coeffs -----------------------------------------------------------


@pytest.mark.parametrize(
    "coeffs, count, sections, label",
    [(None, 8, 4, "section"), (None, -1.5, 4, None), ([], 8, 0, "section"),
     ([0.0] * 32, 8, 2, "section"), (np.zeros(12), 3.9, 2.2, "slice")],
)
def test_validate_accepts(coeffs, count, sections, label):
    assert kb.validate_section_cst_coeffs(coeffs, count, sections, label) is None


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([0.0] * 31, 8, 2), {}, "Expected 32 section CST coefficients for 2 sections and "
                                 "n_cst_coeffs=8, but received 31."),
        (("abc", 1, 1), {"label": None}, "Expected 2 None CST coefficients for 1 sections and "
                                         "n_cst_coeffs=1, but received 3."),
        (([], -1.5, 3), {"label": "tip"}, "Expected -6 tip CST coefficients for 3 sections and "
                                          "n_cst_coeffs=-1, but received 0."),
        (([], -(2**31), -(2**31)), {}, "Expected 9223372036854775808 section CST coefficients "
                                       "for -2147483648 sections and n_cst_coeffs=-2147483648, "
                                       "but received 0."),
    ],
)
def test_validate_refuses_a_wrong_length(args, kwargs, message):
    with pytest.raises(ValueError) as err:
        kb.validate_section_cst_coeffs(*args, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((None, "8", 4), TypeError, "an integer is required"),
        ((None, 8, None), TypeError, "an integer is required"),
        ((None, 8, 4, 3), TypeError, "Argument 'label' has incorrect type (expected str, got int)"),
        ((None, "8", 4, 3), TypeError, "an integer is required"),
        ((None, 8, 2**31), OverflowError, "value too large to convert to int"),
        ((5, 8, 4), TypeError, "object of type 'int' has no len()"),
    ],
)
def test_validate_declared_argument_types(args, error, message):
    with pytest.raises(error) as err:
        kb.validate_section_cst_coeffs(*args)
    assert str(err.value) == message
