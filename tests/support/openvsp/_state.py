"""The one model of the process, its error stack, the call journal and the test hooks' state."""
import collections
import string

XS_CIRCLE = 1
XS_FOUR_SERIES = 7
XS_FILE_AIRFOIL = 12
XS_CST_AIRFOIL = 13
AIRFOIL_SHAPES = (XS_FOUR_SERIES, XS_FILE_AIRFOIL, XS_CST_AIRFOIL)
KNOWN_SHAPES = (0, XS_CIRCLE) + AIRFOIL_SHAPES


class ErrorObj:
    """One recorded error, as PopLastError returns it."""

    def __init__(self, code, text):
        self._code = code
        self._text = text

    def GetErrorCode(self):
        return self._code

    def GetErrorString(self):
        return self._text


class Parm:
    def __init__(self, state, group, name, value):
        self.id = state.new_id()
        self.group = group
        self.name = name
        self.value = float(value)
        state.parms[self.id] = self


class Curve:
    """The shape of one cross-section: its type, its parameters and its shape data."""

    def __init__(self, state, shape):
        self.shape = shape
        self.parms = {}
        self.points = None  # file airfoil: contour rows, trailing edge first
        self.cst = None  # CST airfoil: (upper, lower, upper_te, lower_te)
        defaults = {
            XS_CIRCLE: {"Diameter": 1.0},
            XS_FOUR_SERIES: {"Camber": 0.0, "CamberLoc": 0.2, "ThickChord": 0.1},
            XS_CST_AIRFOIL: {"ContLERad": 1.0, "UpDeg": 7.0, "LowDeg": 7.0},
        }
        for name, value in defaults.get(shape, {}).items():
            self.add_parm(state, name, value)

    def add_parm(self, state, name, value):
        self.parms[name] = Parm(state, "XSecCurve", name, value)

    def parm_value(self, name):
        return self.parms[name].value


class XSec:
    def __init__(self, state, shape):
        self.id = state.new_id()
        self.curve = Curve(state, shape)
        state.xsecs[self.id] = self


class XSecSurf:
    def __init__(self, state):
        self.id = state.new_id()
        self.xsecs = []
        state.surfs[self.id] = self


class Geom:
    def __init__(self, state, name, type_name):
        self.id = state.new_id()
        self.name = name
        self.type_name = type_name
        self.parms = {}  # (group, name) -> Parm, in creation order
        self.surfs = []
        state.geom_index[self.id] = self

    def add_parm(self, state, group, name, value):
        self.parms[(group, name)] = Parm(state, group, name, value)


class Injection:
    """What a test injects at the nth call of an operation: an exception raised before it
    runs, error texts recorded after it ran (in order, so the last pops first) or a result
    returned in place of its own."""

    _OWN = object()

    def __init__(self, nth, errors, exception, result):
        self.nth = nth
        self.errors = (errors,) if isinstance(errors, str) else tuple(errors or ())
        self.exception = exception
        self.result = result


class State:
    def __init__(self):
        self.next_id = 0
        self.reset()

    def reset(self):
        self.clear_model()
        self.errors = []  # newest last; PopLastError takes from the end
        self.journal = []
        self.calls = collections.Counter()
        self.injections = collections.defaultdict(list)
        self.degree_range = None

    def clear_model(self):
        self.geoms = []
        self.geom_index = {}
        self.surfs = {}
        self.xsecs = {}
        self.parms = {}

    def new_id(self):
        """Ten capital letters, as OpenVSP's ids look; never repeated within one process."""
        n = self.next_id
        self.next_id += 1
        letters = []
        for _ in range(10):
            n, digit = divmod(n, 26)
            letters.append(string.ascii_uppercase[digit])
        return "".join(reversed(letters))

    def add_error(self, code, text):
        self.errors.append(ErrorObj(code, text))

    def enter(self, name, args):
        """Journals a call and applies what was injected for this call of `name`."""
        self.journal.append((name, args))
        self.calls[name] += 1
        for injection in self.injections.get(name, []):
            if injection.nth == self.calls[name]:
                return injection
        return None


state = State()
