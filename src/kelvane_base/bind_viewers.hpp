// The result viewers as the host sees them: the plotting script's gallery build and
// servers, and the plotting module's viewer functions. All are methods of BaseSkill; their
// children run in the bound case directory, or in the process's own while none is bound.
#pragma once

#include <nanobind/nanobind.h>

namespace kelvane::py {

namespace nb = nanobind;

// _start_wrapper_server(mode, port, log_filename, extra_args=""): ends the servers of that
// mode and port, then starts a new one detached. ValueError for a mode or port whose text
// is not a plain mode word or decimal TCP port, before any child.
void skill_start_wrapper_server(nb::handle self, nb::handle mode, nb::handle port,
                                nb::handle log_filename, nb::handle extra_args);

// _wrapper_server_running(mode, port): True while a server of that mode and port runs.
bool skill_wrapper_server_running(nb::handle self, nb::handle mode, nb::handle port);

// _launch_html_gallery(html_filename, image_files, port=8001, plot_log_filename=...,
// server_log_filename=...): builds the gallery page, then starts its server. RuntimeError
// when the build fails.
void skill_launch_html_gallery(nb::handle self, nb::handle html_filename, nb::handle image_files,
                               nb::handle port, nb::handle plot_log_filename,
                               nb::handle server_log_filename);

// _launch_trame_view(input_files, port=8002, server_log_filename="log_trame.txt"): starts
// the result-file viewer for the input files that exist as regular files.
void skill_launch_trame_view(nb::handle self, nb::handle input_files, nb::handle port,
                             nb::handle server_log_filename);

// _review_html_gallery(html_filename, port=8001): (running flag, page address).
nb::tuple skill_review_html_gallery(nb::handle self, nb::handle html_filename, nb::handle port);

// _review_trame_view(port=8002): (running flag, viewer address).
nb::tuple skill_review_trame_view(nb::handle self, nb::handle port);

// _launch_viewer(viewer_func, kwargs=None, port=8002, server_log_filename="log_trame.txt"):
// frees the port (sparing this process), then starts the viewer function through the
// skill's _execute_commands. ValueError for a name, key or port that is refused.
void skill_launch_viewer(nb::handle self, nb::handle viewer_func, nb::handle kwargs,
                         nb::handle port, nb::handle server_log_filename);

// _viewer_running(viewer_func, port=8002): (running flag, viewer address).
nb::tuple skill_viewer_running(nb::handle self, nb::handle viewer_func, nb::handle port);

}  // namespace kelvane::py
