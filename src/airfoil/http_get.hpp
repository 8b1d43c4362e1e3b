// One HTTP(S) GET over libcurl, with TLS verification always on, a bound on the whole
// request, and a way for the caller to abort a transfer that is under way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::airfoil {

// The CURLOPT_TIMEOUT_MS value for a timeout of `seconds`: the milliseconds rounded up, at
// least 1 and at most the largest value libcurl takes. Empty when `seconds` is not a finite
// number above 0 (libcurl would read 0 as "no limit").
std::optional<long> timeout_milliseconds(double seconds);

// A GET request. `timeout_ms` bounds the whole request, connection and body included;
// 0 means no limit. `max_body_bytes` bounds the body that is kept; 0 means no limit.
struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, sent in this order
  long timeout_ms = 0;
  size_t max_body_bytes = 0;
};

// How a request ended.
enum class HttpOutcome {
  kBody,          // a final status 200-299 and the whole body
  kHttpStatus,    // a final status outside 200-299, or a redirect that could not be followed
  kUrlError,      // no response status arrived (refused, unresolved, TLS refused, timed out)
  kOtherError,    // a failure after the status arrived (body timed out or cut short)
  kAborted,       // the caller's check asked to stop
  kBodyTooLarge,  // a final status 200-299 with a body longer than max_body_bytes
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::kUrlError;
  long status = 0;    // the status of the last response received; 0 when none arrived
  std::string body;   // the body, only for kBody
  std::string error;  // libcurl's error text, for kUrlError and kOtherError; for
                      // kBodyTooLarge "the response body exceeds the limit of <n> bytes"
};

// The outcome of a finished transfer from libcurl's result code, the response code it
// reports (that of the last response received) and whether the last hop, after any
// redirects followed, got a status of its own. Success with a final status outside 200-299,
// or a redirect that could not be followed (too many, or to a scheme other than http and
// https) while a 3xx status stands, is kHttpStatus; any other failure is kUrlError when the
// last hop got no status, kOtherError when it did.
HttpOutcome classify_transfer(int curl_code, long response_code, bool last_hop_answered);

// Performs a GET for `request` and returns its outcome; never throws for network or
// protocol failures; a URL holding a NUL byte fails as malformed without traffic. Only http and
// https are used, also for redirects (at most 10, followed); the path is sent as it stands; the
// peer's certificate and host name are always verified, against the file in SSL_CERT_FILE or the
// directory in SSL_CERT_DIR when these are set and not empty, else against libcurl's default trust
// store. Proxy variables apply as libcurl reads them. No signal is used. `keep_going` is called
// from the calling thread about once a second in every phase of the transfer, and more often while
// data flows (at most every 50 ms); when it returns false (or throws) the transfer stops and the
// outcome is kAborted. A body longer than `max_body_bytes` stops the transfer once the limit
// is passed, or at its first bytes when the announced Content-Length is already above it: the
// outcome is kBodyTooLarge for a final status 200-299 and kHttpStatus for any other (whose body
// is never used), so memory never holds more than the limit. Throws RuntimeError when libcurl
// cannot be set up.
HttpResult http_get(const HttpRequest& request, const std::function<bool()>& keep_going);

}  // namespace kelvane::airfoil
