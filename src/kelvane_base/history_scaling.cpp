#include "kelvane_base/history_scaling.hpp"

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "common/text_file.hpp"
#include "common/text_strip.hpp"
#include "history/unscale.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"
#include "kelvane_base/host_mapping.hpp"

namespace kelvane::py {
namespace {

using namespace nb::literals;
namespace hist = kelvane::history;

constexpr std::string_view kDataMarker = "var data =";

// A report summary [value, n]: a list of two whose second element is an integer.
bool is_summary(nb::handle value) {
  return PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 2 &&
         PyLong_Check(PyList_GET_ITEM(value.ptr(), 1));
}

// The scaler or adder `member` of one report row.
nb::object row_factor(nb::handle row, const char* member, double fallback, bool with_children) {
  const nb::str total((std::string("total_") + member).c_str());
  nb::object raw =
      mapping_get(row, host_contains(row, total) ? nb::str(total) : nb::str(member), nb::none());
  if (is_summary(raw)) {
    nb::handle count = PyList_GET_ITEM(raw.ptr(), 1);
    nb::object children =
        with_children ? mapping_get(row, nb::str("_children"), nb::none()) : nb::none();
    const int per_element = PyObject_RichCompareBool(count.ptr(), nb::int_(1).ptr(), Py_GT);
    if (per_element < 0) throw nb::python_error();
    if (per_element && PyList_Check(children.ptr()) &&
        PyObject_RichCompareBool(nb::int_(PyList_GET_SIZE(children.ptr())).ptr(), count.ptr(),
                                 Py_EQ) == 1) {
      nb::list values;
      for (nb::handle child : children) values.append(row_factor(child, member, fallback, false));
      raw = values;
    } else {
      raw = nb::borrow(PyList_GET_ITEM(raw.ptr(), 0));
    }
  }
  if (raw.is_none() || (PyUnicode_Check(raw.ptr()) && PyUnicode_GET_LENGTH(raw.ptr()) == 0)) {
    return nb::float_(fallback);
  }
  return raw;
}

// A float64 operand for the core: a float read directly, a native float64 buffer as it is,
// anything else through numpy.asarray(value, dtype=float64).
class Operand {
 public:
  Operand(nb::handle value, nb::handle numpy) {
    if (PyFloat_Check(value.ptr())) {
      number_ = PyFloat_AS_DOUBLE(value.ptr());
      view_.data = reinterpret_cast<const char*>(&number_);
      return;
    }
    if (!take_buffer(value)) {
      array_ = numpy.attr("asarray")(value, "dtype"_a = numpy.attr("float64"));
      if (!take_buffer(array_)) throw std::runtime_error("numpy gave no float64 buffer");
    }
  }
  ~Operand() {
    if (has_buffer_) PyBuffer_Release(&buffer_);
  }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  const hist::DoubleArrayView& view() const { return view_; }
  // The operand as an object numpy takes.
  nb::object object(nb::handle original) const {
    return array_.is_valid() ? array_ : nb::borrow(original);
  }

 private:
  bool take_buffer(nb::handle value) {
    if (!PyObject_CheckBuffer(value.ptr()) || PyBytes_Check(value.ptr()) ||
        PyByteArray_Check(value.ptr())) {
      return false;
    }
    if (PyObject_GetBuffer(value.ptr(), &buffer_, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return false;
    }
    const std::string_view format = buffer_.format != nullptr ? buffer_.format : "B";
    const bool native = format == "d" || format == "=d" || format == "@d" ||
                        (format == "<d" && std::endian::native == std::endian::little);
    if (!native || buffer_.itemsize != 8) {
      PyBuffer_Release(&buffer_);
      return false;
    }
    has_buffer_ = true;
    view_.data = static_cast<const char*>(buffer_.buf);
    for (int d = 0; d < buffer_.ndim; ++d) {
      view_.shape.push_back(static_cast<size_t>(buffer_.shape[d]));
      view_.strides.push_back(buffer_.strides[d]);
    }
    return true;
  }

  double number_ = 0.0;
  nb::object array_;
  Py_buffer buffer_{};
  bool has_buffer_ = false;
  hist::DoubleArrayView view_;
};

// Nested lists of floats of `values` (row-major) with `shape`, from dimension `d` on.
nb::object nested_list(const hist::DoubleArray& array, size_t d, size_t& next) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(array.shape[d]);
  PyObject* list = PyList_New(n);
  if (list == nullptr) throw nb::python_error();
  nb::object owner = nb::steal(list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = d + 1 == array.shape.size() ? PyFloat_FromDouble(array.values[next++])
                                                 : nested_list(array, d + 1, next).release().ptr();
    if (item == nullptr) throw nb::python_error();
    PyList_SET_ITEM(list, i, item);
  }
  return owner;
}

}  // namespace

ScalingTable::ScalingTable(nb::handle report_path) : numpy_(nb::module_::import_("numpy")) {
  const std::string path = fs_path(report_path);
  std::string text;
  {
    GilRelease release;
    text = kelvane::read_text_file(path);
  }
  const size_t marker = text.find(kDataMarker);
  if (marker == std::string::npos) {
    PyErr_SetObject(PyExc_ValueError,
                    nb::steal(PyUnicode_FromFormat("OpenMDAO scaling data was not found in %U.",
                                                   report_path.ptr()))
                        .ptr());
    throw nb::python_error();
  }
  std::string_view rest = std::string_view(text).substr(marker + kDataMarker.size());
  while (size_t space = kelvane::leading_space_length(rest)) rest.remove_prefix(space);
  nb::object decoder = nb::module_::import_("json").attr("JSONDecoder")();
  nb::object data = decoder.attr("raw_decode")(utf8_text(rest))[0];
  for (const char* table : {"dv_table", "con_table", "obj_table"}) {
    for (nb::handle row : mapping_get(data, nb::str(table), nb::list())) {
      nb::object name = mapping_get(row, nb::str("name"), nb::none());
      if (!truth(name)) continue;
      nb::object scaler = row_factor(row, "scaler", 1.0, true);
      nb::object adder = row_factor(row, "adder", 0.0, true);
      scaling_[name] = nb::make_tuple(scaler, adder);
    }
  }
  nb::object float64 = numpy_.attr("float64");
  unit_ = nb::make_tuple(numpy_.attr("asarray")(1.0, "dtype"_a = float64),
                         numpy_.attr("asarray")(0.0, "dtype"_a = float64));
}

nb::object ScalingTable::factors(nb::handle name) {
  PyObject* done = PyDict_GetItemWithError(converted_.ptr(), name.ptr());
  if (done != nullptr) return nb::borrow(done);
  if (PyErr_Occurred()) throw nb::python_error();
  PyObject* raw = PyDict_GetItemWithError(scaling_.ptr(), name.ptr());
  if (raw == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    return unit_;
  }
  nb::object float64 = numpy_.attr("float64");
  nb::object entry = nb::make_tuple(
      numpy_.attr("asarray")(nb::handle(PyTuple_GET_ITEM(raw, 0)), "dtype"_a = float64),
      numpy_.attr("asarray")(nb::handle(PyTuple_GET_ITEM(raw, 1)), "dtype"_a = float64));
  converted_[name] = entry;
  return entry;
}

nb::object ScalingTable::physical_value(nb::handle name, nb::handle value) {
  const Operand operand(value, numpy_);
  nb::object entry = factors(name);
  const Operand scaler(entry[0], numpy_);
  const Operand adder(entry[1], numpy_);
  std::optional<hist::DoubleArray> result =
      hist::unscale(operand.view(), scaler.view(), adder.view());
  if (!result) {
    // numpy's own operations give its error for shapes that do not broadcast.
    nb::object quiet = numpy_.attr("errstate")("all"_a = "ignore");
    quiet.attr("__enter__")();
    try {
      numpy_.attr("subtract")(numpy_.attr("divide")(operand.object(value), entry[0]), entry[1]);
    } catch (...) {
      quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
      throw;
    }
    quiet.attr("__exit__")(nb::none(), nb::none(), nb::none());
    PyErr_SetString(PyExc_ValueError, "operands could not be broadcast together");
    throw nb::python_error();
  }
  if (result->values.size() == 1) return nb::float_(result->values[0]);
  size_t next = 0;
  return nested_list(*result, 0, next);
}

}  // namespace kelvane::py
