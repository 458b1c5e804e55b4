// Checks for the fuzz targets: a broken property prints what broke and
// aborts, which libFuzzer reports as a crash with the input saved.
#ifndef ZORVO_FUZZ_FUZZ_CHECK_H_
#define ZORVO_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zorvo::fuzz {

// The text with every byte outside printable ASCII as \xNN, so that the
// report shows exactly what was compared.
inline std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n*** property broken: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

#define ZORVO_FUZZ_CHECK(cond, detail)                            \
  do {                                                            \
    if (!(cond)) ::zorvo::fuzz::Fail(#cond, std::string(detail)); \
  } while (0)

}  // namespace zorvo::fuzz

#endif  // ZORVO_FUZZ_FUZZ_CHECK_H_
