// The OpenVSP package as the geometry functions use it: importing it on demand, its error
// stack, parameter setting, and the guarded block that leaves the process-wide model empty.
#pragma once

#include <nanobind/nanobind.h>

#include "kelvane_base/convert.hpp"

namespace kelvane::py {

namespace nb = nanobind;

// Imports `openvsp` through the host's import (so a package swapped in sys.modules is the
// one used). An ImportError becomes RuntimeError "<function> requires the `openvsp` Python
// package." with the import error as its cause; other errors of the import pass through.
nb::object import_openvsp(const char* function);

// openvsp_set_geom_parm(vsp, geom_id, parm_name, group_name, value): looks the parameter up
// with FindParm and sets float(value). RuntimeError "OpenVSP parm not found: geom=...,
// group=..., parm=..." when the id is the empty text (nothing is set).
void openvsp_set_geom_parm(nb::handle vsp, nb::handle geom_id, nb::handle parm_name,
                           nb::handle group_name, nb::handle value);

// openvsp_set_xsec_parm(vsp, xsec_id, parm_name, value): the same through GetXSecParm;
// RuntimeError "OpenVSP xsec parm not found: xsec=..., parm=..." when absent.
void openvsp_set_xsec_parm(nb::handle vsp, nb::handle xsec_id, nb::handle parm_name,
                           nb::handle value);

// openvsp_raise_errors(vsp, context): pops every pending OpenVSP error and raises one
// RuntimeError "<context>: <text> | <text> ..." in pop order; returns when none is pending
// or when the package offers no error API.
void openvsp_raise_errors(nb::handle vsp, nb::handle context);

// Pops every pending OpenVSP error without reporting it, so that errors left by one call
// (ClearVSPModel keeps them) never surface in the next.
void discard_openvsp_errors(nb::handle vsp);

// A module function of kelvane_base looked up when it is called, as the host resolves a
// module global at call time.
nb::object module_function(const char* name);

// value == "" as the host compares.
bool is_empty_text(nb::handle value);

// Raises the Python exception `type` with `message`.
[[noreturn]] void raise_error(PyObject* type, nb::handle message);

// Empties the model on leaving a guarded block: ClearVSPModel, then the pending errors are
// discarded. When `in_flight` is given and the clear itself raises, the clear's exception
// replaces it and carries it as its context.
void close_openvsp_model(nb::handle vsp, const nb::python_error* in_flight);

// Runs `body` as the guarded block of a geometry function: however it ends, the model is
// cleared once more (close_openvsp_model) before the result or the exception leaves.
template <typename Body>
nb::object with_openvsp_model(nb::handle vsp, Body&& body) {
  nb::object result;
  try {
    result = body();
  } catch (const nb::python_error& e) {
    close_openvsp_model(vsp, &e);
    throw;
  } catch (...) {
    close_openvsp_model(vsp, nullptr);
    throw;
  }
  close_openvsp_model(vsp, nullptr);
  return result;
}

}  // namespace kelvane::py
