"""Planform helpers: leading-edge offsets, spanwise interpolation and reference geometry."""
import math

import pytest

import kelvane_base as kb


class Loud:
    """A number that records when float() converts it."""

    def __init__(self, log, label, value):
        self.log, self.label, self.value = log, label, value

    def __float__(self):
        self.log.append(self.label)
        return self.value


def test_sweep_to_x_hand_values():
    below_one = math.nextafter(1.0, 0.0)  # tan(pi/4) in double precision
    assert kb.sweep_to_x([0, 1, 3], [45, 0]) == [0.0, below_one, below_one]
    assert kb.sweep_to_x([0, 1, 3, 99], ["0", 0.0]) == [0.0, 0.0, 0.0]
    assert kb.sweep_to_x([], []) == [0.0]
    # radians = angle * (pi/180), the factor rounded first, as math.radians does.
    assert kb.sweep_to_x((0.0, 2.0), (3,))[1] == 0.05240777928304121 * 2.0
    assert kb.sweep_to_x((2.0, 0.0), (-3,))[1] == math.tan(math.radians(-3)) * -2.0


def test_sweep_to_x_converts_station_i_plus_1_first():
    log = []
    z = [Loud(log, "z0", 0.0), Loud(log, "z1", 1.0), Loud(log, "z2", 2.0)]
    kb.sweep_to_x(z, [Loud(log, "s0", 10.0), Loud(log, "s1", 20.0)])
    assert log == ["z1", "z0", "s0", "z2", "z1", "s1"]


@pytest.mark.parametrize(
    "z, sweep, error, message",
    [
        ([0.0], [10.0], IndexError, "list index out of range"),
        ([0, 1], iter([10.0]), TypeError, "object of type 'list_iterator' has no len()"),
        ([0, "one"], [10.0], ValueError, "could not convert string to float: 'one'"),
        ([0, None], [10.0], TypeError, None),
        # the tangent of an infinite angle fails as the host's does, before segment 1 is read
        ([0, 1, 2], [10.0, "-inf", "x"], ValueError, "math domain error"),
        ([0, 1], [math.inf], ValueError, "math domain error"),
    ],
)
def test_sweep_to_x_errors(z, sweep, error, message):
    with pytest.raises(error) as err:
        kb.sweep_to_x(z, sweep)
    if message:
        assert str(err.value) == message


@pytest.mark.parametrize(
    "z, values, fractions, expected",
    [
        ([0, 10], [1, 3], [0.5, 2, 0], [2.0, 5.0, 1.0]),
        ([1, 5, 3], [0, 99, 10], ["0.3"], [3.0000000000000004]),
        ([1e16, 1e16 + 2], [0, 1], [0.5], [0.0]),
        ([0, 10], [1, 3], [], []),
        # Zero span: v0 for every fraction, which is never converted.
        ([4.0], [7], ["x", None], [7.0, 7.0]),
        ([-0.0, 0.0], [2, 9], [0.5], [2.0]),
    ],
)
def test_interpolate_spanwise(z, values, fractions, expected):
    result = kb.interpolate_spanwise(z, values, fractions)
    assert result == expected and all(type(v) is float for v in result)


def test_interpolate_spanwise_edges():
    assert math.isnan(kb.interpolate_spanwise([0, math.nan], [1, 2], [0.5])[0])
    with pytest.raises(IndexError):
        kb.interpolate_spanwise([], [1], [0.5])
    with pytest.raises(ValueError, match="could not convert string to float: 'x'"):
        kb.interpolate_spanwise([0, 1], [1, 2], [0.5, "x"])


@pytest.mark.parametrize(
    "chords, spans, area, length, expected",
    [
        ([1, 2, 3], [2, 2], None, None, (8.0, 2.0)),
        ([1, 2, 3], [2, 2], 10, "0.5", (10.0, 0.5)),
        ((" 2 ",), [], None, None, (0.0, 2.0)),
        ([1], [1], -3, 0, (-3.0, 0.0)),
    ],
)
def test_reference_geometry(chords, spans, area, length, expected):
    result = kb.reference_geometry(chords, spans, area, length)
    assert result == expected and type(result) is tuple and all(type(v) is float for v in result)


def test_reference_geometry_errors():
    with pytest.raises(ZeroDivisionError, match="^division by zero$"):
        kb.reference_geometry([], [1.0], 1.0, 1.0)
    log = []
    with pytest.raises(TypeError, match="has no len"):
        kb.reference_geometry(iter([Loud(log, "c", 1.0)]), [1.0], None, None)
    assert log == ["c"]  # the items are summed before the length is asked for
    with pytest.raises(TypeError):
        kb.reference_geometry([1.0], [1.0], None)  # both references must be passed
