"""OpenFOAM case preparation as skills see it: the selection rules for solver, wall functions
and pressure-profile references."""
import math

import pytest

import kelvane_base as kb

NAMES = "['DAHisaFoam', 'DARhoSimpleCFoam', 'DARhoSimpleFoam', 'DASimpleFoam']"


def unsupported(name):
    return "Unsupported solver_name `%s`. Expected one of: %s" % (name, NAMES)


# ---------------------------------------------------------------- solver selection

@pytest.mark.parametrize("args, expected", [
    ((None, 0.05), "DASimpleFoam"), ((None, 0.1), "DASimpleFoam"), ((None, "0.1"), "DASimpleFoam"),
    ((None, -0.5), "DASimpleFoam"), ((None, -math.inf), "DASimpleFoam"),
    ((None, math.nextafter(0.1, 1)), "DARhoSimpleFoam"), ((None, 0.3), "DARhoSimpleFoam"),
    ((None, " 0.3 "), "DARhoSimpleFoam"), ((None, 0.4), "DARhoSimpleCFoam"),
    ((None, 0.999), "DARhoSimpleCFoam"), ((None, 1.0), "DAHisaFoam"), ((None, math.nan), "DAHisaFoam"),
    ((None, math.inf), "DAHisaFoam"), ((None, True), "DAHisaFoam"),
    ((" ", 0.3), "DARhoSimpleFoam"), (("None", 0.3), "DARhoSimpleFoam"),
    ((" NULL\t", 0.3), "DARhoSimpleFoam"), (("nuLL", 0.3), "DARhoSimpleFoam"),
    ((" DASimpleFoam ", 2.0), "DASimpleFoam"), (("DAHisaFoam", 0.05), "DAHisaFoam"),
    ((None, 2.0, "DARhoSimpleCFoam"), "DARhoSimpleCFoam"),
    ((None, 0.5, "rhoCentralFoam"), "DARhoSimpleCFoam"),
    (("DASimpleFoam", 2.0, "rhoCentralFoam"), "DASimpleFoam"),
    ((None, 0.3, "DAHisaFoam", 0.05), "DARhoSimpleCFoam"),
    ((None, 0.08, "DAHisaFoam", 0.05), "DASimpleFoam"),
    ((None, 1.2, "DAHisaFoam", 1.5), "DARhoSimpleFoam"),
    ((None, 0.5, "DAHisaFoam", "0.6"), "DARhoSimpleFoam"),
])
def test_resolve_solver_name(args, expected):
    result = kb.resolve_solver_name(*args)
    assert result == expected and type(result) is str


@pytest.mark.parametrize("args, error, message", [
    (("dasimplefoam", 0.3), ValueError, unsupported("dasimplefoam")),
    (("nil", 0.3), ValueError, unsupported("nil")),
    (("null solver", 0.3), ValueError, unsupported("null solver")),
    ((0, 0.3), ValueError, unsupported("0")),
    ((None, 2.0, "rhoCentralFoam"), ValueError, unsupported("rhoCentralFoam")),
    ((None, 2.0, None), ValueError, unsupported("None")),
    ((None, 2.0, " DAHisaFoam"), ValueError, unsupported(" DAHisaFoam")),
    (("x\udc80", 0.3), ValueError, unsupported("x\udc80")),
    (("DASimpleFoam", None), TypeError, "must be a string or a real number, not 'NoneType'"),
    (("DASimpleFoam", "fast", "DAHisaFoam", None), ValueError,
     "could not convert string to float: 'fast'"),
    (("DASimpleFoam", 0.3, "DAHisaFoam", "x"), ValueError,
     "could not convert string to float: 'x'"),
])
def test_resolve_solver_name_errors(args, error, message):
    with pytest.raises(error) as raised:
        kb.resolve_solver_name(*args)
    assert message in str(raised.value)


# ---------------------------------------------------------------- wall functions

@pytest.mark.parametrize("args, expected", [
    (("auto", 50, -1), 1), (("auto", 1, -1), 0), (("auto", 50, 1e-6), 0), ((None,), 0),
    ((None, 5), 1), ((None, 4.999), 0), (("", 30), 1), (("NONE", "30"), 1),
    ((" Null ", 30, 0), 1), (("auto", 30, "1e-5"), 0), (("auto", 30, " 0 "), 1),
    (("auto", 30, "abc"), 1), (("auto", 30, []), 1), (("auto", 30, math.nan), 1),
    (("auto", math.nan), 0), (("auto", 100, None, 150), 0), (("auto", None, -1, "x"), 0),
    (("AUTO", 5.0, None, "5"), 1), ((" auto\n", 1e9, 1e-300), 0), (("\t",), 0),
    ((1, "abc", "abc", "x"), 1), ((" 1 ", "abc", "abc"), 1), ((0, "abc", 10**400, "x"), 0),
])
def test_resolve_use_wall_functions(args, expected):
    result = kb.resolve_use_wall_functions(*args)
    assert result == expected and type(result) is int


@pytest.mark.parametrize("args, error, message", [
    ((True,), ValueError, "use_wall_functions must be 1, 0, or auto."),
    ((1.0,), ValueError, "use_wall_functions must be 1, 0, or auto."),
    (("yes", "abc"), ValueError, "use_wall_functions must be 1, 0, or auto."),
    (("on",), ValueError, "use_wall_functions must be 1, 0, or auto."),
    (("2",), ValueError, "use_wall_functions must be 1, 0, or auto."),
    (("auto", "abc"), ValueError, "could not convert string to float: 'abc'"),
    (("auto", "abc", None, "x"), ValueError, "could not convert string to float: 'abc'"),
    (("auto", 30, None, "x"), ValueError, "could not convert string to float: 'x'"),
    (("auto", [], None), TypeError, "not 'list'"),
    (("auto", 30, 10**400), OverflowError, "int too large to convert to float"),
])
def test_resolve_use_wall_functions_errors(args, error, message):
    with pytest.raises(error) as raised:
        kb.resolve_use_wall_functions(*args)
    assert type(raised.value) is error and message in str(raised.value)


# ---------------------------------------------------------------- pressure profiles

KEYS = ["reference_pressure", "pressure_coefficient_scale", "rho0", "u0"]


@pytest.mark.parametrize("args, values", [
    ((0.3,), (101325.0, 6383.4749999999985, 1.1768292682926829, 104.15661284815285)),
    ((0.1,), (0.0, 602.7000000000002, 1.0, 34.71887094938429)),
    (("0.1",), (0.0, 602.7000000000002, 1.0, 34.71887094938429)),
    ((0.05,), (0.0, 150.67500000000004, 1.0, 17.359435474692145)),
    ((0.8,), (101325.0, 45393.60000000001, 1.1768292682926829, 277.7509675950743)),
    ((2.0, 220.0), (101325.0, 283709.99999999994, 1.6047671840354767, 594.6292962846684)),
    ((-0.3,), (0.0, 5424.299999999999, 1.0, -104.15661284815285)),
    ((0.1000000001,), (101325.0, None, 1.1768292682926829, None)),
])
def test_pressure_reference_values(args, values):
    result = kb.compute_pressure_profile_reference_values(*args)
    assert list(result) == KEYS and all(type(v) is float for v in result.values())
    for key, value in zip(KEYS, values):
        if value is not None:
            assert result[key] == value, key


def test_pressure_reference_values_with_integer_text_and_nan_arguments():
    assert kb.compute_pressure_profile_reference_values(1, "300", 287, True)["rho0"] == \
        101325.0 / (287.0 * 300.0)
    nan_t = kb.compute_pressure_profile_reference_values(0.3, math.nan)
    assert nan_t["reference_pressure"] == 101325.0 and math.isnan(nan_t["u0"])
    nan_m = kb.compute_pressure_profile_reference_values(math.nan)
    assert nan_m["rho0"] == 1.1768292682926829 and math.isnan(nan_m["pressure_coefficient_scale"])


@pytest.mark.parametrize("args, error, message", [
    ((0.3, 0, -1, 0), ValueError, "temperature must be positive."),
    ((0.3, 300, 0), ValueError, "gas_constant must be positive."),
    ((0.3, 300, 287, -1.4), ValueError, "heat_capacity_ratio must be positive."),
    ((0,), ValueError, "pressure_coefficient_scale must be positive."),
    ((1e-170,), ValueError, "pressure_coefficient_scale must be positive."),
    ((0.3, -5, 287, "gamma"), ValueError, "could not convert string to float: 'gamma'"),
    ((None, "x"), TypeError, "must be a string or a real number, not 'NoneType'"),
])
def test_pressure_reference_value_errors(args, error, message):
    with pytest.raises(error) as raised:
        kb.compute_pressure_profile_reference_values(*args)
    assert message in str(raised.value)


@pytest.mark.parametrize("item, suffix", [
    (0.2, "span_20%"), (0.125, "span_12.5%"), (0.07, "span_7%"), (0.29, "span_29%"),
    (1 / 3, "span_33.3333%"), (0.0, "span_0%"), (-0.0, "span_0%"), (-0.5, "span_-50%"),
    (1, "span_100%"), ("0.5", "span_50%"), (0.0005, "span_0.05%"), (1e-9, "span_1e-07%"),
    (0.9999999, "span_100%"), (12345.675, "span_1.23457e+06%"),
    (1e18, "span_100000000000000000000%"), (1e21, "span_99999999999999991611392%"),
    (True, "span_100%"), (-0.004, "span_-0.4%"),
])
def test_plot_suffixes(item, suffix):
    assert kb.pressure_profile_plot_suffixes([item]) == [suffix]


def test_plot_suffixes_walk_any_iterable_once():
    assert kb.pressure_profile_plot_suffixes(x / 10 for x in (1, 2, 5)) == \
        ["span_10%", "span_20%", "span_50%"]
    assert kb.pressure_profile_plot_suffixes(()) == []


@pytest.mark.parametrize("fractions, error, message", [
    ([0.2, None], TypeError, "must be a string or a real number, not 'NoneType'"),
    ([0.2, math.inf], OverflowError, "cannot convert float infinity to integer"),
    ([1e307], OverflowError, "cannot convert float infinity to integer"),
    ([math.nan], ValueError, "cannot convert float NaN to integer"),
    ([0.1, "x"], ValueError, "could not convert string to float: 'x'"),
    (5, TypeError, "not iterable"),
])
def test_plot_suffix_errors(fractions, error, message):
    with pytest.raises(error) as raised:
        kb.pressure_profile_plot_suffixes(fractions)
    assert type(raised.value) is error and message in str(raised.value)
