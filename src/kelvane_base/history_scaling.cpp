#include "kelvane_base/history_scaling.hpp"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

// The scanner of a json.JSONDecoder() with the host's defaults, made when the module is
// imported (make_json_scanner) and kept for the life of the process.
PyObject* scan_once = nullptr;

// The first JSON value of `text`, as the host's json.JSONDecoder().raw_decode(text) gives
// it. Its scanner is called directly (raw_decode is Python code, which lets other threads
// run and, while the interpreter shuts down, ends a daemon thread amid this call); the
// json module's scanner is C code. Raises json.JSONDecodeError "Expecting value" when no
// value starts the text, and the scanner's own errors.
nb::object first_json_value(nb::handle text) {
  nb::object found = nb::steal(PyObject_CallFunction(scan_once, "On", text.ptr(), Py_ssize_t{0}));
  if (found.is_valid()) return nb::borrow(PyTuple_GET_ITEM(found.ptr(), 0));
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw nb::python_error();
  nb::python_error stop;
  nb::object position = nb::getattr(stop.value(), "value");
  nb::object error = nb::module_::import_("json").attr("JSONDecodeError");
  PyErr_SetObject(error.ptr(), error("Expecting value", text, position).ptr());
  throw nb::python_error();
}

// The element types of buffers read here: booleans, integers, IEEE floats of 2, 4 or 8
// bytes, long doubles, and complex numbers of floats, doubles or long doubles (read as their
// real part, the first component), in either byte order.
struct RealFormat {
  enum class Kind { kBool, kSigned, kUnsigned, kFloat } kind;
  size_t size;   // of the value read: the element, or the real part of a complex one
  bool swapped;  // stored in the other byte order than this machine's (each component)
  bool complex;  // two components, of which the imaginary part is dropped
};

// The element type of a buffer of `format` and `item_size`, or nothing for any other.
std::optional<RealFormat> real_format(const char* format, Py_ssize_t item_size) {
  std::string_view code = format != nullptr ? format : "B";
  bool swapped = false;
  if (!code.empty() && std::string_view("@=<>!").find(code[0]) != std::string_view::npos) {
    const bool big = code[0] == '>' || code[0] == '!';
    swapped = (big && std::endian::native == std::endian::little) ||
              (code[0] == '<' && std::endian::native == std::endian::big);
    code.remove_prefix(1);
  }
  const bool complex = code.size() == 2 && code[0] == 'Z';
  if (complex) code.remove_prefix(1);
  const auto size = static_cast<size_t>(item_size) / (complex ? 2 : 1);
  if (code.size() != 1 || (complex && item_size % 2 != 0)) return {};
  using Kind = RealFormat::Kind;
  const bool floating = (code == "e" && size == 2 && !complex) || (code == "f" && size == 4) ||
                        (code == "d" && size == 8) || (code == "g" && size == sizeof(long double));
  if (floating) return RealFormat{Kind::kFloat, size, swapped, complex};
  if (complex || (size != 1 && size != 2 && size != 4 && size != 8)) return {};
  if (code == "?" && size == 1) return RealFormat{Kind::kBool, size, swapped, false};
  if (std::string_view("bhilqn").find(code[0]) != std::string_view::npos) {
    return RealFormat{Kind::kSigned, size, swapped, false};
  }
  if (std::string_view("BHILQN").find(code[0]) != std::string_view::npos) {
    return RealFormat{Kind::kUnsigned, size, swapped, false};
  }
  return {};
}

// An IEEE half-precision number as a double.
double half_value(uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  double magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(mantissa, -24);
  } else if (exponent == 0x1f) {
    magnitude = mantissa == 0 ? HUGE_VAL : std::nan("");
  } else {
    magnitude = std::ldexp(mantissa | 0x400, exponent - 25);
  }
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// The element at `at` as a double, as numpy casts it to float64: a long double rounded, a
// complex number's real part.
double real_value(const char* at, const RealFormat& format) {
  unsigned char bytes[std::max(sizeof(long double), sizeof(double))];
  std::memcpy(bytes, at, format.size);
  if (format.swapped) std::reverse(bytes, bytes + format.size);
  const auto read = [&bytes]<typename T>(T) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
  };
  using Kind = RealFormat::Kind;
  if (format.size > sizeof(double)) return read(static_cast<long double>(0));
  switch (format.size) {
    case 1:
      return format.kind == Kind::kBool     ? (bytes[0] != 0 ? 1.0 : 0.0)
             : format.kind == Kind::kSigned ? read(int8_t{})
                                            : read(uint8_t{});
    case 2:
      if (format.kind == Kind::kFloat) {
        uint16_t bits;
        std::memcpy(&bits, bytes, 2);
        return half_value(bits);
      }
      return format.kind == Kind::kSigned ? read(int16_t{}) : read(uint16_t{});
    case 4:
      return format.kind == Kind::kFloat    ? read(float{})
             : format.kind == Kind::kSigned ? read(int32_t{})
                                            : read(uint32_t{});
    default:
      return format.kind == Kind::kFloat    ? read(double{})
             : format.kind == Kind::kSigned ? read(int64_t{})
                                            : read(uint64_t{});
  }
}

// The elements of `buffer` (of element type `format`) from dimension `d` on, starting at
// `at`, appended to `out` in row-major order.
void append_real_values(const Py_buffer& buffer, const RealFormat& format, int d, const char* at,
                        std::vector<double>& out) {
  if (d == buffer.ndim) {
    out.push_back(real_value(at, format));
    return;
  }
  for (Py_ssize_t i = 0; i < buffer.shape[d]; ++i) {
    append_real_values(buffer, format, d + 1, at + i * buffer.strides[d], out);
  }
}

// numpy's ComplexWarning of a cast of complex values to real ones, as numpy gives it, with
// `pause` lifted. Returns false, with the error set, when a filter turned the warning into
// an exception. The display of a warning is Python code, which lets other threads take the
// interpreter lock: a daemon thread that the interpreter ends there while it shuts down
// waits for good instead (take_or_hang), and the frames in between own no object.
bool warn_of_discarded_imaginary_parts(nb::handle numpy, GcPause& pause) {
  nb::object category = numpy.attr("exceptions").attr("ComplexWarning");
  const GcPause::Lift lift(pause);
  return take_or_hang([&category] {
           return PyErr_WarnEx(category.ptr(),
                               "Casting complex values to real discards the imaginary part", 1);
         }) == 0;
}

// numpy's report of the floating-point exceptions `raised` (FE_* flags) of a cast to
// float64, as the host's numpy.errstate asks for it (by default a RuntimeWarning such as
// "overflow encountered in cast"; an error, a call, or nothing): numpy casts a few values
// that raise the same exceptions, a cast too short to let go of the interpreter lock, with
// `pause` lifted and a daemon thread ended in a warning's display waiting instead, as
// above. Only long doubles overflow or underflow; a signalling NaN of any type makes an
// invalid operation. Returns false, with the error set, when the report raised.
bool report_cast_exceptions(int raised, nb::handle numpy, GcPause& pause) {
  std::vector<long double> wide;
  if (raised & FE_OVERFLOW) wide.push_back(std::numeric_limits<long double>::max());
  if (raised & FE_UNDERFLOW) wide.push_back(std::numeric_limits<long double>::denorm_min());
  const float invalid[] = {std::numeric_limits<float>::signaling_NaN()};
  nb::object asarray = numpy.attr("asarray");
  nb::dict to_float64;
  to_float64["dtype"] = numpy.attr("float64");
  const auto cast = [&](const void* data, size_t size, const char* type) {
    nb::tuple args =
        nb::make_tuple(numpy.attr("frombuffer")(nb::bytes(data, size), numpy.attr(type)));
    const GcPause::Lift lift(pause);
    return nb::steal(take_or_hang([&] {
             return PyObject_Call(asarray.ptr(), args.ptr(), to_float64.ptr());
           }))
        .is_valid();
  };
  return (wide.empty() || cast(wide.data(), wide.size() * sizeof(long double), "longdouble")) &&
         ((raised & FE_INVALID) == 0 || cast(invalid, sizeof invalid, "float32"));
}

// A float64 operand for the core: a float read directly, a buffer of native float64 (or the
// real parts of native complex128) as it is, a buffer of other numbers converted here as
// numpy casts them to float64, with its warnings, anything else through
// numpy.asarray(value, dtype=float64) with `pause` lifted. Nothing here lets go of the
// interpreter lock, as numpy's casts of large arrays do.
class Operand {
 public:
  Operand(nb::handle value, nb::handle numpy, GcPause& pause) {
    if (PyFloat_Check(value.ptr())) {
      number_ = PyFloat_AS_DOUBLE(value.ptr());
      view_.data = reinterpret_cast<const char*>(&number_);
      return;
    }
    if (!take_buffer(value, numpy, pause) && !take_swapped_array(value, numpy, pause)) {
      {
        const GcPause::Lift lift(pause);
        array_ = numpy.attr("asarray")(value, "dtype"_a = numpy.attr("float64"));
      }
      if (!take_buffer(array_, numpy, pause)) {
        throw std::runtime_error("numpy gave no float64 buffer");
      }
    }
  }
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  const hist::DoubleArrayView& view() const { return view_; }
  // The operand as an object numpy takes.
  nb::object object(nb::handle original) const {
    return array_.is_valid() ? array_ : nb::borrow(original);
  }

 private:
  // A buffer taken from an object, released with the operand, also when making it fails.
  struct HeldBuffer {
    Py_buffer view{};
    bool taken = false;
    ~HeldBuffer() {
      if (taken) PyBuffer_Release(&view);
    }
  };

  // Reads the buffer of `value` when it has one of a known element type; with
  // `reversed_order`, its elements are taken as stored in the other byte order than the
  // buffer says. Warns of complex values and of floating-point exceptions as numpy's cast
  // does, and raises what a warning raises.
  bool take_buffer(nb::handle value, nb::handle numpy, GcPause& pause,
                   bool reversed_order = false) {
    if (!PyObject_CheckBuffer(value.ptr()) || PyBytes_Check(value.ptr()) ||
        PyByteArray_Check(value.ptr())) {
      return false;
    }
    Py_buffer& buffer = buffer_.view;
    if (PyObject_GetBuffer(value.ptr(), &buffer, PyBUF_RECORDS_RO) != 0) {
      PyErr_Clear();
      return false;
    }
    std::optional<RealFormat> format = real_format(buffer.format, buffer.itemsize);
    if (!format) {
      PyBuffer_Release(&buffer);
      return false;
    }
    buffer_.taken = true;
    format->swapped = format->swapped != reversed_order;
    if (format->complex && !warn_of_discarded_imaginary_parts(numpy, pause)) {
      throw nb::python_error();
    }
    for (int d = 0; d < buffer.ndim; ++d) {
      view_.shape.push_back(static_cast<size_t>(buffer.shape[d]));
    }
    if (format->kind == RealFormat::Kind::kFloat && format->size == 8 && !format->swapped) {
      view_.data = static_cast<const char*>(buffer.buf);
      view_.strides.assign(buffer.strides, buffer.strides + buffer.ndim);
      return true;
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    append_real_values(buffer, *format, 0, static_cast<const char*>(buffer.buf), converted_);
    const int raised = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID);
    if (raised != 0 && !report_cast_exceptions(raised, numpy, pause)) throw nb::python_error();
    view_.data = reinterpret_cast<const char*>(converted_.data());
    view_.strides.assign(view_.shape.size(), 0);
    std::ptrdiff_t stride = sizeof(double);
    for (size_t d = view_.shape.size(); d-- > 0;) {
      view_.strides[d] = stride;
      stride *= static_cast<std::ptrdiff_t>(view_.shape[d]);
    }
    return true;
  }

  // numpy exports no buffer of an array of long doubles (or complex ones) in the other byte
  // order, nor in an order named explicitly ('<' here): a view of the same bytes in the
  // native order ('=') is read with each component's bytes reversed. A view copies nothing.
  bool take_swapped_array(nb::handle value, nb::handle numpy, GcPause& pause) {
    if (Py_TYPE(value.ptr()) != reinterpret_cast<PyTypeObject*>(numpy.attr("ndarray").ptr())) {
      return false;
    }
    nb::object type = value.attr("dtype");
    if (truth(type.attr("isnative"))) return false;
    swapped_view_ = value.attr("view")(type.attr("newbyteorder")("="));
    return take_buffer(swapped_view_, numpy, pause, true);
  }

  double number_ = 0.0;
  std::vector<double> converted_;
  nb::object array_;
  nb::object swapped_view_;  // the view of a swapped array that the buffer is taken from
  HeldBuffer buffer_;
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

void make_json_scanner() {
  if (scan_once == nullptr) {
    scan_once = nb::object(nb::module_::import_("json").attr("JSONDecoder")().attr("scan_once"))
                    .release()
                    .ptr();
  }
}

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
  nb::object data = first_json_value(utf8_text(rest));
  nb::dict scaling;  // name -> (scaler, adder) as the report gives them
  for (const char* table : {"dv_table", "con_table", "obj_table"}) {
    for (nb::handle row : mapping_get(data, nb::str(table), nb::list())) {
      nb::object name = mapping_get(row, nb::str("name"), nb::none());
      if (!truth(name)) continue;
      nb::object scaler = row_factor(row, "scaler", 1.0, true);
      nb::object adder = row_factor(row, "adder", 0.0, true);
      scaling[name] = nb::make_tuple(scaler, adder);
    }
  }
  nb::object float64 = numpy_.attr("float64");
  for (auto [name, raw] : scaling) {
    try {
      converted_[name] = nb::make_tuple(
          numpy_.attr("asarray")(nb::handle(PyTuple_GET_ITEM(raw.ptr(), 0)), "dtype"_a = float64),
          numpy_.attr("asarray")(nb::handle(PyTuple_GET_ITEM(raw.ptr(), 1)), "dtype"_a = float64));
    } catch (nb::python_error& e) {
      converted_[name] = nb::int_(failures_.size());
      failures_.push_back(std::move(e));
    }
  }
  unit_ = nb::make_tuple(numpy_.attr("asarray")(1.0, "dtype"_a = float64),
                         numpy_.attr("asarray")(0.0, "dtype"_a = float64));
}

nb::object ScalingTable::factors(nb::handle name) {
  PyObject* found = PyDict_GetItemWithError(converted_.ptr(), name.ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    return unit_;
  }
  if (PyLong_CheckExact(found)) throw failures_[PyLong_AsSize_t(found)];
  return nb::borrow(found);
}

nb::object ScalingTable::physical_value(nb::handle name, nb::handle value, GcPause& pause) {
  const Operand operand(value, numpy_, pause);
  nb::object entry = factors(name);
  const Operand scaler(entry[0], numpy_, pause);
  const Operand adder(entry[1], numpy_, pause);
  std::optional<hist::DoubleArray> result =
      hist::unscale(operand.view(), scaler.view(), adder.view());
  if (!result) {
    // numpy's own operations give its error for shapes that do not broadcast.
    const GcPause::Lift lift(pause);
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
