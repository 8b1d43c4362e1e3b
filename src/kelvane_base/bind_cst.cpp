// CST fits through OpenVSP, the shared CST packing and the conversion of VSP3 sections.
#include <string>

#include "common/paths.hpp"
#include "kelvane_base/bind_geometry.hpp"
#include "kelvane_base/bind_openvsp.hpp"
#include "kelvane_base/convert.hpp"

namespace kelvane::py {
namespace {

using namespace nb::literals;

bool less_than(nb::handle value, long bound) {
  const nb::int_ limit(bound);
  const int below = PyObject_RichCompareBool(value.ptr(), limit.ptr(), Py_LT);
  if (below < 0) throw nb::python_error();
  return below == 1;
}

// os.path.join(head, tail) of a directory (text or path object) and a text name, as text.
// Texts that the operating system cannot be given (a NUL byte, a lone surrogate) are joined
// by the host, which joins any text.
nb::str joined_path(nb::handle head, nb::handle tail) {
  const nb::object directory = nb::steal(PyOS_FSPath(head.ptr()));
  if (!directory.is_valid()) throw nb::python_error();
  if (!PyUnicode_Check(directory.ptr())) {
    raise_error(PyExc_TypeError, nb::str("Can't mix strings and bytes in path components"));
  }
  try {
    return fs_text(kelvane::join_path(fs_path(directory), fs_path(tail)));
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError)) throw;
  }
  return nb::borrow<nb::str>(nb::module_::import_("os").attr("path").attr("join")(directory, tail));
}

void drain(nb::handle vsp, nb::handle context) {
  module_function("openvsp_raise_errors")(vsp, context);
}

nb::object float_array(const nb::list& values) {
  return nb::module_::import_("numpy").attr("array")(
      values, "dtype"_a = nb::module_::import_("builtins").attr("float"));
}

// The body of the fit, run inside the guarded block: a temporary wing whose first section
// reads the DAT file at `dat_path` and is fitted with `num_cst_coeffs` coefficients per
// surface.
nb::object fit_in_model(nb::handle vsp, nb::handle dat_path, nb::handle num_cst_coeffs,
                        nb::handle count) {
  vsp.attr("ClearVSPModel")();
  discard_openvsp_errors(vsp);
  const nb::object wing_id = vsp.attr("AddGeom")("WING", "");
  const nb::object surface = vsp.attr("GetXSecSurf")(wing_id, 0);
  vsp.attr("ChangeXSecShape")(surface, 0, vsp.attr("XS_FILE_AIRFOIL"));
  drain(vsp, nb::str("ChangeXSecShape FILE_AIRFOIL"));
  // A fit on the fresh section first, so that the file is read into a reset section.
  vsp.attr("FitAfCST")(surface, 0, 7);
  drain(vsp, nb::str("FitAfCST reset before ReadFileAirfoil"));
  vsp.attr("ChangeXSecShape")(surface, 0, vsp.attr("XS_FILE_AIRFOIL"));
  drain(vsp, nb::str("ChangeXSecShape FILE_AIRFOIL after CST reset"));
  nb::object xsec_id = vsp.attr("GetXSec")(surface, 0);
  vsp.attr("ReadFileAirfoil")(xsec_id, dat_path);
  drain(vsp, nb::str("ReadFileAirfoil"));
  const nb::object degree = host_int(num_cst_coeffs) - nb::int_(1);
  vsp.attr("FitAfCST")(surface, 0, degree);
  drain(vsp, nb::str("FitAfCST"));
  xsec_id = vsp.attr("GetXSec")(surface, 0);
  const nb::list upper(vsp.attr("GetUpperCSTCoefs")(xsec_id));
  const nb::list lower(vsp.attr("GetLowerCSTCoefs")(xsec_id));
  // OpenVSP keeps CST degrees within its own bounds and answers a degree outside them
  // with another count: refuse that rather than shift the packing.
  const nb::int_ upper_count(upper.size()), lower_count(lower.size());
  if (!upper_count.equal(count) || !lower_count.equal(count)) {
    raise_error(PyExc_RuntimeError,
                nb::str("OpenVSP returned {} upper and {} lower CST coefficients, expected {} "
                        "per surface.")
                    .format(upper_count, lower_count, count));
  }
  nb::dict result;
  result["upper"] = float_array(upper);
  result["lower"] = float_array(lower);
  return result;
}

}  // namespace

nb::dict fit_airfoil_cst(nb::handle airfoil_name, nb::handle num_cst_coeffs,
                         nb::handle profiles_dir) {
  const nb::object vsp = import_openvsp("fit_airfoil_cst");
  const nb::object profile_name =
      module_function("prepare_airfoil_profile")(airfoil_name, "profiles_dir"_a = profiles_dir);
  const nb::object file_name = to_text(profile_name) + nb::str(".dat");
  // OpenVSP gets the file as an absolute path with its links resolved.
  const nb::object dat_path = nb::module_::import_("os").attr("path").attr("realpath")(
      joined_path(profiles_dir, file_name));
  const nb::object count = host_int(num_cst_coeffs);
  if (less_than(count, 2)) {
    raise_error(PyExc_ValueError, nb::str("num_cst_coeffs must be >= 2."));
  }
  return nb::borrow<nb::dict>(
      with_openvsp_model(vsp, [&] { return fit_in_model(vsp, dat_path, num_cst_coeffs, count); }));
}

nb::list resolve_section_cst_coeffs(nb::handle airfoil_profiles, nb::handle n_cst_coeffs,
                                    nb::handle case_dir) {
  const int count = int32_argument(n_cst_coeffs);
  text_or_none("case_dir", case_dir);
  nb::list cst_coeffs;
  const nb::str profiles_dir = joined_path(case_dir, nb::str("profiles"));
  const nb::object fit = module_function("fit_airfoil_cst");
  for (nb::handle profile : airfoil_profiles) {
    const nb::object name = to_text(profile).attr("strip")().attr("lower")();
    const nb::object coeffs = fit(name, count, "profiles_dir"_a = profiles_dir);
    for (const char* surface : {"upper", "lower"}) {
      for (nb::handle value : coeffs[surface]) cst_coeffs.append(nb::float_(host_float(value)));
    }
  }
  return cst_coeffs;
}

void validate_section_cst_coeffs(nb::handle cst_coeffs, nb::handle n_cst_coeffs,
                                 nb::handle n_sections, nb::handle label) {
  const int count = int32_argument(n_cst_coeffs);
  const int sections = int32_argument(n_sections);
  text_or_none("label", label);
  if (cst_coeffs.is_none()) return;
  // Exact for every pair of 32-bit counts: |2 x sections x count| <= 2^63.
  const nb::object expected_len = nb::int_(2) * nb::int_(sections) * nb::int_(count);
  const Py_ssize_t size = PyObject_Size(cst_coeffs.ptr());
  if (size < 0) throw nb::python_error();
  const nb::int_ actual_len(size);
  if (!actual_len.equal(expected_len)) {
    raise_error(PyExc_ValueError,
                nb::str("Expected {} {} CST coefficients for {} sections and n_cst_coeffs={}, "
                        "but received {}.")
                    .format(expected_len, label, sections, count, actual_len));
  }
}

void convert_vsp3_to_cst(nb::handle case_dir, nb::handle n_cst_coeffs, nb::handle vsp3_filename,
                         nb::handle geom_name, nb::handle xsec_indices) {
  const nb::object vsp = import_openvsp("convert_vsp3_to_cst");
  const nb::object count = host_int(n_cst_coeffs);
  if (less_than(count, 2)) raise_error(PyExc_ValueError, nb::str("n_cst_coeffs must be >= 2."));
  const nb::str filename = to_text(vsp3_filename);
  const nb::str name = to_text(geom_name);
  const nb::str path = joined_path(case_dir, filename);
  if (!names_regular_file(path)) {
    raise_error(PyExc_FileNotFoundError,
                nb::str("Case-local {} was not found: {}").format(filename, path));
  }
  vsp.attr("ClearVSPModel")();
  with_openvsp_model(vsp, [&]() -> nb::object {
    discard_openvsp_errors(vsp);
    vsp.attr("ReadVSPFile")(path);
    drain(vsp, nb::str("OpenVSP failed to read {}").format(filename));
    const nb::list geom_ids(vsp.attr("FindGeomsWithName")(name));
    if (geom_ids.size() == 0) {
      raise_error(PyExc_RuntimeError,
                  nb::str("Could not find the `{}` geometry in {}.").format(name, filename));
    }
    const nb::object surface = vsp.attr("GetXSecSurf")(geom_ids[0], 0);
    // Every index is converted before the first section is touched.
    nb::list section_indices;
    if (xsec_indices.is_none()) {
      const nb::object sections = host_int(vsp.attr("GetNumXSec")(surface));
      section_indices = nb::list(nb::module_::import_("builtins").attr("range")(sections));
    } else {
      for (nb::handle index : xsec_indices) section_indices.append(host_int(index));
    }
    const nb::object degree = count - nb::int_(1);
    for (nb::handle index : section_indices) {
      vsp.attr("FitAfCST")(surface, index, degree);
      drain(vsp, nb::str("FitAfCST"));
      const nb::object xsec_id = vsp.attr("GetXSec")(surface, index);
      module_function("openvsp_set_xsec_parm")(vsp, xsec_id, "ContLERad", 0.0);
    }
    vsp.attr("Update")();
    vsp.attr("WriteVSPFile")(path, vsp.attr("SET_ALL"));
    drain(vsp, nb::str("OpenVSP failed to write {}").format(filename));
    return nb::none();
  });
}

}  // namespace kelvane::py
