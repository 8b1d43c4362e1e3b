#include "kelvane_base/bind_airfoil.hpp"

#include <string>

#include "airfoil/dat_file.hpp"
#include "airfoil/dat_format.hpp"
#include "airfoil/naca4.hpp"
#include "common/text_file.hpp"
#include "kelvane_base/bind_numerics.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

// The bytes of a bytes-like object, held while they are read.
class ByteView {
 public:
  explicit ByteView(nb::handle value) {
    if (PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) != 0) throw nb::python_error();
  }
  ~ByteView() { PyBuffer_Release(&view_); }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  std::string_view bytes() const {
    return {static_cast<const char*>(view_.buf), static_cast<size_t>(view_.len)};
  }

 private:
  Py_buffer view_;
};

// ISO-8859-1 bytes as host text.
nb::str latin1_text(std::string_view bytes) {
  PyObject* text =
      PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

// Host text as UTF-8 for messages; characters that UTF-8 cannot hold (lone surrogates of
// undecodable file names) are written as backslash escapes.
std::string message_text(nb::handle text) {
  nb::bytes encoded = nb::borrow<nb::bytes>(text.attr("encode")("utf-8", "backslashreplace"));
  return std::string(encoded.c_str(), encoded.size());
}

// Text in the encoding that files opened in text mode without an encoding use.
std::string default_encoded(nb::handle text) {
  nb::object encoding = nb::module_::import_("locale").attr("getpreferredencoding")(false);
  nb::bytes encoded = nb::borrow<nb::bytes>(text.attr("encode")(encoding));
  return std::string(encoded.c_str(), encoded.size());
}

}  // namespace

nb::object path_object(nb::handle value) {
  return nb::module_::import_("pathlib").attr("Path")(value);
}

nb::bool_ is_valid_airfoil_dat_content(nb::handle content) {
  const int truth = PyObject_IsTrue(content.ptr());  // no content: None, b"" and the like
  if (truth < 0) throw nb::python_error();
  if (truth == 0) return nb::bool_(false);
  const ByteView view(content);
  return nb::bool_(airfoil::is_valid_airfoil_dat_content(view.bytes()));
}

nb::tuple parse_airfoil_dat_content(nb::handle content) {
  const ByteView view(content);
  airfoil::AirfoilDat dat;
  {
    GilRelease release;
    dat = airfoil::parse_airfoil_dat_content(view.bytes());
  }
  return nb::make_tuple(latin1_text(dat.header), contour_array(dat.points));
}

nb::bool_ try_float(nb::handle s) {
  if (PyUnicode_Check(s.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (utf8 == nullptr) {  // lone surrogates: no number either
      PyErr_Clear();
      return nb::bool_(false);
    }
    return nb::bool_(airfoil::is_number_token(std::string_view(utf8, static_cast<size_t>(size))));
  }
  try {
    host_float(s);
    return nb::bool_(true);
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_ValueError)) throw;
    return nb::bool_(false);
  }
}

StandardDat standard_airfoil_dat(std::string_view content, nb::handle path,
                                 nb::handle target_points) {
  const std::string display = message_text(nb::str(path));
  airfoil::CheckedAirfoilDat file;
  {
    GilRelease release;
    file = airfoil::read_checked_airfoil_dat(content, display);
  }
  // The count and the name alone decide, with the host's own equality: target_points is
  // validated only when the file is rewritten.
  const size_t original_count = file.dat.points.size();
  const nb::object count = nb::int_(original_count);
  const int same = PyObject_RichCompareBool(count.ptr(), target_points.ptr(), Py_EQ);
  if (same < 0) throw nb::python_error();
  const std::string target_text = message_text(nb::str(target_points));
  if (same == 1 && !file.numeric_name) {
    return {nb::make_tuple(nb::bool_(false), utf8_text(airfoil::unchanged_dat_note(target_text))),
            std::nullopt};
  }
  const long long target = target_points_argument(target_points);
  numerics::Contour points;
  {
    GilRelease release;
    points = numerics::standardize_airfoil_points(file.dat.points, target);
  }
  const nb::object name = file.numeric_name ? path.attr("stem") : latin1_text(file.dat.header);
  return {nb::make_tuple(nb::bool_(true), utf8_text(airfoil::rewritten_dat_note(
                                              same == 1, original_count, target_text))),
          airfoil::format_standard_dat(default_encoded(name), points)};
}

nb::tuple ensure_airfoil_dat_format(nb::handle dat_path, nb::handle target_points) {
  const nb::object path = path_object(dat_path);
  const std::string os_path = fs_path(path);
  std::string content;
  {
    GilRelease release;
    content = kelvane::read_binary_file(os_path);
  }
  const StandardDat standard = standard_airfoil_dat(content, path, target_points);
  if (standard.text) {
    GilRelease release;
    airfoil::write_airfoil_dat_file(os_path, *standard.text, false);
  }
  return standard.result;
}

nb::str write_naca4_airfoil_dat(nb::handle airfoil_name, nb::handle save_path,
                                nb::handle target_points) {
  const nb::str name = to_text(airfoil_name);
  const std::string name_utf8 = message_text(name);
  // The name, the point count and the camber location are checked in this order, before
  // target_points is needed as an integer.
  const std::string digits = airfoil::naca4_digits(name_utf8);
  check_target_points_argument(target_points);
  airfoil::check_naca4_camber_location(digits, name_utf8);
  const long long target = target_points_argument(target_points);
  airfoil::Naca4Dat dat;
  {
    GilRelease release;
    dat = airfoil::naca4_dat(name_utf8, target);
  }
  const std::string os_path = fs_path(path_object(save_path));
  {
    GilRelease release;
    airfoil::write_airfoil_dat_file(os_path, dat.text, true);
  }
  return utf8_text(dat.canonical_name);
}

}  // namespace kelvane::py
