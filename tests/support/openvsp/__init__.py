"""Stand-in for the OpenVSP Python API (the `openvsp` package), for the tests only.

An in-memory model with the operations the geometry functions call, OpenVSP's error stack
(errors are recorded, not raised; the newest pops first; ClearVSPModel keeps them), a small
VSP3 file format and a real least-squares CST fit. As in the SWIG-built package, vector
results are tuples and an argument of the wrong type raises TypeError. Test hooks (call
journal, injected errors and exceptions, a degree cap) live in `openvsp._standin`.
"""
import functools

from . import _airfoil, _vsp3
from ._state import (
    AIRFOIL_SHAPES,
    KNOWN_SHAPES,
    XS_CST_AIRFOIL,
    XS_FILE_AIRFOIL,
    XS_FOUR_SERIES,
    Curve,
    ErrorObj,
    Geom,
    XSec,
    XSecSurf,
    state,
)

SET_ALL = 0

_TEXT = ("std::string const &", str)
_INT = ("int", int)
_DOUBLE = ("double", (int, float))

# Error codes as OpenVSP numbers them.
_INVALID_PTR = 2
_WRONG_XSEC_TYPE = 6
_CANT_FIND_PARM = 7
_FILE_WRITE_FAILURE = 10
_FILE_READ_FAILURE = 11
_INVALID_TYPE = 4


def _operation(*types):
    """An API operation: checks argument types as SWIG does, journals the call and applies
    what a test injected for it."""

    def wrap(fn):
        name = fn.__name__

        @functools.wraps(fn)
        def call(*args):
            if len(args) != len(types):
                raise TypeError(f"{name}() takes {len(types)} positional arguments")
            for i, (arg, (c_type, py_type)) in enumerate(zip(args, types), 1):
                if not isinstance(arg, py_type):
                    raise TypeError(f"in method '{name}', argument {i} of type '{c_type}'")
            injection = state.enter(name, args)
            if injection is not None and injection.exception is not None:
                raise injection.exception
            result = fn(*args)
            if injection is not None:
                for text in injection.errors:
                    state.add_error(1, text)
                if injection.result is not injection._OWN:
                    result = injection.result
            return result

        return call

    return wrap


# ---- error API: module functions, the flat factory and the class's getInstance -------------


def _error_method(name, fn):
    """A method of the error manager: journalled under the class's name, injectable."""

    def method(self):
        injection = state.enter("ErrorMgrSingleton." + name, ())
        if injection is not None and injection.exception is not None:
            raise injection.exception
        return fn()

    method.__name__ = name
    return method


def _count_errors():
    return len(state.errors)


def _pop_error():
    if not state.errors:
        return ErrorObj(0, "No Error")
    return state.errors.pop()


class ErrorMgrSingleton:
    _instance = None

    @staticmethod
    def getInstance():
        state.enter("ErrorMgrSingleton.getInstance", ())
        if ErrorMgrSingleton._instance is None:
            ErrorMgrSingleton._instance = ErrorMgrSingleton()
        return ErrorMgrSingleton._instance

    GetNumTotalErrors = _error_method("GetNumTotalErrors", _count_errors)
    PopLastError = _error_method("PopLastError", _pop_error)


@_operation()
def ErrorMgrSingleton_getInstance():
    return ErrorMgrSingleton.getInstance()


@_operation()
def GetNumTotalErrors():
    return _count_errors()


@_operation()
def PopLastError():
    return _pop_error()


# ---- model ---------------------------------------------------------------------------------


@_operation()
def ClearVSPModel():
    state.clear_model()


@_operation()
def Update():
    pass


@_operation(_TEXT)
def ReadVSPFile(file_name):
    try:
        geoms = _vsp3.read(file_name, state)
    except (OSError, ValueError, AttributeError, TypeError, SyntaxError):
        # SyntaxError: the XML parser's ParseError
        state.add_error(_FILE_READ_FAILURE, "ReadVSPFile::Error")
        return
    state.geoms.extend(geoms)


@_operation(_TEXT, _INT)
def WriteVSPFile(file_name, set_index):
    try:
        _vsp3.write(state.geoms, file_name)
    except OSError:
        state.add_error(_FILE_WRITE_FAILURE, "WriteVSPFile::Failure writing file " + file_name)


@_operation(_TEXT)
def FindGeomsWithName(name):
    return tuple(g.id for g in state.geoms if g.name == name)


@_operation(_TEXT, _TEXT)
def AddGeom(type_name, parent):
    if type_name != "WING":
        state.add_error(_INVALID_TYPE, "AddGeom::Can't Find Type Name " + type_name)
        return ""
    geom = Geom(state, "WingGeom", "Wing")
    for name, value in (("TotalArea", 10.0), ("MAC", 1.0), ("TotalProjectedSpan", 10.0)):
        geom.add_parm(state, "WingGeom", name, value)
    surf = XSecSurf(state)
    surf.xsecs = [XSec(state, XS_FOUR_SERIES), XSec(state, XS_FOUR_SERIES)]
    geom.surfs.append(surf)
    state.geoms.append(geom)
    return geom.id


@_operation(_TEXT, _INT)
def GetXSecSurf(geom_id, index):
    geom = state.geom_index.get(geom_id)
    if geom is None:
        state.add_error(_INVALID_PTR, "GetXSecSurf::Can't Find Geom " + geom_id)
        return ""
    if not 0 <= index < len(geom.surfs):
        state.add_error(_INVALID_PTR, f"GetXSecSurf::Can't Find XSecSurf {index}")
        return ""
    return geom.surfs[index].id


def _find_xsec(context, surf_id, index):
    surf = state.surfs.get(surf_id)
    if surf is None:
        state.add_error(_INVALID_PTR, f"{context}::Can't Find XSecSurf {surf_id}")
        return None
    if not 0 <= index < len(surf.xsecs):
        state.add_error(_INVALID_PTR, f"{context}::Can't Find XSec {surf_id}:{index}")
        return None
    return surf.xsecs[index]


@_operation(_TEXT)
def GetNumXSec(xsec_surf_id):
    surf = state.surfs.get(xsec_surf_id)
    if surf is None:
        state.add_error(_INVALID_PTR, "GetNumXSec::Can't Find XSecSurf " + xsec_surf_id)
        return 0
    return len(surf.xsecs)


@_operation(_TEXT, _INT)
def GetXSec(xsec_surf_id, xsec_index):
    xsec = _find_xsec("GetXSec", xsec_surf_id, xsec_index)
    return "" if xsec is None else xsec.id


def _replace_curve(xsec, shape):
    for parm in xsec.curve.parms.values():
        state.parms.pop(parm.id, None)
    xsec.curve = Curve(state, shape)
    if shape == XS_FILE_AIRFOIL:
        xsec.curve.points = _airfoil.unit_circle()


@_operation(_TEXT, _INT, _INT)
def ChangeXSecShape(xsec_surf_id, xsec_index, type_index):
    xsec = _find_xsec("ChangeXSecShape", xsec_surf_id, xsec_index)
    if xsec is None:
        return
    if type_index not in KNOWN_SHAPES:
        state.add_error(_INVALID_TYPE, "ChangeXSecShape::Invalid XSec Type")
        return
    _replace_curve(xsec, type_index)


@_operation(_TEXT, _TEXT)
def ReadFileAirfoil(xsec_id, file_name):
    xsec = state.xsecs.get(xsec_id)
    if xsec is None:
        state.add_error(_INVALID_PTR, "ReadFileAirfoil::Can't Find XSec " + xsec_id)
        return
    if xsec.curve.shape != XS_FILE_AIRFOIL:
        state.add_error(_WRONG_XSEC_TYPE, "ReadFileAirfoil::XSec Not XS_FILE_AIRFOIL Type")
        return
    try:
        xsec.curve.points = _airfoil.read_dat(file_name)
    except (OSError, ValueError):
        state.add_error(
            _FILE_READ_FAILURE, "ReadFileAirfoil::Error reading airfoil file " + file_name
        )


def _section_contour(curve):
    if curve.shape == XS_FOUR_SERIES:
        return _airfoil.four_series(
            curve.parm_value("Camber"), curve.parm_value("CamberLoc"), curve.parm_value("ThickChord")
        )
    if curve.shape == XS_FILE_AIRFOIL:
        return curve.points
    return _airfoil.cst_contour(*curve.cst)


@_operation(_TEXT, _INT, _INT)
def FitAfCST(xsec_surf_id, xsec_index, deg):
    xsec = _find_xsec("FitAfCST", xsec_surf_id, xsec_index)
    if xsec is None:
        return
    if xsec.curve.shape not in AIRFOIL_SHAPES:
        state.add_error(_WRONG_XSEC_TYPE, "FitAfCST::XSec Not Fittable Airfoil Type")
        return
    if state.degree_range is not None:
        low, high = state.degree_range
        deg = min(max(deg, low), high)
    contour = _section_contour(xsec.curve)
    fit = _airfoil.fit_cst(contour, deg)
    _replace_curve(xsec, XS_CST_AIRFOIL)
    xsec.curve.cst = fit
    xsec.curve.parms["UpDeg"].value = xsec.curve.parms["LowDeg"].value = float(deg)


def _cst_coefs(context, xsec_id, surface):
    xsec = state.xsecs.get(xsec_id)
    if xsec is None:
        state.add_error(_INVALID_PTR, f"{context}::Can't Find XSec " + xsec_id)
        return ()
    if xsec.curve.shape != XS_CST_AIRFOIL:
        state.add_error(_WRONG_XSEC_TYPE, f"{context}::XSec Not XS_CST_AIRFOIL Type")
        return ()
    return tuple(float(c) for c in xsec.curve.cst[surface])


@_operation(_TEXT)
def GetUpperCSTCoefs(xsec_id):
    return _cst_coefs("GetUpperCSTCoefs", xsec_id, 0)


@_operation(_TEXT)
def GetLowerCSTCoefs(xsec_id):
    return _cst_coefs("GetLowerCSTCoefs", xsec_id, 1)


# ---- parameters ----------------------------------------------------------------------------


@_operation(_TEXT, _TEXT, _TEXT)
def FindParm(parm_container_id, parm_name, group_name):
    geom = state.geom_index.get(parm_container_id)
    parm = None if geom is None else geom.parms.get((group_name, parm_name))
    if parm is None:
        state.add_error(_CANT_FIND_PARM, f"FindParm::Can't Find Parm {parm_name} {group_name}")
        return ""
    return parm.id


@_operation(_TEXT, _TEXT)
def GetXSecParm(xsec_id, name):
    xsec = state.xsecs.get(xsec_id)
    if xsec is None:
        state.add_error(_INVALID_PTR, "GetXSecParm::Can't Find XSec " + xsec_id)
        return ""
    parm = xsec.curve.parms.get(name)
    if parm is None:
        state.add_error(_CANT_FIND_PARM, "GetXSecParm::Can't Find Parm " + name)
        return ""
    return parm.id


@_operation(_TEXT)
def GetParmVal(parm_id):
    parm = state.parms.get(parm_id)
    if parm is None:
        state.add_error(_CANT_FIND_PARM, "GetParmVal::Can't Find Parm " + parm_id)
        return float("nan")
    return parm.value


@_operation(_TEXT, _DOUBLE)
def SetParmVal(parm_id, val):
    parm = state.parms.get(parm_id)
    if parm is None:
        state.add_error(_CANT_FIND_PARM, "SetParmVal::Can't Find Parm " + parm_id)
        return float(val)
    parm.value = float(val)
    return parm.value


from . import _standin  # noqa: E402  the test hooks
