"""Test hooks of the OpenVSP stand-in; not part of the OpenVSP API."""
from ._state import Injection, state
from ._state import XS_CIRCLE  # noqa: F401  a section shape that FitAfCST refuses


_ERROR_API = ("GetNumTotalErrors", "PopLastError")


def reset():
    """An empty model, no errors, an empty journal, no injections and no degree cap."""
    state.reset()


def clear_journal():
    state.journal.clear()


def journal(errors=True):
    """The calls so far as (name, args) pairs; without the error API when `errors` is false."""
    return [
        (n, a)
        for n, a in state.journal
        if errors or not (n.startswith("ErrorMgrSingleton") or n in _ERROR_API)
    ]


def names(errors=False):
    return [n for n, _ in journal(errors)]


def inject(name, nth=1, *, error=(), exception=None, result=Injection._OWN):
    """At the `nth` call of operation `name` (counted from the last reset): raise `exception`
    before the operation runs, or let it run and then record the error text(s) `error` (the
    last one pops first) and return `result` in place of its own."""
    state.injections[name].append(Injection(nth, error, exception, result))


def cap_degree(low, high):
    """Clamp fit degrees into [low, high], as real OpenVSP keeps them within 2..30."""
    state.degree_range = (low, high)


def record_error(text, code=1):
    state.add_error(code, text)


def pending_errors():
    """Texts of the pending errors, oldest first."""
    return [e.GetErrorString() for e in state.errors]


def geoms():
    return list(state.geoms)


def xsec(xsec_id):
    return state.xsecs[xsec_id]


def set_geom_name(geom_id, name):
    state.geom_index[geom_id].name = name


def remove_parm(geom_id, group, name):
    parm = state.geom_index[geom_id].parms.pop((group, name))
    state.parms.pop(parm.id)


def add_section(geom_id, shape):
    """Appends a section of `shape` to the first cross-section surface of a geometry."""
    from ._state import XSec

    state.geom_index[geom_id].surfs[0].xsecs.append(XSec(state, shape))
