#include "airfoil/http_get.hpp"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/errors.hpp"

namespace kelvane::airfoil {
namespace {

constexpr long kMaxRedirects = 10;
constexpr auto kCheckInterval = std::chrono::milliseconds(50);

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's process-wide set-up, done once before the first handle.
void global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw RuntimeError(std::string("libcurl could not be initialised: ") +
                       curl_easy_strerror(result));
  }
}

// A non-empty environment value, or nullptr.
const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Where the body goes, and the limit it must keep to.
struct BodySink {
  CURL* handle;
  std::string* body;
  size_t limit;  // 0: none
  bool started = false;
  bool too_large = false;
};

// Keeps the body up to the limit. A Content-Length above the limit stops the transfer at the
// first bytes, before anything is kept; otherwise the bytes are kept until they would pass
// it. Nothing may be thrown through libcurl: a body that cannot be held fails the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  try {
    if (!sink->started) {
      sink->started = true;
      curl_off_t announced = -1;
      if (curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) !=
          CURLE_OK) {
        announced = -1;
      }
      if (sink->limit != 0 && announced > 0 && static_cast<size_t>(announced) > sink->limit) {
        sink->too_large = true;
        return 0;
      }
      if (announced > 0) sink->body->reserve(static_cast<size_t>(announced));
    }
    if (sink->limit != 0 && bytes > sink->limit - sink->body->size()) {
      sink->too_large = true;
      return 0;
    }
    sink->body->append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// Counts the final (non-1xx) status lines of the responses received, one per hop.
size_t count_status_line(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos && blank + 1 < line.size() && line[blank + 1] != '1') {
      ++*static_cast<long*>(user);
    }
  }
  return size * count;
}

// Asks the caller's check at most every kCheckInterval; a nonzero result aborts.
struct ProgressState {
  const std::function<bool()>* keep_going;
  std::chrono::steady_clock::time_point last_check;
  bool aborted = false;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<ProgressState*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (now - state->last_check < kCheckInterval) return 0;
  state->last_check = now;
  try {
    if ((*state->keep_going)()) return 0;
  } catch (...) {
  }
  state->aborted = true;
  return 1;
}

// Sets one option; a refused option is a set-up failure of this libcurl.
template <typename T>
void set_option(CURL* handle, CURLoption option, T value) {
  const CURLcode result = curl_easy_setopt(handle, option, value);
  if (result != CURLE_OK) {
    throw RuntimeError(std::string("libcurl refused an option: ") + curl_easy_strerror(result));
  }
}

}  // namespace

std::optional<long> timeout_milliseconds(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0.0)) return std::nullopt;
  const double milliseconds = std::ceil(seconds * 1000.0);
  if (!(milliseconds < static_cast<double>(LONG_MAX))) return LONG_MAX;
  return std::max(1L, static_cast<long>(milliseconds));
}

HttpOutcome classify_transfer(int curl_code, long response_code, bool last_hop_answered) {
  if (curl_code == CURLE_OK) {
    return response_code >= 200 && response_code <= 299 ? HttpOutcome::kBody
                                                        : HttpOutcome::kHttpStatus;
  }
  if (curl_code == CURLE_ABORTED_BY_CALLBACK) return HttpOutcome::kAborted;
  const bool unfollowable_redirect =
      curl_code == CURLE_TOO_MANY_REDIRECTS || curl_code == CURLE_UNSUPPORTED_PROTOCOL;
  if (unfollowable_redirect && response_code >= 300 && response_code <= 399) {
    return HttpOutcome::kHttpStatus;
  }
  return response_code == 0 || !last_hop_answered ? HttpOutcome::kUrlError
                                                  : HttpOutcome::kOtherError;
}

HttpResult http_get(const HttpRequest& request, const std::function<bool()>& keep_going) {
  HttpResult result;
  if (request.url.find('\0') != std::string::npos) {  // libcurl would see the URL cut short
    result.error = curl_easy_strerror(CURLE_URL_MALFORMAT);
    return result;
  }
  global_init();
  EasyHandle easy(curl_easy_init());
  if (!easy) throw RuntimeError("libcurl could not create a transfer handle");
  CURL* handle = easy.get();

  HeaderList headers;
  for (const std::string& line : request.headers) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) throw RuntimeError("libcurl could not build the request headers");
    headers.release();
    headers.reset(extended);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  ProgressState progress{&keep_going, std::chrono::steady_clock::now() - kCheckInterval};

  set_option(handle, CURLOPT_URL, request.url.c_str());
  set_option(handle, CURLOPT_HTTPGET, 1L);
  set_option(handle, CURLOPT_HTTPHEADER, headers.get());
  set_option(handle, CURLOPT_NOSIGNAL, 1L);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
  set_option(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  set_option(handle, CURLOPT_PATH_AS_IS, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // The host's HTTP client trusts these settings; libcurl itself does not read them.
  if (const char* file = environment_value("SSL_CERT_FILE")) {
    set_option(handle, CURLOPT_CAINFO, file);
  }
  if (const char* directory = environment_value("SSL_CERT_DIR")) {
    set_option(handle, CURLOPT_CAPATH, directory);
  }
  set_option(handle, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  set_option(handle, CURLOPT_ERRORBUFFER, error_buffer);
  BodySink sink{handle, &result.body, request.max_body_bytes};
  set_option(handle, CURLOPT_WRITEFUNCTION, &append_body);
  set_option(handle, CURLOPT_WRITEDATA, &sink);
  long statuses = 0;
  set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answers are no hop
  set_option(handle, CURLOPT_HEADERFUNCTION, &count_status_line);
  set_option(handle, CURLOPT_HEADERDATA, &statuses);
  set_option(handle, CURLOPT_NOPROGRESS, 0L);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set_option(handle, CURLOPT_XFERINFODATA, &progress);

  const CURLcode code = curl_easy_perform(handle);
  // libcurl keeps the code of a redirect when the hop it leads to fails before its status:
  // that hop got no status of its own.
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  result.outcome = progress.aborted ? HttpOutcome::kAborted
                                    : classify_transfer(code, result.status, statuses > redirects);
  if (result.outcome != HttpOutcome::kBody) result.body = std::string();  // never a partial body
  if (sink.too_large && !progress.aborted) {
    const bool success_status = result.status >= 200 && result.status <= 299;
    result.outcome = success_status ? HttpOutcome::kBodyTooLarge : HttpOutcome::kHttpStatus;
    result.error = success_status ? "the response body exceeds the limit of " +
                                        std::to_string(request.max_body_bytes) + " bytes"
                                  : std::string();
    return result;
  }
  if (code != CURLE_OK) {
    result.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace kelvane::airfoil
