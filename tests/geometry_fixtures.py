"""Fixtures shared by the tests of the OpenVSP geometry and CST functions."""
import importlib
import sys

import pytest

ERROR_API = ("GetNumTotalErrors", "PopLastError", "ErrorMgrSingleton_getInstance")


@pytest.fixture
def vsp(support_on_path, monkeypatch):
    """The OpenVSP stand-in as the package `openvsp`, with an empty model and journal."""
    module = importlib.import_module("openvsp")
    module._standin.reset()
    monkeypatch.setitem(sys.modules, "openvsp", module)
    return module


@pytest.fixture
def standin(vsp):
    return vsp._standin


def add_wing(vsp, name="Wing", area=20.0, mac=2.0, span=12.0):
    """A wing in the loaded model with the given reference parameters; returns its id."""
    wing = vsp.AddGeom("WING", "")
    vsp._standin.set_geom_name(wing, name)
    for parm, value in (("TotalArea", area), ("MAC", mac), ("TotalProjectedSpan", span)):
        vsp.SetParmVal(vsp.FindParm(wing, parm, "WingGeom"), value)
    return wing


def save_model(vsp, path):
    """Writes the loaded model to `path`, then starts the test afresh: empty model, no
    errors, empty journal."""
    vsp.WriteVSPFile(str(path), vsp.SET_ALL)
    assert vsp._standin.pending_errors() == []
    vsp._standin.reset()
    return path


def assert_model_closed(standin):
    """The state every geometry function leaves from its first clear on: the model empty, no
    error pending, and the last model call a ClearVSPModel."""
    assert standin.geoms() == []
    assert standin.pending_errors() == []
    assert standin.names()[-1] == "ClearVSPModel"
