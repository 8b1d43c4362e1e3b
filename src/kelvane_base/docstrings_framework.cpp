// Help of the skill framework: the version text, advanced parameters, BaseAgent, and
// BaseSkill's state and phases.
#include "kelvane_base/docstrings.hpp"

namespace kelvane::py::doc {

// The first literal is the Python signature, and the adjacent literals after it join into one
// body. Each "\n" ends a wrapped line, and a lone "\n" leaves the blank line before Returns. By
// the text, a later call can answer differently from WORKFLOW_VERSION, which keeps the value taken
// at import.
const Help workflow_version = {
    "def _workflow_version() -> str",
    "Return the installed version text of this library.\n"
    "\n"
    "Asks the installed package metadata for the version of the distribution kelvane_base,\n"
    "then of the umbrella distribution kelvane; answers \"version error!\" when neither is\n"
    "installed. The import sets WORKFLOW_VERSION to this value once; later calls ask again\n"
    "and leave WORKFLOW_VERSION as it is.\n"
    "\n"
    "Returns:\n"
    "    The version text, e.g. \"0.1.0\".",
};

// The signature is split right after "skill_name: str, ", and that trailing space keeps the joined
// line readable. Traced with the stated layout, {"mesh": {"n": {"value": 5}}} gives 5 for skill
// "mesh" and parameter "n". A stored {"value": null} gives None, and an entry without "value"
// gives default.
const Help read_case_advanced_parameter = {
    "def read_case_advanced_parameter(case_dir: str | os.PathLike[str], skill_name: str, "
    "parameter_name: str, default: typing.Any = None) -> typing.Any",
    "Read one value from a case's advanced_parameters.json without a skill object.\n"
    "\n"
    "The file maps skill name -> parameter name -> {\"value\": ...}; it is read anew on\n"
    "every call (UTF-8, undecodable bytes dropped).\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory that holds advanced_parameters.json.\n"
    "    skill_name: the skill's block (its text form is looked up).\n"
    "    parameter_name: the parameter's entry (its text form is looked up).\n"
    "    default: returned when the file, the block, the entry or its \"value\" is missing.\n"
    "\n"
    "Returns:\n"
    "    The entry's \"value\" as parsed (a stored null gives None), or default.\n"
    "\n"
    "Raises:\n"
    "    ValueError: the file is not JSON.\n"
    "    AttributeError: the top level or the block is not a JSON object.\n"
    "    shutil.SpecialFileError: the file is a named pipe or another non-regular file.\n"
    "    OSError: the file cannot be read.",
};

// By the text, [1, "a b"] gives ["1", "a b"] with the space kept unescaped. The single string "ab"
// gives ["a", "b"], since a str is itself an iterable of characters.
const Help quoted_values = {
    "def quoted_values(values: collections.abc.Iterable[object]) -> list[str]",
    "Return the text form of each value, in order, for use as command-line arguments.\n"
    "\n"
    "No quoting or escaping is applied, whatever a value holds; a str given as values is\n"
    "iterated character by character.\n"
    "\n"
    "Args:\n"
    "    values: any iterable.\n"
    "\n"
    "Returns:\n"
    "    A new list of str(value) for each value.",
};

namespace agent {

// The name documented here is the <agent name> that get_skill's ValueError text quotes back.
const Help init = {
    "def __init__(self, name: str) -> None",
    "Create an agent with an empty skill registry.\n"
    "\n"
    "Args:\n"
    "    name: the agent's name, stored unchanged as `name` (shown in get_skill's error).",
};

// By the stated rule, registering two skills both named "mesh" leaves a single entry, the later
// object, so get_skill("mesh") returns the second one.
const Help register_skill = {
    "def register_skill(self, skill: typing.Any) -> None",
    "Register a skill under its `name`, replacing one registered under the same name.\n"
    "\n"
    "Args:\n"
    "    skill: the skill object itself (normally a BaseSkill; any object with a `name`).\n"
    "\n"
    "Raises:\n"
    "    AttributeError: an object without `name`.",
};

// One literal is the whole body, with no Args, Returns or Raises sections. "A new list" means
// changing the returned list leaves the registry as it was.
const Help skills = {
    "def skills(self) -> list[typing.Any]",
    "A new list of the registered skills, in registration order.",
};

// Because the match is exact, a skill registered as "Mesh" is not found by "mesh" or "Mesh ", and
// the call raises rather than returning None.
const Help get_skill = {
    "def get_skill(self, skill_name: str) -> typing.Any",
    "Return the skill registered under exactly this name.\n"
    "\n"
    "Args:\n"
    "    skill_name: the registered name (case and blanks count).\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Unknown <agent name> skill: <skill_name>\".",
};

}  // namespace agent

namespace skill {

// The signature is built from three literals, split inside the nested Mapping type. It gives
// asset_package and prereq_skill None defaults, which the getters below hand back.
const Help init = {
    "def __init__(self, name: str, description: str, input_info: "
    "collections.abc.Mapping[str, collections.abc.Mapping[str, typing.Any]], asset_package: "
    "typing.Any = None, prereq_skill: typing.Any = None) -> None",
    "Initialize one skill with its metadata and case-directory requirements.",
};

// The return annotation is split after "Mapping[str, ", and that literal's trailing space carries
// into the joined text.
const Help get_input_info = {
    "def get_input_info(self) -> collections.abc.Mapping[str, collections.abc.Mapping[str, "
    "typing.Any]]",
    "Return the input_info object given to the constructor (input name -> metadata).",
};

const Help get_asset_package = {
    "def get_asset_package(self) -> typing.Any",
    "Return the asset_package given to the constructor.",
};

const Help get_prereq_skill = {
    "def get_prereq_skill(self) -> typing.Any",
    "Return the prereq_skill given to the constructor.",
};

// The bound case comes from bind_case_dir. By the text, calling this after set_inputs and before
// binding again raises the ValueError, because set_inputs sets case_dir to None.
const Help load_advanced_parameters = {
    "def load_advanced_parameters(self) -> None",
    "Load this skill's block of the bound case's advanced_parameters.json into adv_params.\n"
    "\n"
    "adv_params becomes the block stored under the skill's name (parameter -> {\"value\": ...},\n"
    "unchanged), or {} when the file has no such block.\n"
    "\n"
    "Raises:\n"
    "    ValueError: \"Cannot load advanced parameters before the case directory is bound.\",\n"
    "        or a file that is not JSON.\n"
    "    FileNotFoundError: \"Missing advanced parameters file: <path>\".\n"
    "    shutil.SpecialFileError: the file is a named pipe or another non-regular file.",
};

// By the stated rule, input_info {"a": {"default": 1}, "b": {"default": "$prereq.x"}} with inputs
// {"c": 2} gives {"c": 2, "a": 1}, and b is left for the caller to fill.
const Help set_inputs = {
    "def set_inputs(self, inputs: collections.abc.Mapping[str, typing.Any] | "
    "collections.abc.Iterable[tuple[str, typing.Any]]) -> None",
    "Set the skill's inputs, adding input_info's defaults, and unbind the case directory.\n"
    "\n"
    "inputs becomes the explicit inputs followed by the \"default\" of every input_info entry\n"
    "not given explicitly; defaults written as \"$prereq....\" references are left out for the\n"
    "caller to fill. case_dir becomes None: call bind_case_dir afterwards.\n"
    "\n"
    "Args:\n"
    "    inputs: the explicit input values (anything dict() accepts).\n"
    "\n"
    "Raises:\n"
    "    TypeError: inputs that dict() refuses, such as None.",
};

// Traced from the text, "run/../case" under working directory /w becomes "/w/case", whether or not
// that directory exists.
const Help bind_case_dir = {
    "def bind_case_dir(self, case_dir: str | os.PathLike[str]) -> str",
    "Bind the skill to a case directory and return its absolute path.\n"
    "\n"
    "case_dir becomes the absolute, normalised path (not checked, not created).\n"
    "\n"
    "Args:\n"
    "    case_dir: the case directory, relative to the working directory or absolute.\n"
    "\n"
    "Raises:\n"
    "    TypeError: a value that is not a path, such as None.",
};

// The phases raise NotImplementedError in BaseSkill; each skill overrides them.
#define KELVANE_PHASE(phase, purpose)                                         \
  {                                                                           \
    phase, {                                                                  \
      "def " phase "(self) -> typing.Any",                                    \
          purpose                                                             \
          "\n"                                                                \
          "\n"                                                                \
          "Every skill overrides this phase and returns what its host "       \
          "expects.\n"                                                        \
          "\n"                                                                \
          "Raises:\n"                                                         \
          "    NotImplementedError: in BaseSkill itself, without a message.", \
    }                                                                         \
  }

// The size 6 must match the entries: a seventh is a compile error, and fewer leave the rest
// value-initialised. Each macro use expands to {name, {signature, body}}; "prepare", for example,
// yields "def prepare(self) -> typing.Any". This works only because phase is a string literal
// joined to its neighbours.
const Phase phases[6] = {
    KELVANE_PHASE("prepare", "Phase prepare: set up the case (inputs, files, warm start)."),
    KELVANE_PHASE("review_prepare", "Phase review_prepare: report on the prepared case."),
    KELVANE_PHASE("run", "Phase run: launch the solver commands (see _execute_commands)."),
    KELVANE_PHASE("review_run", "Phase review_run: report on the run (see _review_pending_run)."),
    KELVANE_PHASE("analyze", "Phase analyze: read logs and export results."),
    KELVANE_PHASE("review_analyze", "Phase review_analyze: report the analysis to the agent."),
};

#undef KELVANE_PHASE

}  // namespace skill

}  // namespace kelvane::py::doc
