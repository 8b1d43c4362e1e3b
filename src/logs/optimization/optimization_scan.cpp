#include "logs/optimization/optimization_scan.hpp"

#include <array>
#include <utility>

#include "common/no_destructor.hpp"
#include "common/paths.hpp"
#include "common/regex.hpp"
#include "common/text_file.hpp"
#include "common/text_strip.hpp"
#include "logs/captured_number.hpp"
#include "logs/non_finite_scan.hpp"
#include "logs/optimization/host_text.hpp"
#include "logs/optimization/literal_search.hpp"
#include "logs/optimization/table_rows.hpp"

namespace kelvane::logs::optimization {
namespace {

// The text shapes of the scan, compiled once per process.
struct ScanPatterns {
  Regex ipopt_header{R"(iter\s+objective\s+inf_pr\s+inf_du)"};
  Regex snopt_header{R"(Itns\s+Major\s+Minor\s+Step)"};
  Regex exit_line{R"(EXIT:\s*(.+))"};
  Regex snopt_exit_line{R"(SNOPTC EXIT\s+\d+\s+--\s*(.+))"};
  Regex slsqp_line{R"(ITER\s*=\s*(\d+)\s+OBJ\s*=\s*([+\-]?\d+(?:\.\d*)?[dDeE][+\-]?\d+))"};
};

const ScanPatterns& patterns() {
  static const NoDestructor<ScanPatterns> p;
  return *p;
}

constexpr size_t kNone = std::string_view::npos;
constexpr std::string_view kSlsqpMarker = "pyOptSparse_SLSQP";

// Where the plain texts that the patterns of the scan need stand: a header can only stand
// where its words do ("inf_pr" for IPOPT, "Itns" for SNOPT), and both exit lines hold
// "EXIT". The texts are found at memory speed, several in one pass where that saves one.
struct Landmarks {
  size_t ipopt_word = kNone;  // the first "inf_pr"
  size_t snopt_word = kNone;  // the first "Itns" (looked for while no "inf_pr" came first)
  size_t exit_line = kNone;   // the first "EXIT:"
  size_t snopt_exit = kNone;  // the first "SNOPTC EXIT" before it
};

Landmarks find_landmarks(std::string_view text) {
  Landmarks l;
  const size_t first = find_either(text, "inf_pr", "Itns");
  bool want_ipopt_word = false;  // "inf_pr" may still follow the first "Itns"
  if (first != kNone && text.compare(first, 6, "inf_pr") == 0) {
    l.ipopt_word = first;
  } else if (first != kNone) {
    l.snopt_word = first;
    want_ipopt_word = true;
  }
  // The places of "EXIT" up to the first "EXIT:", and of "inf_pr" while it is wanted.
  for (size_t pos = 0;;) {
    const size_t hit = want_ipopt_word ? find_either(text, "EXIT", "inf_pr", pos)
                                       : find_literal(text, "EXIT", pos);
    if (hit == kNone) break;
    pos = hit + 1;
    if (want_ipopt_word && text.compare(hit, 6, "inf_pr") == 0) {
      l.ipopt_word = hit;
      want_ipopt_word = false;
    } else if (text.compare(hit, 5, "EXIT:") == 0) {
      l.exit_line = hit;
      if (want_ipopt_word) l.ipopt_word = find_literal(text, "inf_pr", pos);
      break;
    } else if (l.snopt_exit == kNone && hit >= 7 && text.compare(hit - 7, 11, "SNOPTC EXIT") == 0) {
      l.snopt_exit = hit - 7;
    }
  }
  return l;
}

Optimizer recognise_optimizer(std::string_view content, const Landmarks& l) {
  const ScanPatterns& p = patterns();
  if (l.ipopt_word != kNone && p.ipopt_header.search(content)) return Optimizer::kIpopt;
  // Without an IPOPT header the first "Itns" may follow an "inf_pr".
  const size_t snopt_word = l.snopt_word != kNone || l.ipopt_word == kNone
                                ? l.snopt_word
                                : find_literal(content, "Itns", l.ipopt_word);
  if (snopt_word != kNone && p.snopt_header.search(content)) return Optimizer::kSnopt;
  if (find_literal(content, kSlsqpMarker) != kNone) return Optimizer::kSlsqp;
  return Optimizer::kUnknown;
}

// The exit line wins wherever it stands; the SNOPT exit line is looked for only without one.
void find_exit(OptimizationLogScan& scan, const Landmarks& l) {
  const ScanPatterns& p = patterns();
  std::optional<RegexMatch> match;
  if (l.exit_line != kNone) match = p.exit_line.search(scan.content, l.exit_line);
  // An "EXIT:" without a match is followed by nothing but line feeds, so any SNOPT exit
  // line stands before it.
  if (!match && l.snopt_exit != kNone) match = p.snopt_exit_line.search(scan.content, l.snopt_exit);
  if (!match) return;
  scan.exit_status = std::string(strip(match->group(1)));
  scan.exit_start = match->start();
}

// The table rows of the four groups of each row match: the iteration (group 0), then the
// objective, the feasibility and the optimality from the groups at `columns`, converted in
// that order.
std::vector<OptimizationIteration> table_rows(const std::vector<RowGroups>& matches,
                                              std::array<size_t, 3> columns) {
  std::vector<OptimizationIteration> rows;
  for (const RowGroups& g : matches) {
    rows.push_back({digits_integer(g[0]), captured_float(g[columns[0]]),
                    captured_float(g[columns[1]]), captured_float(g[columns[2]])});
  }
  return rows;
}

}  // namespace

std::string_view optimizer_name(Optimizer optimizer) {
  switch (optimizer) {
    case Optimizer::kIpopt:
      return "IPOPT";
    case Optimizer::kSnopt:
      return "SNOPT";
    case Optimizer::kSlsqp:
      return "SLSQP";
    case Optimizer::kUnknown:
      break;
  }
  return "unknown";
}

OptimizationLogScan scan_optimization_text(std::string content) {
  OptimizationLogScan scan;
  scan.content = std::move(content);
  const std::string_view text = scan.content;
  scan.has_nan_inf = find_non_finite_word(text) != std::string_view::npos;
  const Landmarks landmarks = find_landmarks(text);
  scan.optimizer = recognise_optimizer(text, landmarks);
  find_exit(scan, landmarks);
  // IPOPT prints objective, inf_pr and inf_du; SNOPT feasibility, optimality, objective.
  if (scan.optimizer == Optimizer::kIpopt) {
    scan.opt_iters = table_rows(ipopt_row_matches(text), {1, 2, 3});
  } else if (scan.optimizer == Optimizer::kSnopt) {
    scan.opt_iters = table_rows(snopt_row_matches(text), {3, 1, 2});
  }
  return scan;
}

std::vector<OptimizationIteration> parse_slsqp_history(std::string_view text) {
  std::vector<OptimizationIteration> rows;
  patterns().slsqp_line.for_each_match(text, [&](const RegexMatch& m) {
    // Fortran writes the exponent with D; the pattern admits only well-formed numbers.
    std::string objective(m.group(2));
    for (char& c : objective) {
      if (c == 'D') c = 'E';
      if (c == 'd') c = 'e';
    }
    rows.push_back({digits_integer(m.group(1)), captured_float(objective), {}, {}});
  });
  return rows;
}

std::string slsqp_history_path(std::string_view log_file) {
  return join_path(dir_name(log_file), "opt_SLSQP.txt");
}

OptimizationLogScan scan_optimization_log(const std::string& log_file) {
  OptimizationLogScan scan = scan_optimization_text(read_named_text_file(log_file));
  if (scan.optimizer == Optimizer::kSlsqp) {
    const std::string history = slsqp_history_path(log_file);
    if (is_regular_file(history)) scan.opt_iters = parse_slsqp_history(read_text_file(history));
  }
  return scan;
}

}  // namespace kelvane::logs::optimization
