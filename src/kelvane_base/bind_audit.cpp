// The audit trail's record, read and written with the host's json module so that its
// text is exactly the host's, under the lock and atomic replace of the core.
#include <optional>
#include <string>

#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/text_file.hpp"
#include "execution/audit_trail.hpp"
#include "kelvane_base/bind_execution.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

namespace ex = kelvane::execution;

nb::object new_record(const std::string& audit_file, nb::handle version) {
  nb::dict record;
  record["version"] = version;
  record["work_dir"] = fs_text(kelvane::dir_name(audit_file));
  record["description"] = utf8_text(ex::kAuditDescription);
  record["cases"] = nb::dict();
  return record;
}

// The record in the file, or nothing when the file cannot be read (a named pipe or another
// special file is refused, not waited on) or holds no JSON document. Bytes that are not
// UTF-8 raise the host's UnicodeDecodeError; a signal handler's exception passes.
std::optional<nb::object> load_record(const std::string& audit_file) {
  std::string bytes;
  try {
    GilRelease release;
    bytes = kelvane::read_binary_file(audit_file);
  } catch (const kelvane::OsError&) {
    return std::nullopt;
  } catch (const kelvane::SpecialFileError&) {
    return std::nullopt;
  }
  nb::object text = nb::steal(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
  if (!text.is_valid()) throw nb::python_error();
  nb::module_ json = nb::module_::import_("json");
  try {
    return json.attr("loads")(text);
  } catch (nb::python_error& e) {
    if (!e.matches(json.attr("JSONDecodeError"))) throw;
    return std::nullopt;
  }
}

// `phases` rebuilt with the known phases first, in their fixed order, then the others in
// the order they had.
// The host's `key in container`.
bool contains(nb::handle container, nb::handle key) {
  const int found = PySequence_Contains(container.ptr(), key.ptr());
  if (found < 0) throw nb::python_error();
  return found != 0;
}

nb::dict ordered_phases(nb::handle phases) {
  nb::dict ordered;
  nb::list known;
  for (std::string_view name : ex::kPhaseOrder) {
    nb::str key = utf8_text(name);
    known.append(key);
    if (contains(phases, key)) ordered[key] = phases[key];
  }
  for (nb::handle item : phases.attr("items")()) {
    nb::handle key = item[0];
    if (!contains(known, key)) ordered[key] = item[1];
  }
  return ordered;
}

}  // namespace

void skill_append_workflow_commands(nb::handle self, nb::handle phase, nb::handle script) {
  nb::object case_dir = nb::getattr(self, "case_dir");
  if (case_dir.is_none()) return;
  const std::optional<std::string> audit_file = ex::audit_file_path();
  if (!audit_file) return;
  nb::object version = nb::module_::import_("kelvane_base").attr("WORKFLOW_VERSION");

  std::optional<ex::AuditLock> lock;
  {
    GilRelease release;
    lock.emplace(*audit_file);
  }
  if (lock->gave_up()) return;  // another process kept the file's lock: the record is dropped
  nb::object record = load_record(*audit_file).value_or(nb::object());
  if (!record.is_valid()) record = new_record(*audit_file, version);
  record.attr("setdefault")("version", version);

  nb::str case_name = fs_text(std::string(kelvane::base_name(fs_path(case_dir))));
  nb::object cases = record.attr("setdefault")("cases", nb::dict());
  nb::object case_entry = cases.attr("setdefault")(case_name, nb::dict());
  nb::object phases = case_entry.attr("setdefault")("phases", nb::dict());
  nb::object phase_entry = phases.attr("setdefault")(phase, nb::dict());
  if (truth(script)) {
    phase_entry["commands"] = script;
  } else {
    phase_entry.attr("pop")("commands", nb::none());
  }
  case_entry["phases"] = ordered_phases(phases);

  nb::object text = nb::module_::import_("json").attr("dumps")(record, nb::arg("indent") = 2);
  const std::string content = utf8_of(text);
  try {
    GilRelease release;
    // Atomic: a write that fails midway leaves the previous record whole. A named pipe or
    // another special file in the record's place is refused and stays.
    kelvane::replace_file_atomically(*audit_file, content);
  } catch (const kelvane::OsError&) {
    // A record that cannot be written is not the caller's failure (a signal handler's
    // exception, say Ctrl-C's KeyboardInterrupt, is no OsError and passes).
  } catch (const kelvane::SpecialFileError&) {
  }
}

}  // namespace kelvane::py
