/*
 * Gives the host BaseSkill's execution methods by turning host values into filesystem or UTF-8
 * strings and passing them to the execution library. skill_execute_commands drives the others
 * through the skill's own attributes, so whatever `self` binds for `_resolve_run_mode`,
 * `_write_workflow_script`, `_append_workflow_commands` and `_submit_hpc_job` takes part. It
 * either launches the phase script locally, or writes the allrun file and then either stages a
 * marker or submits the job. skill_review_pending_run reads the same marker that staging writes
 * and submission removes. File work runs with the interpreter lock released, and host objects are
 * only touched while it is held.
 */
#include "kelvane_base/bind_execution.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/text_file.hpp"
#include "execution/box_refine.hpp"
#include "execution/hpc_job.hpp"
#include "execution/launch.hpp"
#include "execution/phase_script.hpp"
#include "execution/run_mode.hpp"
#include "kelvane_base/bind_child.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

namespace ex = kelvane::execution;

// Reads `case_dir` afresh on each call, so a changed attribute is seen by the next step.
std::string case_dir_of(nb::handle self) { return fs_path(nb::getattr(self, "case_dir")); }

// The job directory: `job_dir` when it is true, else the bound case directory, absolute.
std::string job_directory(nb::handle self, nb::handle job_dir) {
  // Falls back to `case_dir` for None and for any other false value, such as an empty text.
  nb::object chosen = truth(job_dir) ? nb::borrow(job_dir) : nb::getattr(self, "case_dir");
  return kelvane::absolute_path(fs_path(chosen));
}

// The text of resource `name` of the package base_assets, read while the resource is
// available as a file.
std::string read_job_template(std::string_view name) {
  // The context from `as_file` is entered and left by hand, because the read must run between
  // `__enter__` and `__exit__` with the lock dropped only for the read itself.
  nb::module_ resources = nb::module_::import_("importlib.resources");
  nb::object resource = resources.attr("files")("base_assets").attr("joinpath")(utf8_text(name));
  nb::object context = resources.attr("as_file")(resource);
  nb::object path = context.attr("__enter__")();
  std::string text;
  try {
    // The path is converted before the lock is released, since `fs_path` touches a host object.
    const std::string file = fs_path(path);
    GilRelease release;
    text = kelvane::read_text_file(file);
  } catch (...) {
    // Leaves the context before the error propagates, so that the file `as_file` made available is
    // released on failure as well.
    context.attr("__exit__")(nb::none(), nb::none(), nb::none());
    throw;
  }
  context.attr("__exit__")(nb::none(), nb::none(), nb::none());
  return text;
}

// Refuses commands given as one text (or bytes), whose characters would each become a
// command line: TypeError "commands must be a list of command lines, not str".
void refuse_single_text(nb::handle commands) {
  // A str passed here would iterate character by character, each character becoming its own
  // command line.
  if (PyUnicode_Check(commands.ptr()) || PyBytes_Check(commands.ptr())) {
    PyErr_Format(PyExc_TypeError, "commands must be a list of command lines, not %.80s",
                 Py_TYPE(commands.ptr())->tp_name);
    throw nb::python_error();
  }
}

// Refuses a skill name or phase that holds a path separator, which would put the phase
// script outside the case directory: ValueError naming the value.
void refuse_path_separator(const char* what, nb::handle text, const std::string& bytes) {
  // Only '/' is looked for, and it is looked for in the filesystem bytes rather than in the text.
  if (bytes.find('/') == std::string::npos) return;
  PyErr_Format(PyExc_ValueError, "%s must not contain a path separator: %R", what, text.ptr());
  throw nb::python_error();
}

// The commands as texts, with the errors the host's str.join gives for a non-iterable or
// an element that is not text; `offset` is the number of lines before the commands.
std::vector<std::string> command_lines(nb::handle commands, size_t offset) {
  // Example: with a 3-line header, a non-text third command (index 2) is reported as "sequence
  // item 5". This matches its position in the full script.
  PyObject* iterator = PyObject_GetIter(commands.ptr());
  if (iterator == nullptr) {
    // Only a TypeError becomes join's message; anything else (an exception that __iter__
    // raised, Ctrl-C's KeyboardInterrupt) passes as it is.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "can only join an iterable");
    }
    throw nb::python_error();
  }
  // Owning the iterator means it is released on every throw below.
  nb::object owner = nb::steal(iterator);
  std::vector<std::string> lines;
  // PyIter_Next returns null both at the end and on an error; the check after the loop tells the
  // two apart.
  while (PyObject* item = PyIter_Next(iterator)) {
    nb::object element = nb::steal(item);
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "sequence item %zu: expected str instance, %.80s found",
                   offset + lines.size(), Py_TYPE(item)->tp_name);
      throw nb::python_error();
    }
    lines.push_back(utf8_of(element));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return lines;
}

// The caller has already checked for exactly three items; each one goes through the host's float
// conversion.
std::array<double, 3> corner_values(nb::handle corner) {
  std::array<double, 3> values{};
  for (size_t i = 0; i < 3; ++i) {
    values[i] = host_float(nb::borrow(corner)[i]);
  }
  return values;
}

// Text as UTF-8 bytes and back, lone surrogates carried along as the surrogatepass rule
// does, so that any text the host can hold passes through a command unchanged.
std::string text_bytes(nb::handle text) {
  // With surrogatepass, a lone surrogate is encoded instead of raising, and text_from_bytes
  // decodes it back the same way.
  nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!bytes.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::str text_from_bytes(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass");
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

// Only a list or a tuple is accepted, so other sequences of the right length are still refused.
bool is_list_or_tuple(nb::handle value, size_t size) {
  return (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) && nb::len(value) == size;
}

nb::object completed_process(const std::string& command, const kelvane::ChildOutput& result) {
  nb::list args;
  // The argv recorded is the one the login shell runs, so the record shows `bash -lc` and the
  // command rather than the bare script.
  for (const std::string& word : ex::login_shell_argv(command)) args.append(fs_text(word));
  return nb::module_::import_("subprocess")
      .attr("CompletedProcess")(args, result.exit_code, utf8_text(result.out),
                                utf8_text(result.err));
}

// The local launch of Direct, Docker and Native: in the background, or waited for.
nb::object launch_locally(nb::handle self, const std::string& script, bool detached) {
  // When detached, the process is started and None is returned with no output. Otherwise the call
  // waits, `check_command_result` is given the exit code and output, and a one-element list is
  // returned.
  const std::string command = ex::launch_command(script);
  const std::string cwd = case_dir_of(self);
  if (detached) {
    start_login_shell(command, cwd);
    return nb::none();
  }
  kelvane::ChildOutput result = run_login_shell(command, cwd);
  ex::check_command_result(result.exit_code, "bash -lc " + command, result.out, result.err);
  nb::list records;
  records.append(completed_process(command, result));
  return records;
}

}  // namespace

// The first handle is the unused `self`. None gives an empty list; any other value must be a pair
// of 3-item lists or tuples, else ValueError.
nb::list skill_build_box_local_refine_commands(nb::handle, nb::handle local_refine_box,
                                               nb::handle is_2d, nb::handle log_file) {
  nb::list out;
  if (local_refine_box.is_none()) return out;
  if (!is_list_or_tuple(local_refine_box, 2) || !is_list_or_tuple(local_refine_box[0], 3) ||
      !is_list_or_tuple(local_refine_box[1], 3)) {
    throw kelvane::ValueError(std::string(ex::kBadRefineBox));
  }
  const ex::RefineBox box{corner_values(local_refine_box[0]), corner_values(local_refine_box[1])};
  // The log name goes through the same surrogatepass round trip as the commands built from it.
  const std::string log = text_bytes(to_text(log_file));
  for (const std::string& command : ex::box_refine_commands(box, truth(is_2d), log)) {
    out.append(text_from_bytes(command));
  }
  return out;
}

// The mode is resolved through the skill's own `_resolve_run_mode`, not through the function below
// directly.
nb::object skill_get_run_mode(nb::handle self) {
  return self.attr("_resolve_run_mode")(fs_text(ex::global_run_mode()));
}

nb::object skill_resolve_run_mode(nb::handle, nb::handle run_mode) {
  // `lower()` is called on whatever was given. A result that is not text, cannot be encoded, or
  // names no mode raises ValueError. The message is formatted with the requested value, not the
  // lowered one.
  nb::object requested =
      run_mode.is_none() ? nb::object(fs_text(ex::global_run_mode())) : nb::borrow(run_mode);
  nb::object lowered = requested.attr("lower")();
  if (PyUnicode_Check(lowered.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(lowered.ptr(), &size);
    if (data == nullptr) {
      PyErr_Clear();  // text UTF-8 cannot hold names no mode
    } else if (auto mode = ex::canonical_run_mode(std::string_view(data, size))) {
      return utf8_text(*mode);
    }
  }
  nb::str message = nb::str(utf8_text(ex::kUnsupportedRunMode)).format(requested);
  PyErr_SetObject(PyExc_ValueError, message.ptr());
  throw nb::python_error();
}

// Both names and the commands are validated before anything is written. The script's name is built
// from the prefix "bash_<name>_<phase>_".
nb::object skill_write_workflow_script(nb::handle self, nb::handle phase, nb::handle commands) {
  const std::string case_dir = case_dir_of(self);
  const nb::str name_text = to_text(nb::getattr(self, "name"));
  const nb::str phase_text = to_text(phase);
  const std::string name = fs_path(name_text);
  const std::string phase_name = fs_path(phase_text);
  refuse_path_separator("Skill name", name_text, name);
  refuse_path_separator("Phase", phase_text, phase_name);
  refuse_single_text(commands);
  const std::string prefix = "bash_" + name + "_" + phase_name + "_";
  const std::vector<std::string> header = ex::phase_script_header();
  // The header length is passed as the offset so that command error indices count from the top of
  // the script.
  const std::string body = ex::phase_script_text(header, command_lines(commands, header.size()));
  std::string script;
  {
    GilRelease release;
    script = ex::write_phase_script(case_dir, prefix, body);
  }
  return fs_text(script);
}

// An existing regular file is returned unchanged. Otherwise the login shell's host-name output
// picks the template, and the script is written and made executable.
nb::object skill_ensure_hpc_job_script(nb::handle self, nb::handle job_dir) {
  const std::string directory = job_directory(self, job_dir);
  const std::string job_script = kelvane::join_path(directory, ex::kJobScriptFile);
  if (kelvane::is_regular_file(job_script)) return fs_text(job_script);
  const kelvane::ChildOutput probe = run_login_shell(ex::kHostNameCommand, directory);
  const std::string_view template_name = ex::job_template_for_host(probe.out);
  const std::string content = ex::job_script_text(read_job_template(template_name));
  {
    GilRelease release;
    ex::write_file(job_script, content);
    ex::make_executable(job_script);
  }
  return fs_text(job_script);
}

nb::object skill_submit_hpc_job(nb::handle self, nb::handle job_dir) {
  const std::string directory = job_directory(self, job_dir);
  // The absolute directory is passed on so the job script exists before submission. The call goes
  // through the skill's attribute.
  self.attr("_ensure_hpc_job_script")(nb::arg("job_dir") = fs_text(directory));
  const kelvane::ChildOutput result = run_login_shell(ex::kSubmitCommand, directory);
  return utf8_text(ex::submission_reply(result.exit_code, result.out, result.err));
}

// The two unnamed handles (execution, extra) are ignored.
nb::object skill_execute_commands(nb::handle self, nb::handle commands, nb::handle run_mode,
                                  nb::handle detached, nb::handle phase, nb::handle, nb::handle,
                                  nb::handle submit) {
  // The mode is resolved first, so an unsupported mode raises before any script is written.
  nb::object mode = self.attr("_resolve_run_mode")(run_mode);
  nb::object script = self.attr("_write_workflow_script")(phase, commands);
  const std::string script_name = fs_path(script);
  // The local branch is taken only when the mode is text and named local. The audit entry is
  // appended before the launch.
  if (PyUnicode_Check(mode.ptr()) && ex::is_local_run_mode(utf8_of(mode))) {
    self.attr("_append_workflow_commands")(phase, nb::arg("script") = script);
    return launch_locally(self, script_name, truth(detached));
  }
  // This check comes after the phase script is written, so the script exists even when this error
  // is raised.
  if (!truth(detached)) throw kelvane::ValueError(std::string(ex::kHpcNeedsDetached));
  const std::string case_dir = case_dir_of(self);
  const std::string allrun = kelvane::join_path(case_dir, ex::kAllrunFile);
  {
    GilRelease release;
    ex::write_file(allrun, ex::allrun_text(script_name));
    ex::make_executable(allrun);
  }
  self.attr("_append_workflow_commands")(phase, nb::arg("script") = script);
  const std::string marker = kelvane::join_path(case_dir, ex::kStagedMarkerFile);
  // With submit false, a JSON marker of phase and script is left for review and None is returned.
  // With submit true, any old marker is removed before submitting from the case directory.
  if (!truth(submit)) {
    nb::dict content;
    content["phase"] = phase;
    content["script"] = script;
    // JSON is built while the lock is held; the release below covers only the write.
    const std::string text =
        utf8_of(nb::module_::import_("json").attr("dumps")(content, nb::arg("indent") = 2));
    GilRelease release;
    ex::write_file(marker, text);
    return nb::none();
  }
  ex::remove_staged_marker(marker);
  return self.attr("_submit_hpc_job")();
}

// The status depends only on the marker's existence: the fixed staged note is used while it
// exists, and the caller's note otherwise.
nb::dict skill_review_pending_run(nb::handle self, nb::handle running_note) {
  const std::string marker = kelvane::join_path(case_dir_of(self), ex::kStagedMarkerFile);
  const bool staged = kelvane::is_regular_file(marker);
  nb::dict answer;
  answer["phase"] = "review_run";
  answer["skill"] = nb::getattr(self, "name");
  answer["status"] = staged ? "staged" : "running";
  answer["note"] = staged ? nb::object(utf8_text(ex::kStagedNote)) : nb::borrow(running_note);
  return answer;
}

}  // namespace kelvane::py
