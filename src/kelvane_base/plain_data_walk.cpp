#include "kelvane_base/plain_data_walk.hpp"

#include <nanobind/stl/string.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvane_base/plain_data_inert.hpp"
#include "kelvane_base/plain_data_numpy.hpp"

namespace kelvane::py {
namespace {

using namespace nb::literals;

constexpr int kMaxDepth = 100;

// Turns the loaded object into plain data: placeholders become numpy objects, containers
// are walked once each, anything else that is not plain data is refused.
class Walk {
 public:
  // `stream_size` bounds what the value can grow to (see plain_value): each array of an
  // honest stream has its own bytes in it and each list element at least one byte of it,
  // while a hostile one could name one long bytes object in many arrays and have each
  // copied, give an array without elements a billion rows, each read as a list of its own,
  // or nest one shared list in itself level after level, each level multiplying the
  // elements that numpy makes of it.
  Walk(nb::handle key, nb::handle numpy, size_t stream_size, GcPause& pause)
      : key_(key),
        numpy_(numpy),
        pause_(pause),
        data_budget_(stream_size),
        element_budget_(stream_size) {}

  // The plain form of `obj`; `weight_` is then the elements that numpy would make of it.
  nb::object value(nb::handle obj, int depth) {
    weight_ = 0;
    PyObject* p = obj.ptr();
    if (p == Py_None || PyUnicode_CheckExact(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) ||
        PyBool_Check(p) || PyBytes_CheckExact(p) || PyByteArray_CheckExact(p) ||
        PyMemoryView_Check(p) || PyAnySet_CheckExact(p) || PyComplex_CheckExact(p)) {
      return nb::borrow(obj);
    }
    if (depth > kMaxDepth) refuse("it is nested too deeply");
    if (auto it = memo_.find(p); it != memo_.end()) return reached_again(it->second);
    if (PyList_CheckExact(p)) return list(obj, depth);
    if (PyTuple_CheckExact(p)) return tuple(obj, depth);
    if (PyDict_CheckExact(p)) return mapping(obj, depth);
    if (Py_TYPE(p) == reinterpret_cast<PyTypeObject*>(stream_ordered_dict_type().ptr())) {
      return ordered_mapping(obj, depth);
    }
    if (nb::isinstance<Inert>(obj)) {
      size_t elements = 0;
      nb::object built = placeholder(nb::inst_ptr<Inert>(obj), depth, &elements);
      memo_[p] = Seen{built, elements, false, false};
      count_elements(elements);
      weight_ = elements;
      return built;
    }
    refuse(std::string("a ") + Py_TYPE(p)->tp_name + " object is not plain data");
  }

 private:
  // A container or placeholder met before: its plain form, the elements that numpy would
  // make of it, and whether it is a list or tuple still being walked.
  struct Seen {
    nb::object plain;
    size_t weight = 0;
    bool open = false;
    bool sequence = false;
  };

  [[noreturn]] void refuse(const std::string& reason) { refuse_history_value(key_, reason); }

  // collections.OrderedDict: the base of the stream's OrderedDict type (nothing imported
  // here, under the decoder's pause).
  static PyObject* ordered_dict_type() {
    return reinterpret_cast<PyObject*>(
        reinterpret_cast<PyTypeObject*>(stream_ordered_dict_type().ptr())->tp_base);
  }

  // Takes `amount` from the elements that the value may hold.
  void count_elements(size_t amount) {
    if (amount > element_budget_) {
      refuse("its lists, tuples and arrays hold more elements than the stream has bytes");
    }
    element_budget_ -= amount;
  }

  // A shared object reached once more: it counts again, with everything in it. A list or
  // tuple reached from inside itself would be numpy's to expand without end.
  nb::object reached_again(const Seen& seen) {
    if (seen.open && seen.sequence) refuse("a list or tuple contains itself");
    count_elements(seen.weight);
    weight_ = seen.weight;
    return seen.plain;
  }

  // Saturating sum: the weights only feed the budget, which is far below SIZE_MAX.
  static size_t add(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

  // Marks the list or tuple `obj` of `n` items as being walked and counts its items; returns
  // its weight so far.
  size_t open_sequence(nb::handle obj, Py_ssize_t n) {
    memo_[obj.ptr()] = Seen{nb::borrow(obj), 0, true, true};
    count_elements(static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }

  nb::object list(nb::handle obj, int depth) {
    PyObject* p = obj.ptr();
    const Py_ssize_t n = PyList_GET_SIZE(p);
    size_t weight = open_sequence(obj, n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      nb::handle item = PyList_GET_ITEM(p, i);
      nb::object plain = value(item, depth + 1);
      weight = add(weight, weight_);
      if (!plain.is(item) && PyList_SetItem(p, i, plain.release().ptr()) != 0) {
        throw nb::python_error();
      }
    }
    memo_[p] = Seen{nb::borrow(obj), weight, false, true};
    weight_ = weight;
    return nb::borrow(obj);
  }

  nb::object tuple(nb::handle obj, int depth) {
    PyObject* p = obj.ptr();
    const Py_ssize_t n = PyTuple_GET_SIZE(p);
    size_t weight = open_sequence(obj, n);
    std::vector<nb::object> items;
    bool changed = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
      items.push_back(value(PyTuple_GET_ITEM(p, i), depth + 1));
      weight = add(weight, weight_);
      changed = changed || !items.back().is(PyTuple_GET_ITEM(p, i));
    }
    weight_ = weight;
    if (!changed) {
      memo_[p] = Seen{nb::borrow(obj), weight, false, true};
      return nb::borrow(obj);
    }
    nb::object rebuilt = nb::steal(PyTuple_New(n));
    if (!rebuilt.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(rebuilt.ptr(), i, items[i].release().ptr());
    memo_[p] = Seen{rebuilt, weight, false, true};
    return rebuilt;
  }

  // A new collections.OrderedDict with the walked items of an OrderedDict of the stream;
  // made first, so that items reaching back to it find the new one. A mapping is one object
  // to numpy: its items count where they are reached, and it weighs nothing itself.
  nb::object ordered_mapping(nb::handle obj, int depth) {
    nb::object out = nb::steal(PyObject_CallNoArgs(ordered_dict_type()));
    if (!out.is_valid()) throw nb::python_error();
    memo_[obj.ptr()] = Seen{out, 0, false, false};
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(obj.ptr(), &pos, &k, &v)) {
      nb::object plain = value(v, depth + 1);
      if (PyObject_SetItem(out.ptr(), k, plain.ptr()) != 0) throw nb::python_error();
    }
    weight_ = 0;
    return out;
  }

  nb::object mapping(nb::handle obj, int depth) {
    memo_[obj.ptr()] = Seen{nb::borrow(obj), 0, false, false};
    std::vector<std::pair<nb::object, nb::object>> changed;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(obj.ptr(), &pos, &k, &v)) {
      nb::object plain = value(v, depth + 1);
      if (!plain.is(v)) changed.emplace_back(nb::borrow(k), std::move(plain));
    }
    for (auto& [k2, v2] : changed) {
      if (PyObject_SetItem(obj.ptr(), k2.ptr(), v2.ptr()) != 0) throw nb::python_error();
    }
    weight_ = 0;
    return nb::borrow(obj);
  }

  // The placeholder `inert` as the numpy object that it stands for.
  // `elements` is set to what numpy makes of an array: its element count, or the rows of an
  // array without elements.
  nb::object placeholder(const Inert* inert, int depth, size_t* elements) {
    if (inert->bad || !inert->called) {
      refuse(std::string("an unexpected use of ") + kind_name(inert->kind) + " is not plain data");
    }
    switch (inert->kind) {
      case Kind::kDtype:
        arg(inert, 3, 0);  // three arguments
        return numeric_dtype(key_, numpy_, inert->args, inert->state);
      case Kind::kScalar:
        return scalar(inert, depth);
      case Kind::kReconstruct:
        return reconstructed_array(inert, depth, elements);
      case Kind::kFrombuffer:
        return buffer_array(inert, depth, elements);
      default:
        refuse(std::string(kind_name(inert->kind)) + " is not plain data");
    }
  }

  nb::handle arg(const Inert* inert, size_t count, size_t i) {
    if (!inert->args.is_valid() || !PyTuple_CheckExact(inert->args.ptr()) ||
        static_cast<size_t>(PyTuple_GET_SIZE(inert->args.ptr())) != count) {
      refuse(std::string("unexpected arguments of ") + kind_name(inert->kind));
    }
    return PyTuple_GET_ITEM(inert->args.ptr(), i);
  }

  nb::object element_type(nb::handle obj, int depth) {
    if (!nb::isinstance<Inert>(obj) || nb::inst_ptr<Inert>(obj)->kind != Kind::kDtype) {
      refuse("an array without a numpy element type is not plain data");
    }
    return value(obj, depth + 1);
  }

  // The data of an array or scalar: bytes, a bytearray or a memory view of one, holding
  // exactly `size` bytes.
  nb::object checked_data(nb::handle data, Py_ssize_t size, int depth) {
    nb::object plain = value(data, depth + 1);
    PyObject* p = plain.ptr();
    if (!PyBytes_CheckExact(p) && !PyByteArray_CheckExact(p) && !PyMemoryView_Check(p)) {
      refuse("array data that is not bytes is not plain data");
    }
    Py_buffer view;
    if (PyObject_GetBuffer(p, &view, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      refuse("array data that is not contiguous is not plain data");
    }
    const Py_ssize_t length = view.len;
    PyBuffer_Release(&view);
    if (length != size) {
      refuse("array data of " + std::to_string(length) +
             " bytes does not fit its shape and type (" + std::to_string(size) + " bytes)");
    }
    return plain;
  }

  // Takes `amount` from what the stream's arrays may hold: the bytes of an array's data, or
  // the lists that an array without elements reads as.
  void charge(size_t amount) {
    if (amount > data_budget_) refuse("its arrays are larger than the stream");
    data_budget_ -= amount;
  }

  nb::object array(nb::handle dtype_obj, nb::handle shape, nb::handle data, bool fortran, int depth,
                   size_t* elements) {
    nb::object type = element_type(dtype_obj, depth);
    const Py_ssize_t item_size = nb::cast<Py_ssize_t>(type.attr("itemsize"));
    const Py_ssize_t size = array_byte_size(key_, shape, item_size);
    nb::object bytes = checked_data(data, size, depth);
    charge(size > 0 ? static_cast<size_t>(size) : leading_rows(shape));
    *elements = size > 0 ? static_cast<size_t>(size / item_size) : leading_rows(shape);
    // Arrays from a pickle are writable: a bytearray's data is shared, as numpy shares it,
    // and data in read-only bytes is copied into a new array.
    if (PyByteArray_CheckExact(bytes.ptr())) {
      nb::object flat = numpy_.attr("frombuffer")(bytes, type);
      if (!fortran) return flat.attr("reshape")(shape);
      return flat.attr("reshape")(shape, "order"_a = "F");
    }
    nb::object made = fortran ? numpy_.attr("empty")(shape, type, "order"_a = "F")
                              : numpy_.attr("empty")(shape, type);
    copy_data(bytes, made);
    return made;
  }

  // Copies the bytes of `data` into the new contiguous array `made` of the same byte size,
  // holding the interpreter lock throughout: numpy's own copy lets go of it, and a daemon
  // thread that takes it back while the interpreter shuts down is ended there, its unwinding
  // running the destructors of the frames above without the lock.
  static void copy_data(nb::handle data, nb::handle made) {
    Py_buffer source, target;
    if (PyObject_GetBuffer(data.ptr(), &source, PyBUF_SIMPLE) != 0) throw nb::python_error();
    if (PyObject_GetBuffer(made.ptr(), &target, PyBUF_WRITABLE | PyBUF_ANY_CONTIGUOUS) != 0) {
      PyBuffer_Release(&source);
      throw nb::python_error();
    }
    if (source.len == target.len && source.len > 0) {
      std::memcpy(target.buf, source.buf, static_cast<size_t>(source.len));
    }
    const bool same_size = source.len == target.len;
    PyBuffer_Release(&target);
    PyBuffer_Release(&source);
    if (!same_size) throw std::logic_error("numpy made an array of another size");
  }

  // numpy's pickles up to protocol 4: _reconstruct(ndarray, (0,), b"b") with the state
  // (version, shape, dtype, is_fortran, data). The shape and type code of the call are
  // placeholders that the state replaces, but numpy checks them first: a flat tuple of
  // non-negative integers, and a type code that numpy knows. numpy reads state versions 0
  // and 1 only.
  nb::object reconstructed_array(const Inert* inert, int depth, size_t* elements) {
    nb::handle base = arg(inert, 3, 0);
    if (!nb::isinstance<Inert>(base) || nb::inst_ptr<Inert>(base)->kind != Kind::kNdarray ||
        nb::inst_ptr<Inert>(base)->called) {
      refuse("a reconstructed object that is not a numpy array is not plain data");
    }
    array_byte_size(key_, arg(inert, 3, 1), 1);
    check_reconstruct_type_code(key_, numpy_, value(arg(inert, 3, 2), depth + 1), pause_);
    PyObject* s = inert->state.ptr();
    if (s == nullptr || !PyTuple_CheckExact(s) || PyTuple_GET_SIZE(s) != 5 ||
        !PyBool_Check(PyTuple_GET_ITEM(s, 3))) {
      refuse("a numpy array without its state is not plain data");
    }
    PyObject* version = PyTuple_GET_ITEM(s, 0);
    if (!PyLong_CheckExact(version) ||
        (PyLong_AsLong(version) != 0 && PyLong_AsLong(version) != 1)) {
      PyErr_Clear();
      refuse("numpy array state version " + nb::cast<std::string>(nb::repr(version)) +
             " is not one numpy reads");
    }
    return array(PyTuple_GET_ITEM(s, 2), PyTuple_GET_ITEM(s, 1), PyTuple_GET_ITEM(s, 4),
                 PyTuple_GET_ITEM(s, 3) == Py_True, depth, elements);
  }

  // numpy's pickles of protocol 5: _frombuffer(buffer, dtype, shape, order).
  nb::object buffer_array(const Inert* inert, int depth, size_t* elements) {
    nb::handle order = arg(inert, 4, 3);
    const std::string order_text =
        PyUnicode_CheckExact(order.ptr()) ? nb::cast<std::string>(order) : "";
    if ((order_text != "C" && order_text != "F" && order_text != "A") || inert->state.is_valid()) {
      refuse("unexpected arguments of numpy numeric._frombuffer");
    }
    return array(arg(inert, 4, 1), arg(inert, 4, 2), arg(inert, 4, 0), order_text == "F", depth,
                 elements);
  }

  // scalar(dtype, data): one element of a numeric type.
  nb::object scalar(const Inert* inert, int depth) {
    if (inert->state.is_valid()) refuse("unexpected state of numpy multiarray.scalar");
    nb::object type = element_type(arg(inert, 2, 0), depth);
    nb::object bytes =
        checked_data(arg(inert, 2, 1), nb::cast<Py_ssize_t>(type.attr("itemsize")), depth);
    return numpy_.attr("frombuffer")(bytes, type)[nb::int_(0)];
  }

  nb::handle key_;
  nb::handle numpy_;
  GcPause& pause_;
  std::unordered_map<PyObject*, Seen> memo_;
  size_t data_budget_;
  size_t element_budget_;
  size_t weight_ = 0;
};

}  // namespace

namespace {

PyObject* unpickling_error = nullptr;  // kept for the life of the process

}  // namespace

void import_unpickling_error() {
  if (unpickling_error == nullptr) {
    unpickling_error =
        nb::object(nb::module_::import_("pickle").attr("UnpicklingError")).release().ptr();
  }
}

nb::handle unpickling_error_type() { return unpickling_error; }

void refuse_history_value(nb::handle key, const std::string& reason) {
  PyErr_Format(unpickling_error_type().ptr(),
               "Refused to decode the history value under key %R: %s", key.ptr(), reason.c_str());
  throw nb::python_error();
}

nb::object plain_value(nb::handle loaded, nb::handle key, nb::handle numpy, size_t stream_size,
                       GcPause& pause) {
  return Walk(key, numpy, stream_size, pause).value(loaded, 0);
}

}  // namespace kelvane::py
