// Reading an optimisation history into records in model units, and extracting variables.
#include "kelvane_base/bind_history.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "history/history_db.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gc_pause.hpp"
#include "kelvane_base/gil.hpp"
#include "kelvane_base/history_scaling.hpp"
#include "kelvane_base/host_mapping.hpp"
#include "kelvane_base/plain_data.hpp"

namespace kelvane::py {

namespace {

PyObject* call_read_opt_hst(PyObject* implementation, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  return PyObject_Vectorcall(implementation, args, static_cast<size_t>(nargs), kwnames);
}

// The documentation text is set when the function is made (documented_read_opt_hst).
PyMethodDef read_opt_hst_def = {
    "read_opt_hst", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_read_opt_hst)),
    METH_FASTCALL | METH_KEYWORDS, nullptr};

}  // namespace

nb::object documented_read_opt_hst(nb::module_& m, nb::object implementation,
                                   const char* documentation) {
  read_opt_hst_def.ml_doc = documentation;
  PyObject* function =
      PyCFunction_NewEx(&read_opt_hst_def, implementation.ptr(), m.attr("__name__").ptr());
  if (function == nullptr) throw nb::python_error();
  return nb::steal(function);
}

namespace {

namespace hist = kelvane::history;

nb::object item(nb::handle container, nb::handle key) {
  PyObject* found = PyObject_GetItem(container.ptr(), key.ptr());
  if (found == nullptr) throw nb::python_error();
  return nb::steal(found);
}

bool equal(nb::handle a, nb::handle b) {
  const int same = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (same < 0) throw nb::python_error();
  return same == 1;
}

// The host's int(value).
nb::object integer(nb::handle value) {
  PyObject* result = PyNumber_Long(value.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// Calls `visit(name, value)` for each item of `mapping.items()`, in its order.
template <typename Visit>
void for_each_item(nb::handle mapping, Visit visit) {
  if (PyDict_CheckExact(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *name, *value;
    while (PyDict_Next(mapping.ptr(), &pos, &name, &value)) {
      nb::object held_name = nb::borrow(name), held_value = nb::borrow(value);
      visit(held_name, held_value);
    }
    return;
  }
  for (nb::handle pair : mapping.attr("items")())
    visit(item(pair, nb::int_(0)), item(pair, nb::int_(1)));
}

// The SQLite error as the host's sqlite3 module raises it.
[[noreturn]] void raise_sqlite_error(const hist::SqliteError& e) {
  const std::string_view kind = e.host_error_name();
  nb::object type = kind == "MemoryError" ? nb::borrow(PyExc_MemoryError)
                                          : nb::module_::import_("sqlite3").attr(kind.data());
  PyErr_SetObject(
      type.ptr(),
      nb::steal(
          PyUnicode_DecodeUTF8(e.what(), static_cast<Py_ssize_t>(std::strlen(e.what())), "replace"))
          .ptr());
  throw nb::python_error();
}

// The kept rows of the history table at `path`, read with the interpreter lock released.
std::vector<hist::HistoryRow> history_rows(const std::string& path) {
  try {
    GilRelease release;
    return hist::read_history_rows(path);
  } catch (const hist::SqliteError& e) {
    raise_sqlite_error(e);
  }
}

// The kept rows, each value decoded as plain data by `decoder`, under its key.
nb::dict decoded_rows(const std::vector<hist::HistoryRow>& rows, PlainDataDecoder& decoder,
                      GcPause& pause) {
  nb::dict db;
  static const char* const kTypeNames[] = {"int", "float", "str", "bytes", "NoneType"};
  for (const hist::HistoryRow& row : rows) {
    nb::str key = utf8_text(row.key);
    if (row.needs_digit_check && !truth(key.attr("isdigit")())) continue;
    if (row.value_type != hist::CellType::kBlob) {
      PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%s'",
                   kTypeNames[static_cast<int>(row.value_type)]);
      throw nb::python_error();
    }
    db[key] = decoder.decode(nb::bytes(row.value.data(), row.value.size()), key, pause);
  }
  return db;
}

// The counters 0 .. n_keys - 1 that have an entry, ascending, as (text, integer) pairs.
std::vector<std::pair<nb::str, nb::object>> entry_counters(nb::dict db, nb::handle n_keys) {
  std::vector<std::string> texts;
  for (auto [key, value] : db) {
    const std::string text = nb::cast<std::string>(key);
    const bool canonical =
        !text.empty() && (text == "0" || text[0] != '0') &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (canonical) texts.push_back(text);
  }
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::pair<nb::str, nb::object>> counters;
  for (const std::string& text : texts) {
    nb::object k = nb::steal(PyLong_FromString(text.c_str(), nullptr, 10));
    if (!k.is_valid()) throw nb::python_error();
    const int below = PyObject_RichCompareBool(k.ptr(), n_keys.ptr(), Py_LT);
    if (below < 0) throw nb::python_error();
    if (!below) break;
    counters.emplace_back(nb::str(text.c_str()), k);
  }
  return counters;
}

// The names of "objInfo" that a function name can equal: the text among its elements (its
// keys, for a mapping). Every element is hashed as a set of them would hash it, so that an
// unhashable one raises the host's TypeError, but only text is kept: function names are
// always text (the decoding admits only text keys), and integers chosen to share one hash
// would make a set of them cost time quadratic in their number.
nb::object objective_names(nb::handle obj_info) {
  nb::object names = nb::steal(PySet_New(nullptr));
  if (!names.is_valid()) throw nb::python_error();
  if (!obj_info.is_valid()) return names;
  nb::object iterator = nb::steal(PyObject_GetIter(obj_info.ptr()));
  if (!iterator.is_valid()) throw nb::python_error();
  while (PyObject* raw = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(raw);
    if (PyUnicode_Check(raw) ? PySet_Add(names.ptr(), raw) != 0 : PyObject_Hash(raw) == -1) {
      throw nb::python_error();
    }
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return names;
}

// Runs `work` on `value` under `pause` when `value` is None, a number, text or a mapping,
// whose conversions and searches are C code of the host, and else with the pause lifted: an
// array's conversion may warn (the display of a warning is Python code), and a search of a
// list of arrays compares each in numpy.
template <typename Work>
auto on_value(nb::handle value, GcPause& pause, Work work) {
  PyObject* p = value.ptr();
  if (p == Py_None || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) ||
      PyUnicode_CheckExact(p) || PyDict_Check(p)) {
    return work(value);
  }
  const GcPause::Lift lift(pause);
  return work(value);
}

// Integers in ascending order. Records are filed by iteration number in an ordered map, never
// in a dict: iteration numbers chosen to share one hash would make a dict of them cost time
// quadratic in the number of entries.
struct IntegerLess {
  bool operator()(const nb::object& a, const nb::object& b) const {
    const int less = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (less < 0) throw nb::python_error();
    return less == 1;
  }
};

nb::dict new_record(nb::handle iteration) {
  nb::dict record;
  record["iteration"] = iteration;
  for (const char* key : {"design_variables", "functions", "objectives", "constraints"}) {
    record[key] = nb::dict();
  }
  return record;
}

}  // namespace

void prepare_history_reading() {
  make_plain_data_types();
  make_json_scanner();
}

nb::list read_opt_hst(nb::handle hist_file, nb::handle scaling_report_file) {
  nb::object hist_path = text_or_none("hist_file", hist_file);
  nb::object report_path = text_or_none("scaling_report_file", scaling_report_file);
  nb::module_::import_("sqlite3");
  nb::module_::import_("pickle");
  ScalingTable scaling(report_path);
  const std::vector<hist::HistoryRow> rows = history_rows(fs_path(hist_path));
  PlainDataDecoder decoder;
  GcPause pause;
  nb::dict db = decoded_rows(rows, decoder, pause);

  nb::str last("last"), zero("0"), is_major("isMajor"), obj_info("objInfo");
  nb::object n_keys = nb::int_(0);
  if (db.contains(last)) {
    n_keys = nb::steal(PyNumber_Add(on_value(db[last], pause, integer).ptr(), nb::int_(1).ptr()));
    if (!n_keys.is_valid()) throw nb::python_error();
  }
  const bool has_major_flag = db.contains(zero) && on_value(db[zero], pause, [&](nb::handle entry) {
                                return host_contains(entry, is_major);
                              });
  const nb::object objectives_named =
      objective_names(db.contains(obj_info) ? nb::object(db[obj_info]) : nb::object());

  std::map<nb::object, nb::object, IntegerLess> records_by_iteration;
  const nb::dict empty;
  for (const auto& [text, k] : entry_counters(db, n_keys)) {
    nb::object entry = db[text];
    if (has_major_flag && !on_value(mapping_get(entry, is_major, nb::bool_(false)), pause, truth)) {
      continue;
    }
    nb::object iteration = on_value(mapping_get(entry, nb::str("iter"), k), pause, integer);
    auto [filed, is_new] = records_by_iteration.try_emplace(iteration);
    if (is_new) filed->second = new_record(iteration);
    nb::object record = filed->second;
    nb::object design = record["design_variables"], functions = record["functions"];
    nb::object objectives = record["objectives"], constraints = record["constraints"];
    for_each_item(mapping_get(entry, nb::str("xuser"), empty),
                  [&](nb::handle name, nb::handle value) {
                    design[name] = scaling.physical_value(name, value, pause);
                  });
    for_each_item(
        mapping_get(entry, nb::str("funcs"), empty), [&](nb::handle name, nb::handle value) {
          nb::object physical = scaling.physical_value(name, value, pause);
          functions[name] = physical;
          (host_contains(objectives_named, name) ? objectives : constraints)[name] = physical;
        });
  }
  nb::list result;
  for (const auto& [iteration, record] : records_by_iteration) result.append(record);
  return result;
}

nb::list extract_opt_hst_data(nb::handle records, nb::handle variables, nb::handle record_indices) {
  nb::object selected = nb::borrow(records);
  if (!record_indices.is_none()) {
    nb::list chosen;
    for (nb::handle index : record_indices) chosen.append(item(records, index));
    selected = chosen;
  }
  static const char* const kSources[] = {"functions", "objectives", "constraints",
                                         "design_variables"};
  nb::list output;
  for (nb::handle record : selected) {
    nb::dict extracted;
    extracted["iteration"] = integer(item(record, nb::str("iteration")));
    for (nb::handle variable : variables) {
      nb::object source = item(variable, nb::str("source"));
      if (std::none_of(std::begin(kSources), std::end(kSources),
                       [&](const char* s) { return equal(source, nb::str(s)); })) {
        PyErr_SetObject(
            PyExc_ValueError,
            nb::str("Unsupported optimization-history source: {}").format(source).ptr());
        throw nb::python_error();
      }
      const bool has_names = host_contains(variable, nb::str("names"));
      nb::object names = mapping_get(variable, nb::str("names"), nb::none());
      if (names.is_none()) names = nb::make_tuple(item(variable, nb::str("name")));
      nb::list values;
      for (nb::handle name : names) {
        nb::object value = mapping_get(mapping_get(record, source, nb::dict()), name, nb::none());
        nb::object index =
            value.is_none() ? nb::none() : mapping_get(variable, nb::str("index"), nb::none());
        if (!index.is_none()) {
          nb::object position = integer(index);
          const bool in_list =
              PyList_Check(value.ptr()) &&
              PyObject_RichCompareBool(position.ptr(), nb::int_(PyList_GET_SIZE(value.ptr())).ptr(),
                                       Py_LT) == 1;
          value = in_list ? item(value, position) : nb::none();
        }
        values.append(value);
      }
      extracted[item(variable, nb::str("key"))] = has_names ? nb::object(values) : values[0];
    }
    output.append(extracted);
  }
  return output;
}

}  // namespace kelvane::py
