/*
 * Implements a skill's viewer and server methods by building shell commands and running them in
 * login shells in the bound case directory. Each value that reaches a command line is first turned
 * into bytes as the host would encode it. Ports, server modes, identifiers and list items are
 * checked before any command is built, so a refused value starts nothing. Gallery and result
 * viewers start through the instance's _start_wrapper_server, and the viewer launcher goes through
 * _execute_commands. The review methods pair a running flag with a localhost address.
 */
#include "kelvane_base/bind_viewers.hpp"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/paths.hpp"
#include "common/text_file.hpp"
#include "execution/launch.hpp"
#include "kelvane_base/bind_child.hpp"
#include "kelvane_base/convert.hpp"
#include "viewers/server_commands.hpp"
#include "viewers/viewer_commands.hpp"

namespace kelvane::py {
namespace {

namespace vw = kelvane::viewers;

// The working directory of the children: the bound case directory, or empty (the
// process's own) while none is bound.
std::string child_directory(nb::handle self) {
  nb::object case_dir = nb::getattr(self, "case_dir");
  // Empty means the children run in the process's own working directory.
  return case_dir.is_none() ? std::string() : fs_path(case_dir);
}

// The bytes a command line holds for a text, as the host's child-process facility encodes
// it (os.fsencode). A NUL stays in and is refused when the child is started.
std::string command_bytes(nb::handle text) {
  // The new reference is stolen; text the filesystem encoding cannot hold raises here.
  nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(text.ptr()));
  if (!bytes.is_valid()) throw nb::python_error();
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The text form of a value, str(value), as command bytes.
std::string text_form(nb::handle value) { return command_bytes(to_text(value)); }

[[noreturn]] void raise_refused(const char* format, nb::handle value) {
  // %R inserts the repr of the refused value, for example "Invalid port '80a': ...".
  PyErr_Format(PyExc_ValueError, format, value.ptr());
  throw nb::python_error();
}

std::string checked_port(nb::handle port) {
  // Checked on the text form, so the integer 8080 and the text '8080' give the same command text.
  std::string text = text_form(port);
  if (!vw::is_port_text(text)) {
    raise_refused("Invalid port %R: expected a decimal TCP port from 1 to 65535", port);
  }
  return text;
}

std::string checked_mode(nb::handle mode) {
  std::string text = text_form(mode);
  if (!vw::is_mode_text(text)) {
    raise_refused("Invalid server mode %R: expected ASCII letters, digits, '_' or '-'", mode);
  }
  return text;
}

bool is_identifier_text(nb::handle value) {
  if (!PyUnicode_Check(value.ptr())) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) {
    PyErr_Clear();  // text that UTF-8 cannot hold is no identifier
    return false;
  }
  // Judged on the UTF-8 bytes; values that are not text were refused before this point.
  return vw::is_identifier(std::string_view(data, static_cast<size_t>(size)));
}

void check_identifier(nb::handle value, const char* what) {
  if (is_identifier_text(value)) return;
  PyErr_Format(PyExc_ValueError,
               "Invalid %s %R: expected an identifier of ASCII letters, digits and "
               "underscores that does not begin with a digit",
               what, value.ptr());
  throw nb::python_error();
}

// An item that must be text: TypeError naming the parameter, the position and the type.
void check_text_item(nb::handle item, const char* parameter, size_t index) {
  // For example, image_files=['a.png', 3] raises "image_files item 1 must be str, not int".
  if (PyUnicode_Check(item.ptr())) return;
  PyErr_Format(PyExc_TypeError, "%s item %zu must be str, not %.200s", parameter, index,
               Py_TYPE(item.ptr())->tp_name);
  throw nb::python_error();
}

nb::tuple flag_and_address(nb::handle running, nb::str address) {
  return nb::make_tuple(running, address);
}

}  // namespace

void skill_start_wrapper_server(nb::handle self, nb::handle mode, nb::handle port,
                                nb::handle log_filename, nb::handle extra_args) {
  const std::string mode_text = checked_mode(mode);
  const std::string port_text = checked_port(port);
  const std::string cwd = child_directory(self);
  // Servers matching this mode and port are killed first, and the kill's exit status is not
  // checked.
  run_login_shell(vw::kill_command(vw::server_process_pattern(mode_text, port_text)), cwd);
  std::string extra;
  // Extra arguments are added only when extra_args is truthy and still non-empty after strip();
  // for example '  ' adds nothing.
  if (truth(extra_args)) {
    nb::object stripped = extra_args.attr("strip")();
    if (truth(stripped)) extra = text_form(stripped);
  }
  start_login_shell(vw::server_command(mode_text, port_text, extra, text_form(log_filename)), cwd);
}

bool skill_wrapper_server_running(nb::handle self, nb::handle mode, nb::handle port) {
  // Mode and port are not validated here; only their text forms go into the pattern.
  const std::string pattern = vw::server_process_pattern(text_form(mode), text_form(port));
  // Running means the probe exits with status 0.
  return run_login_shell(vw::probe_command(pattern), child_directory(self)).exit_code == 0;
}

void skill_launch_html_gallery(nb::handle self, nb::handle html_filename, nb::handle image_files,
                               nb::handle port, nb::handle plot_log_filename,
                               nb::handle server_log_filename) {
  // None or an empty collection returns before the port is even checked.
  if (image_files.is_none() || !truth(image_files)) return;
  // The result is unused: only the refusal matters, and the original port object is what reaches
  // _start_wrapper_server.
  checked_port(port);
  std::vector<std::string> images;
  for (nb::handle item : image_files) {
    check_text_item(item, "image_files", images.size());
    images.push_back(command_bytes(item));
  }
  const std::string command =
      vw::gallery_command(text_form(html_filename), images, text_form(plot_log_filename));
  const kelvane::ChildOutput result = run_login_shell(command, child_directory(self));
  // A failed gallery build raises here, before any server is started.
  kelvane::execution::check_command_result(result.exit_code, command, result.out, result.err);
  self.attr("_start_wrapper_server")(utf8_text(vw::kGalleryServerMode), port, server_log_filename,
                                     utf8_text(vw::kGalleryServerArgs));
}

void skill_launch_trame_view(nb::handle self, nb::handle input_files, nb::handle port,
                             nb::handle server_log_filename) {
  nb::object case_dir = nb::getattr(self, "case_dir");
  std::vector<std::string> existing;
  size_t index = 0;
  for (nb::handle item : input_files) {
    // Taken inside the loop, so an unbound case_dir raises only when input_files has at least one
    // item; with no items the method returns quietly.
    const std::string directory = fs_path(case_dir);  // the path facility's TypeError for None
    // The index counts every item, skipped ones included, so it matches the item's position.
    check_text_item(item, "input_files", index++);
    const std::string name = command_bytes(item);
    // A name holding NUL names no file, as the host's existence test answers.
    if (name.find('\0') != std::string::npos) continue;
    // Only names that are regular files under the case directory are kept, in their given order.
    if (kelvane::is_regular_file(kelvane::join_path(directory, name))) existing.push_back(name);
  }
  // When none exists, no server is started.
  if (existing.empty()) return;
  self.attr("_start_wrapper_server")(utf8_text(vw::kResultViewerMode), port, server_log_filename,
                                     fs_text(vw::input_files_arguments(existing)));
}

nb::tuple skill_review_html_gallery(nb::handle self, nb::handle html_filename, nb::handle port) {
  nb::object running =
      self.attr("_wrapper_server_running")(utf8_text(vw::kGalleryServerMode), port);
  // Port and file name are put into the address as given, with no escaping.
  return flag_and_address(running,
                          nb::str("http://localhost:{}/plots/{}").format(port, html_filename));
}

nb::tuple skill_review_trame_view(nb::handle self, nb::handle port) {
  nb::object running = self.attr("_wrapper_server_running")(utf8_text(vw::kResultViewerMode), port);
  return flag_and_address(running, nb::str("http://localhost:{}").format(port));
}

void skill_launch_viewer(nb::handle self, nb::handle viewer_func, nb::handle kwargs,
                         nb::handle port, nb::handle server_log_filename) {
  // Every name is checked before anything runs.
  check_identifier(viewer_func, "viewer function name");
  if (!kwargs.is_none()) {
    for (nb::handle key : kwargs) check_identifier(key, "keyword argument name");
  }
  const std::string port_text = checked_port(port);
  // The caller's own dict is used, so the port added below also appears in the caller's kwargs.
  nb::object keywords = kwargs.is_none() ? nb::object(nb::dict()) : nb::borrow(kwargs);
  nb::str port_key("port");
  const int has_port = PySequence_Contains(keywords.ptr(), port_key.ptr());
  if (has_port < 0) throw nb::python_error();
  // An explicit port keyword wins over the port argument: with kwargs {'port': 9000} and port
  // 8080, port 8080 is freed but 9000 reaches the viewer.
  if (has_port == 0) keywords[port_key] = port;
  // Run with this process's pid; its exit status is not checked.
  run_login_shell(vw::port_freeing_command(port_text, static_cast<long>(::getpid())),
                  child_directory(self));
  std::vector<std::pair<std::string, std::string>> entries;
  for (nb::handle entry : keywords.attr("items")()) {
    // Keys go in as UTF-8 text and values as their repr(), so the text 'x' becomes the bytes
    // "'x'".
    entries.emplace_back(utf8_of(entry[0]), command_bytes(nb::repr(entry[1])));
  }
  const std::string program = vw::viewer_program(utf8_of(viewer_func), entries);
  nb::list commands;
  commands.append(fs_text(vw::viewer_command(program, text_form(server_log_filename))));
  nb::dict extra;
  extra["viewer"] = viewer_func;
  extra["port"] = port;
  // Runs detached through the instance's _execute_commands, with extra naming the viewer and the
  // port.
  self.attr("_execute_commands")(
      commands, nb::arg("run_mode") = utf8_text(vw::kViewerRunMode), nb::arg("detached") = true,
      nb::arg("phase") = utf8_text(vw::kViewerPhase),
      nb::arg("execution") = utf8_text(vw::kViewerExecution), nb::arg("extra") = extra);
}

nb::tuple skill_viewer_running(nb::handle self, nb::handle viewer_func, nb::handle port) {
  // The viewer name is not validated here, and exit status 0 from the probe alone means running.
  const std::string pattern = vw::viewer_pattern(text_form(viewer_func));
  const bool running =
      run_login_shell(vw::probe_command(pattern), child_directory(self)).exit_code == 0;
  return flag_and_address(nb::bool_(running), nb::str("http://localhost:{}").format(port));
}

}  // namespace kelvane::py
