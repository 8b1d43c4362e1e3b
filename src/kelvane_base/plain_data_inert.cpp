#include "kelvane_base/plain_data_inert.hpp"

#include <utility>

namespace kelvane::py {
namespace {

int inert_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Inert* inert = nb::inst_ptr<Inert>(self);
  Py_VISIT(inert->args.ptr());
  Py_VISIT(inert->state.ptr());
  return 0;
}

int inert_clear(PyObject* self) {
  Inert* inert = nb::inst_ptr<Inert>(self);
  inert->args.reset();
  inert->state.reset();
  return 0;
}

PyType_Slot inert_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(inert_traverse)},
                             {Py_tp_clear, reinterpret_cast<void*>(inert_clear)},
                             {0, nullptr}};

// What the calls of _codecs.encode may still give for the stream being loaded.
thread_local size_t encode_allowance = 0;

// _codecs.encode(text, "latin1") and bytes() are answered at once, with plain bytes; any
// other call, and an encoding beyond the allowance, gives a bad placeholder.
nb::object call_inert(const Inert& self, nb::args args) {
  if (!self.called && !self.bad) {
    if (self.kind == Kind::kEncode && args.size() == 2 && PyUnicode_CheckExact(args[0].ptr()) &&
        PyUnicode_CheckExact(args[1].ptr()) && nb::str(args[1]).equal(nb::str("latin1")) &&
        static_cast<size_t>(PyUnicode_GET_LENGTH(args[0].ptr())) <= encode_allowance) {
      encode_allowance -= static_cast<size_t>(PyUnicode_GET_LENGTH(args[0].ptr()));
      PyObject* bytes = PyUnicode_AsLatin1String(args[0].ptr());
      if (bytes == nullptr) throw nb::python_error();
      return nb::steal(bytes);
    }
    if (self.kind == Kind::kBytes && args.size() == 0) return nb::bytes("", 0);
  }
  const bool bad = self.called || self.bad || self.kind == Kind::kNdarray ||
                   self.kind == Kind::kEncode || self.kind == Kind::kBytes;
  return new_inert(self.kind, true, bad, nb::borrow(args));
}

void set_inert_state(Inert& self, nb::handle state) {
  if (!self.called || self.state.is_valid()) self.bad = true;
  self.state = nb::borrow(state);
}

// The class of the placeholders and the stream's OrderedDict type, made when the module is
// imported (make_placeholder_types) and kept for the life of the process.
PyObject* placeholder_class = nullptr;
PyObject* stream_ordered_dict = nullptr;

PyObject* new_placeholder_class() {
  // A private namespace: the placeholders are no attribute of the module.
  nb::module_ scope = nb::steal<nb::module_>(PyModule_New("kelvane_base._plain_data"));
  nb::class_<Inert> cls(scope, "_PlainDataPlaceholder", nb::type_slots(inert_slots));
  cls.def("__call__", &call_inert);
  // Bound under another name first: nanobind reads a function named __setstate__ as the
  // initialiser of an unpickled instance.
  cls.def("_record_state", &set_inert_state);
  nb::setattr(cls, "__setstate__", cls.attr("_record_state"));
  nb::setattr(cls, "__hash__", nb::none());  // never a dict key or set member
  return nb::handle(cls).inc_ref().ptr();
}

}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kNdarray:
      return "numpy.ndarray";
    case Kind::kDtype:
      return "numpy.dtype";
    case Kind::kReconstruct:
      return "numpy multiarray._reconstruct";
    case Kind::kScalar:
      return "numpy multiarray.scalar";
    case Kind::kFrombuffer:
      return "numpy numeric._frombuffer";
    case Kind::kEncode:
      return "_codecs.encode";
    case Kind::kBytes:
      return "__builtin__.bytes";
    case Kind::kOrderedDict:
      return "collections.OrderedDict";
  }
  return "";
}

namespace {

// Whether a stream has given an OrderedDict a state since the last begin_stream_load.
thread_local bool ordered_dict_state = false;

PyObject* new_stream_ordered_dict(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  const bool plain = (args == nullptr || PyTuple_GET_SIZE(args) == 0) &&
                     (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
  if (plain) return type->tp_base->tp_new(type, args, nullptr);
  try {
    return new_inert(Kind::kOrderedDict, true, true,
                     args != nullptr ? nb::borrow(args) : nb::object(nb::tuple()))
        .release()
        .ptr();
  } catch (nb::python_error& e) {
    e.restore();
    return nullptr;
  }
}

// BUILD on an OrderedDict: noted, and nothing copied.
PyObject* record_ordered_dict_state(PyObject*, PyObject*) {
  ordered_dict_state = true;
  Py_RETURN_NONE;
}

// The stream's OrderedDict type, as make_placeholder_types makes it.
PyMethodDef ordered_dict_methods[] = {{"__setstate__", record_ordered_dict_state, METH_O, nullptr},
                                      {nullptr, nullptr, 0, nullptr}};
PyType_Slot ordered_dict_slots[] = {{Py_tp_new, reinterpret_cast<void*>(new_stream_ordered_dict)},
                                    {Py_tp_methods, ordered_dict_methods},
                                    {0, nullptr}};
PyType_Spec ordered_dict_spec = {"kelvane_base._PlainOrderedDict", 0, 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, ordered_dict_slots};

}  // namespace

void begin_stream_load(size_t stream_size) {
  encode_allowance = stream_size;
  ordered_dict_state = false;
}

bool stream_gave_ordered_dict_state() { return ordered_dict_state; }

nb::handle stream_ordered_dict_type() { return stream_ordered_dict; }

void make_placeholder_types() {
  if (placeholder_class != nullptr) return;
  nb::object base = nb::module_::import_("collections").attr("OrderedDict");
  PyObject* made = PyType_FromSpecWithBases(&ordered_dict_spec, nb::make_tuple(base).ptr());
  if (made == nullptr) throw nb::python_error();
  stream_ordered_dict = made;
  placeholder_class = new_placeholder_class();
}

nb::object new_inert(Kind kind, bool called, bool bad, nb::object args) {
  return nb::cast(Inert{kind, called, bad, std::move(args), nb::object()});
}

}  // namespace kelvane::py
