// Fuzzes the reader of Python-style number text on ASCII text (each input byte taken modulo
// 128): it must agree, bit for bit, with a reading written straight from the grammar of the
// host's float() (a regex of the grammar, underscores dropped, strtod for the value).
// Before the first input both readers are held to the host's float() itself, on the sample
// of texts and results that testdata/make_float_text_sample.py wrote.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "common/float_text.hpp"
#include "common/regex.hpp"

namespace {

void check(bool holds, std::string_view text = {}) {
  if (holds) return;
  std::fprintf(stderr, "float text disagrees on \"%.*s\"\n", static_cast<int>(text.size()),
               text.data());
  __builtin_trap();
}

// float()'s grammar for ASCII text: white space, a sign, then a number with optional
// underscores between digits and an optional exponent, or one of the words.
std::optional<double> by_grammar(std::string_view text) {
  static const kelvane::Regex grammar(
      R"(\A[ \t\n\x0b\x0c\r]*([+-]?)(?:)"
      R"(((?:(?:[0-9](?:_?[0-9])*)?\.[0-9](?:_?[0-9])*|[0-9](?:_?[0-9])*\.?))"
      R"((?:[eE][+-]?[0-9](?:_?[0-9])*)?))"
      R"(|(?i:(infinity|inf)|(nan))))"
      R"([ \t\n\x0b\x0c\r]*\z)");
  const std::optional<kelvane::RegexMatch> m = grammar.match(text);
  if (!m) return std::nullopt;
  const bool negative = m->group(1) == "-";
  double value;
  if (m->has(3)) {
    value = HUGE_VAL;
  } else if (m->has(4)) {
    value = std::nan("");
  } else {
    std::string plain;
    for (const char c : m->group(2)) {
      if (c != '_') plain += c;
    }
    value = std::strtod(plain.c_str(), nullptr);
  }
  return negative ? -value : value;
}

bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::bit_cast<uint64_t>(*a) == std::bit_cast<uint64_t>(*b);
}

// A sample text as written by the script: "\\" for a backslash, "\xNN" for other bytes.
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    }
  }
  return out;
}

// Every line of the sample: both readers give what the host's float() gave.
void check_sample() {
  std::ifstream sample(KELVANE_FUZZ_DATA_DIR "/float_text_sample.tsv");
  check(sample.good(), "(the sample file cannot be read)");
  std::string line;
  size_t lines = 0;
  while (std::getline(sample, line)) {
    const size_t tab = line.rfind('\t');
    const std::string text = unescaped(std::string_view(line).substr(0, tab));
    const std::string result = line.substr(tab + 1);
    std::optional<double> host;
    if (result != "ValueError") host = std::bit_cast<double>(std::stoull(result, nullptr, 16));
    check(same(kelvane::parse_python_float(text), host), line);
    check(same(by_grammar(text), host), line);
    ++lines;
  }
  check(lines > 1000, "(the sample is too short)");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_sample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) c = static_cast<char>(c & 0x7F);
  check(same(kelvane::parse_python_float(text), by_grammar(text)), text);
  return 0;
}
