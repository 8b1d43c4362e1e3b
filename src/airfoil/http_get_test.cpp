/*
 * Checks the timeout conversion and the outcome classification against tables of inputs, then runs
 * http_get against local sockets that either refuse connections or accept them and never answer,
 * so no outside server is needed. The last two network tests bound the elapsed wall-clock time of
 * a timeout and of an abort by the caller's check.
 */
#include "airfoil/http_get.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kelvane::airfoil {
namespace {

TEST(TimeoutMilliseconds, RoundsUpToAtLeastOneMillisecond) {
  // Pairs of seconds and expected milliseconds: 0.0011 s is 1.1 ms, rounded up to 2; 1e-9 s and
  // the smallest subnormal are raised to 1; 9.3e15 s is 9.3e18 ms, above LONG_MAX for a 64-bit
  // long, so it is clamped.
  const std::vector<std::pair<double, long>> cases = {
      {20.0, 20000},
      {1.0, 1000},
      {0.001, 1},
      {0.0011, 2},
      {1e-9, 1},
      {1e-300, 1},
      {2.5, 2500},
      {0.0015, 2},
      {1e300, LONG_MAX},
      {9.3e15, LONG_MAX},
      {std::numeric_limits<double>::denorm_min(), 1}};
  for (const auto& [seconds, ms] : cases) {
    EXPECT_EQ(timeout_milliseconds(seconds), ms) << seconds;
  }
}

TEST(TimeoutMilliseconds, RefusesWhatIsNotAFiniteNumberAboveZero) {
  // Negative zero fails because it is not above 0.0; NaN and both infinities fail the finiteness
  // test.
  for (double seconds :
       {0.0, -0.0, -1.0, -1e-9, std::nan(""), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(timeout_milliseconds(seconds).has_value()) << seconds;
  }
}

TEST(ClassifyTransfer, StatusKindsInOrder) {
  struct Case {
    int curl_code;
    long response_code;
    bool last_hop_answered;
    HttpOutcome outcome;
  };
  // Too many redirects or an unsupported scheme with a 3xx standing is kHttpStatus whether or not
  // the last hop answered. The same codes with 200 or 0 fall through to the status-based choice,
  // and any other failure after a 302 that answered is kOtherError.
  const std::vector<Case> cases = {
      {CURLE_OK, 200, true, HttpOutcome::kBody},
      {CURLE_OK, 299, true, HttpOutcome::kBody},
      {CURLE_OK, 204, true, HttpOutcome::kBody},
      {CURLE_OK, 404, true, HttpOutcome::kHttpStatus},
      {CURLE_OK, 500, true, HttpOutcome::kHttpStatus},
      {CURLE_OK, 302, true, HttpOutcome::kHttpStatus},  // a redirect without Location
      {CURLE_OK, 199, true, HttpOutcome::kHttpStatus},
      {CURLE_OK, 300, true, HttpOutcome::kHttpStatus},
      {CURLE_TOO_MANY_REDIRECTS, 302, true, HttpOutcome::kHttpStatus},
      {CURLE_TOO_MANY_REDIRECTS, 302, false, HttpOutcome::kHttpStatus},
      {CURLE_UNSUPPORTED_PROTOCOL, 301, false, HttpOutcome::kHttpStatus},  // to file://
      {CURLE_UNSUPPORTED_PROTOCOL, 0, false, HttpOutcome::kUrlError},
      {CURLE_TOO_MANY_REDIRECTS, 200, true, HttpOutcome::kOtherError},
      {CURLE_COULDNT_CONNECT, 0, false, HttpOutcome::kUrlError},
      {CURLE_COULDNT_CONNECT, 302, false, HttpOutcome::kUrlError},  // the redirect's target
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, HttpOutcome::kUrlError},
      {CURLE_OPERATION_TIMEDOUT, 0, false, HttpOutcome::kUrlError},
      {CURLE_URL_MALFORMAT, 0, false, HttpOutcome::kUrlError},
      {CURLE_OPERATION_TIMEDOUT, 200, true, HttpOutcome::kOtherError},
      {CURLE_PARTIAL_FILE, 200, true, HttpOutcome::kOtherError},
      {CURLE_PARTIAL_FILE, 302, true, HttpOutcome::kOtherError},
      {CURLE_ABORTED_BY_CALLBACK, 0, false, HttpOutcome::kAborted},
      {CURLE_ABORTED_BY_CALLBACK, 200, true, HttpOutcome::kAborted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_transfer(c.curl_code, c.response_code, c.last_hop_answered), c.outcome)
        << c.curl_code << " " << c.response_code << " " << c.last_hop_answered;
  }
}

// A TCP socket on 127.0.0.1: listening (connections wait in the backlog, never accepted) or
// only bound (connections are refused).
class LocalSocket {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. Without
  // listen, the port refuses connections; when listening, connections wait unaccepted in the
  // backlog of 4, so the client waits for a status that never comes.
  explicit LocalSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~LocalSocket() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x.dat"; }

 private:
  int fd_;
  int port_ = 0;
};

// Never asks to stop, so these transfers end only by their own failure or timeout.
const std::function<bool()> kNeverStop = [] { return true; };

TEST(HttpGet, RefusedConnectionIsAUrlError) {
  const LocalSocket refused(false);
  const HttpResult result = http_get({refused.url(), {}, 5000}, kNeverStop);
  EXPECT_EQ(result.outcome, HttpOutcome::kUrlError);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.error.find("127.0.0.1"), std::string::npos) << result.error;
}

TEST(HttpGet, BlankInTheUrlFailsWithoutTraffic) {
  const LocalSocket refused(false);
  const HttpResult result = http_get({refused.url() + " x", {}, 5000}, kNeverStop);
  EXPECT_EQ(result.outcome, HttpOutcome::kUrlError);
  EXPECT_NE(result.error.find("URL"), std::string::npos) << result.error;
}

TEST(HttpGet, NulInTheUrlFailsWithoutTraffic) {
  int checks = 0;
  std::string url = "http://127.0.0.1:9/a";
  url += '\0';
  url += "b.dat";
  const HttpResult result = http_get({url, {}, 5000}, [&] {
    ++checks;
    return true;
  });
  EXPECT_EQ(result.outcome, HttpOutcome::kUrlError);
  EXPECT_EQ(result.error, curl_easy_strerror(CURLE_URL_MALFORMAT));
  // Zero checks shows the call returned before any transfer ran, since the NUL test comes before a
  // handle is created.
  EXPECT_EQ(checks, 0);
}

TEST(HttpGet, OtherSchemesAreNotUsed) {
  const HttpResult result = http_get({"file:///etc/hostname", {}, 5000}, kNeverStop);
  EXPECT_EQ(result.outcome, HttpOutcome::kUrlError);
  EXPECT_TRUE(result.body.empty());
}

TEST(HttpGet, TimeoutBoundsAWaitForTheStatus) {
  const LocalSocket silent(true);
  const auto start = std::chrono::steady_clock::now();
  const HttpResult result = http_get({silent.url(), {}, 300}, kNeverStop);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.outcome, HttpOutcome::kUrlError);
  // The 290 ms floor allows 10 ms of clock slack under the 300 ms timeout.
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST(HttpGet, CallerCheckAbortsAWaitWithinASecond) {
  const LocalSocket silent(true);
  const auto start = std::chrono::steady_clock::now();
  int checks = 0;
  // A timeout of 0 means no limit, so only the check ends the wait. It turns false after 500 ms
  // and, since it is checked about once a second while no data flows, the abort lands before the
  // 1800 ms bound.
  const HttpResult result = http_get({silent.url(), {}, 0}, [&] {
    ++checks;
    return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.outcome, HttpOutcome::kAborted);
  EXPECT_GE(checks, 1);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1800));
}

}  // namespace
}  // namespace kelvane::airfoil
