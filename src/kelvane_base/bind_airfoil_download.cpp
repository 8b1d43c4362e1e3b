// The airfoil download and the profile cache as the host sees them.
#include <array>
#include <optional>
#include <string>

#include "airfoil/airfoil_db.hpp"
#include "airfoil/dat_format.hpp"
#include "airfoil/http_get.hpp"
#include "airfoil/naca4.hpp"
#include "common/atomic_file.hpp"
#include "common/errors.hpp"
#include "kelvane_base/bind_airfoil.hpp"
#include "kelvane_base/convert.hpp"
#include "kelvane_base/gil.hpp"

namespace kelvane::py {
namespace {

using namespace nb::literals;

// A text that the C API made, or its error raised.
nb::str checked_text(PyObject* text) {
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

// One URL of a profile: its text, and the bytes that libcurl gets (it percent-encodes what
// lies beyond ASCII), or, for a name that UTF-8 cannot hold (lone surrogates), the text of
// the encoding error that fails each request without traffic.
struct ProfileUrl {
  nb::str text;
  std::string bytes;
  std::optional<nb::str> unsendable;
};

std::array<ProfileUrl, 2> profile_urls(const std::string& host, nb::handle name) {
  const nb::bytes encoded = nb::borrow<nb::bytes>(name.attr("encode")("utf-8", "surrogatepass"));
  const std::array<std::string, 2> texts =
      airfoil::airfoil_db_urls(host, std::string_view(encoded.c_str(), encoded.size()));
  std::array<ProfileUrl, 2> urls;
  for (size_t i = 0; i < texts.size(); ++i) {
    urls[i].text = nb::borrow<nb::str>(
        nb::bytes(texts[i].data(), texts[i].size()).attr("decode")("utf-8", "surrogatepass"));
    urls[i].bytes = texts[i];
    try {
      urls[i].text.attr("encode")("utf-8");
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_UnicodeEncodeError)) throw;
      urls[i].unsendable = nb::str(error.value());
    }
  }
  return urls;
}

// The request timeout: libcurl's milliseconds (0: no limit), or the text of the error that
// fails every request when `timeout` is neither None nor a finite number above 0.
struct Timeout {
  long milliseconds = 0;
  std::optional<nb::str> error;
};

Timeout request_timeout(nb::handle timeout) {
  if (timeout.is_none()) return {};
  const double seconds = PyFloat_AsDouble(timeout.ptr());
  if (seconds == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
  } else if (const std::optional<long> ms = airfoil::timeout_milliseconds(seconds)) {
    return {*ms, std::nullopt};
  }
  return {
      0, checked_text(PyUnicode_FromFormat(
             "timeout must be None or a finite number of seconds above 0, not %R", timeout.ptr()))};
}

nb::str note(const ProfileUrl& url, const char* suffix, nb::handle detail) {
  return checked_text(PyUnicode_FromFormat("%U%s%U", url.text.ptr(), suffix, detail.ptr()));
}

// str() of the OSError that the host raises for `error`.
nb::str os_error_text(const OsError& error) {
  nb::object exception = nb::steal(PyObject_CallFunction(PyExc_OSError, "isO", error.error_number(),
                                                         errno_text(error.error_number()).c_str(),
                                                         fs_text(error.path()).ptr()));
  if (!exception.is_valid()) throw nb::python_error();
  return nb::str(exception);
}

// The transfer of one URL with the GIL released. The progress check takes the GIL and runs
// the host's signal handlers; when one raises, the transfer stops and its exception is
// raised here.
airfoil::HttpResult fetch(const std::string& url, long timeout_ms) {
  airfoil::HttpRequest request{url, {}, timeout_ms, airfoil::kMaxProfileBodyBytes};
  for (const char* header : airfoil::kAirfoilDbHeaders) request.headers.emplace_back(header);
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  airfoil::HttpResult result;
  {
    GilRelease release;
    result = airfoil::http_get(request, [&] {
      GilAcquire acquire;
      if (PyErr_CheckSignals() == 0) return true;
      PyErr_Fetch(&type, &value, &traceback);
      return false;
    });
  }
  if (type != nullptr) {
    PyErr_Restore(type, value, traceback);
    throw nb::python_error();
  }
  return result;
}

// Stores a body that passed the content check at `path`: byte for byte in a temporary file
// beside it, then in standard form unless it already has `target_points` points under a name
// line that is not numeric, and only then in place of the file. A body that the
// standardisation refuses leaves the file as it was, or absent.
void store_profile(const std::string& body, nb::handle path, nb::handle target_points) {
  const std::string os_path = fs_path(path);
  std::optional<FileReplacement> replacement;
  {
    GilRelease release;
    replacement.emplace(os_path);
    replacement->write(body);
  }
  const StandardDat standard = standard_airfoil_dat(body, path, target_points);
  GilRelease release;
  if (standard.text) replacement->write(*standard.text);
  replacement->commit();
}

// One request and, on success, the stored and standardised file. Returns the failure note,
// or nothing when the profile is in place.
std::optional<nb::str> try_url(const ProfileUrl& url, const Timeout& timeout, nb::handle path,
                               nb::handle target_points) {
  if (timeout.error) return note(url, " error: ", *timeout.error);
  if (url.unsendable) return note(url, " error: ", *url.unsendable);
  airfoil::HttpResult result;
  try {
    result = fetch(url.bytes, timeout.milliseconds);
  } catch (nb::python_error& error) {
    // A signal handler's error ends this request like any other error; an interrupt that is
    // no error (KeyboardInterrupt, SystemExit) ends the download.
    if (!error.matches(PyExc_Exception)) throw;
    return note(url, " error: ", nb::str(error.value()));
  } catch (const Error& error) {  // libcurl could not be set up for this request
    return note(url, " error: ", fs_text(error.what()));
  }
  switch (result.outcome) {
    case airfoil::HttpOutcome::kBody:
      break;
    case airfoil::HttpOutcome::kHttpStatus:
      return checked_text(PyUnicode_FromFormat("%U HTTP %ld", url.text.ptr(), result.status));
    case airfoil::HttpOutcome::kUrlError:
      return note(url, " URL error: ", fs_text(result.error));
    case airfoil::HttpOutcome::kOtherError:
    case airfoil::HttpOutcome::kAborted:
    case airfoil::HttpOutcome::kBodyTooLarge:
      return note(url, " error: ", fs_text(result.error));
  }
  if (!airfoil::is_valid_airfoil_dat_content(result.body)) {
    return checked_text(PyUnicode_FromFormat("%U returned non-airfoil content", url.text.ptr()));
  }
  try {
    store_profile(result.body, path, target_points);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_Exception)) throw;
    return note(url, " error: ", nb::str(error.value()));
  } catch (const OsError& error) {
    return note(url, " error: ", os_error_text(error));
  } catch (const Error& error) {
    return note(url, " error: ", fs_text(error.what()));
  }
  return std::nullopt;
}

// The text that the NACA test matches: `stripped` as UTF-8. Anything but text gets the
// host's error for matching a text pattern against it.
std::string naca_test_text(nb::handle stripped) {
  if (!PyUnicode_Check(stripped.ptr())) {
    nb::module_::import_("re").attr("fullmatch")("naca\\s*[0-9]{4}", stripped);
    return {};
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(stripped.ptr(), &size);
  if (utf8 == nullptr) {  // lone surrogates: not a designation
    PyErr_Clear();
    return {};
  }
  return std::string(utf8, static_cast<size_t>(size));
}

}  // namespace

nb::tuple download_airfoil_from_uiuc(nb::handle airfoil_name, nb::handle save_path,
                                     nb::handle timeout, nb::handle retries, nb::handle retry_delay,
                                     nb::handle target_points) {
  const nb::object name = airfoil_name.attr("lower")();
  const nb::object path = path_object(save_path);
  if (airfoil::is_naca4_name(naca_test_text(name.attr("strip")()))) {
    const nb::str canonical = write_naca4_airfoil_dat(name, path, target_points);
    return nb::make_tuple(
        true, checked_text(PyUnicode_FromFormat(
                  "generated %U analytically with a sharp trailing edge", canonical.ptr())));
  }
  const std::array<ProfileUrl, 2> urls = profile_urls(airfoil::configured_airfoil_db_host(), name);
  nb::object last_error = nb::str("unknown error");
  const nb::object upper = nb::steal(PyNumber_Add(retries.ptr(), nb::int_(1).ptr()));
  if (!upper.is_valid()) throw nb::python_error();
  const nb::object attempts = nb::module_::import_("builtins").attr("range")(1, upper);
  const Timeout request_limit = request_timeout(timeout);
  for (nb::handle attempt : attempts) {
    for (const ProfileUrl& url : urls) {
      std::optional<nb::str> failure = try_url(url, request_limit, path, target_points);
      if (!failure) {
        return nb::make_tuple(
            true, checked_text(PyUnicode_FromFormat("downloaded from %U", url.text.ptr())));
      }
      last_error = std::move(*failure);
    }
    const int more = PyObject_RichCompareBool(attempt.ptr(), retries.ptr(), Py_LT);
    if (more < 0) throw nb::python_error();
    if (more == 1) {
      const int pause = PyObject_RichCompareBool(retry_delay.ptr(), nb::int_(0).ptr(), Py_GT);
      if (pause < 0) throw nb::python_error();
      if (pause == 1) nb::module_::import_("time").attr("sleep")(retry_delay);
    }
  }
  return nb::make_tuple(false, last_error);
}

nb::str prepare_airfoil_profile(nb::handle airfoil_profile, nb::handle profiles_dir,
                                nb::handle target_points, nb::handle timeout, nb::handle retries,
                                nb::handle retry_delay) {
  const nb::object profile_name = to_text(airfoil_profile).attr("strip")().attr("lower")();
  // The cache file lies directly in profiles_dir, under a name the file system can hold.
  const Py_ssize_t length = PyUnicode_GetLength(profile_name.ptr());
  if (length < 0) throw nb::python_error();
  for (const Py_UCS4 refused : {Py_UCS4('/'), Py_UCS4('\0')}) {
    const Py_ssize_t at = PyUnicode_FindChar(profile_name.ptr(), refused, 0, length, 1);
    if (at == -2) throw nb::python_error();
    if (at >= 0) {
      PyErr_Format(PyExc_ValueError,
                   "Airfoil profile name must not contain a path separator or a NUL "
                   "character: %R",
                   profile_name.ptr());
      throw nb::python_error();
    }
  }
  const nb::str file_name = checked_text(PyUnicode_FromFormat("%U.dat", profile_name.ptr()));
  const nb::object profile_path = path_object(profiles_dir).attr("__truediv__")(file_name);
  profile_path.attr("parent").attr("mkdir")("parents"_a = true, "exist_ok"_a = true);
  if (truth(profile_path.attr("is_file")())) {
    ensure_airfoil_dat_format(profile_path, target_points);
    return nb::borrow<nb::str>(profile_name);
  }
  const nb::tuple outcome = download_airfoil_from_uiuc(profile_name, profile_path, timeout, retries,
                                                       retry_delay, target_points);
  if (!truth(outcome[0])) {
    PyErr_Format(PyExc_RuntimeError,
                 "Failed to resolve airfoil profile `%U`. Last download error: %U",
                 profile_name.ptr(), PyTuple_GET_ITEM(outcome.ptr(), 1));
    throw nb::python_error();
  }
  return nb::borrow<nb::str>(profile_name);
}

}  // namespace kelvane::py
