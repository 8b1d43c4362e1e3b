/*
 * Implements the OpenVSP helpers declared in the header: importing the package on demand, looking
 * parameters up by id and setting them, and draining the package's error stack. error_api finds
 * the pair of error callables anew on each call. errors_pending is asked before every pop, so
 * raising, discarding and closing all drain the stack with the same loop. close_openvsp_model
 * clears the model and then discards the errors the clear leaves behind. If the clear itself
 * raises, its exception is chained onto the one already in flight.
 */
#include "kelvane_base/bind_openvsp.hpp"

#include <optional>
#include <string>

#include "kelvane_base/convert.hpp"

namespace kelvane::py {
namespace {

// getattr(obj, name, None): a missing attribute gives None, any other failure propagates.
nb::object optional_attr(nb::handle obj, const char* name) {
  PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
  // PyObject_GetAttrString returns a new reference, which nb::steal takes over. On failure only
  // AttributeError is cleared, so the error indicator is empty whenever None is returned.
  if (value != nullptr) return nb::steal(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
  PyErr_Clear();
  return nb::none();
}

// The two callables of OpenVSP's error stack: the count of pending errors and the pop.
struct ErrorApi {
  nb::object count;
  nb::object pop;
};

// The package's own GetNumTotalErrors and PopLastError when it has both; otherwise those of
// the error manager from the flat factory ErrorMgrSingleton_getInstance or, when the package
// has no flat factory (SWIG 4.1 builds), from ErrorMgrSingleton.getInstance. Nothing when
// neither offers both.
std::optional<ErrorApi> error_api(nb::handle vsp) {
  ErrorApi api{optional_attr(vsp, "GetNumTotalErrors"), optional_attr(vsp, "PopLastError")};
  // Both callables must come from one source: if the module offers only one of them, the whole
  // pair is replaced by the manager's pair.
  if (api.count.is_none() || api.pop.is_none()) {
    nb::object factory = optional_attr(vsp, "ErrorMgrSingleton_getInstance");
    if (factory.is_none()) {
      // Looking up getInstance on None raises AttributeError, so a package without
      // ErrorMgrSingleton also ends here with factory None.
      factory = optional_attr(optional_attr(vsp, "ErrorMgrSingleton"), "getInstance");
    }
    if (!factory.is_none()) {
      const nb::object manager = factory();
      api = {optional_attr(manager, "GetNumTotalErrors"), optional_attr(manager, "PopLastError")};
    }
  }
  // The manager may itself lack one of the two callables, which also gives nothing.
  if (api.count.is_none() || api.pop.is_none()) return std::nullopt;
  return api;
}

// count() > 0, asked anew before every pop.
bool errors_pending(const ErrorApi& api) {
  const nb::object count = api.count();
  const nb::int_ zero(0);
  // The count is compared with the host's >, so any object the callable returns is accepted; a
  // comparison that raises gives -1 and propagates.
  const int more = PyObject_RichCompareBool(count.ptr(), zero.ptr(), Py_GT);
  if (more < 0) throw nb::python_error();
  return more == 1;
}

}  // namespace

bool is_empty_text(nb::handle value) {
  // Compared with ==, not by type, so any id object that equals the empty text counts as not
  // found; a raising comparison propagates.
  const nb::str empty("");
  const int equal = PyObject_RichCompareBool(value.ptr(), empty.ptr(), Py_EQ);
  if (equal < 0) throw nb::python_error();
  return equal == 1;
}

nb::object import_openvsp(const char* function) {
  PyObject* module = PyImport_ImportModule("openvsp");
  if (module != nullptr) return nb::steal(module);
  // nb::python_error fetches and clears the pending ImportError, and raise_from throws the
  // RuntimeError with it attached as the cause.
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw nb::python_error();
  nb::python_error cause;
  nb::raise_from(cause, PyExc_RuntimeError, "%s requires the `openvsp` Python package.", function);
}

nb::object module_function(const char* name) {
  // The import and attribute lookup happen on each call, so a function replaced on the module
  // object after import is the one returned.
  return nb::module_::import_("kelvane_base").attr(name);
}

void raise_error(PyObject* type, nb::handle message) {
  PyErr_SetObject(type, message.ptr());
  throw nb::python_error();
}

void openvsp_set_geom_parm(nb::handle vsp, nb::handle geom_id, nb::handle parm_name,
                           nb::handle group_name, nb::handle value) {
  const nb::object parm_id = vsp.attr("FindParm")(geom_id, parm_name, group_name);
  if (is_empty_text(parm_id)) {
    raise_error(PyExc_RuntimeError,
                nb::str("OpenVSP parm not found: geom={}, group={}, parm={}")
                    .format(to_text(geom_id), to_text(group_name), to_text(parm_name)));
  }
  // The value is converted only after the lookup succeeds, so a bad value raises only for a
  // parameter that exists.
  vsp.attr("SetParmVal")(parm_id, host_float(value));
}

void openvsp_set_xsec_parm(nb::handle vsp, nb::handle xsec_id, nb::handle parm_name,
                           nb::handle value) {
  const nb::object parm_id = vsp.attr("GetXSecParm")(xsec_id, parm_name);
  if (is_empty_text(parm_id)) {
    raise_error(PyExc_RuntimeError, nb::str("OpenVSP xsec parm not found: xsec={}, parm={}")
                                        .format(to_text(xsec_id), to_text(parm_name)));
  }
  vsp.attr("SetParmVal")(parm_id, host_float(value));
}

void openvsp_raise_errors(nb::handle vsp, nb::handle context) {
  const std::optional<ErrorApi> api = error_api(vsp);
  if (!api) return;
  nb::list messages;
  while (errors_pending(*api)) messages.append(api->pop().attr("GetErrorString")());
  // An error API with nothing pending returns without raising.
  if (messages.size() == 0) return;
  raise_error(PyExc_RuntimeError,
              to_text(context) + nb::str(": ") + nb::str(" | ").attr("join")(messages));
}

void discard_openvsp_errors(nb::handle vsp) {
  const std::optional<ErrorApi> api = error_api(vsp);
  if (!api) return;
  while (errors_pending(*api)) api->pop();
}

void close_openvsp_model(nb::handle vsp, const nb::python_error* in_flight) {
  try {
    vsp.attr("ClearVSPModel")();
  } catch (const nb::python_error& closing) {
    // The context is set only when a different exception is in flight, since an exception must not
    // become its own context. PyException_SetContext steals its reference, hence borrow followed
    // by release.
    if (in_flight != nullptr && in_flight->value().is_valid() &&
        !in_flight->value().is(closing.value())) {
      PyException_SetContext(closing.value().ptr(), nb::borrow(in_flight->value()).release().ptr());
    }
    // The clear's exception leaves; on this path the pending errors are not discarded.
    throw;
  }
  // Reached only after ClearVSPModel returned normally.
  discard_openvsp_errors(vsp);
}

}  // namespace kelvane::py
