// The duration reader.
//
// The input is read as the user would type it and in the strict syntax.
// Whatever is accepted prints as a text that reads back as the same value,
// and rounds to whole seconds within half a second. Reading is additive: when
// the input is two durations joined by ",", the two joined without it read as
// their sum, or are refused exactly when the sum leaves the range.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "fuzz_check.h"

namespace {

using zorvo::base::Duration;
using zorvo::base::FormatDuration;
using zorvo::base::ParseDurationSyntax;
using zorvo::base::ReadDuration;
using zorvo::base::RoundToSecond;
using zorvo::fuzz::Escaped;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

std::string show(Duration d) { return std::to_string(d.count()) + "ns"; }

void checkAccepted(std::string_view text, Duration d, const char* how) {
  const std::string ctx = std::string(how) + "(\"" + Escaped(text) + "\") = " + show(d);
  const std::string printed = FormatDuration(d);
  auto [back, err] = ParseDurationSyntax(printed);
  ZORVO_FUZZ_CHECK(!err, ctx + ", printed \"" + printed + "\" does not read: " + err.Text());
  ZORVO_FUZZ_CHECK(back == d, ctx + ", printed \"" + printed + "\" reads as " + show(back));
  auto [typed, typed_err] = ReadDuration(printed);
  ZORVO_FUZZ_CHECK(!typed_err && typed == d,
                   ctx + ", printed \"" + printed + "\" typed reads as " + show(typed));

  const Duration r = RoundToSecond(d);
  ZORVO_FUZZ_CHECK(r.count() % kSecond == 0, ctx + ", rounded to " + show(r));
  constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / kSecond * kSecond;
  if (d.count() <= kMaxWhole && d.count() >= -kMaxWhole) {
    const std::int64_t diff = r.count() - d.count();
    ZORVO_FUZZ_CHECK(diff <= kSecond / 2 && diff >= -kSecond / 2, ctx + ", rounded to " + show(r));
  }
  const std::string whole = FormatDuration(r);
  auto [whole_back, whole_err] = ReadDuration(whole);
  ZORVO_FUZZ_CHECK(!whole_err && whole_back == r,
                   ctx + ", rounded \"" + whole + "\" reads as " + show(whole_back));
}

void checkError(const zorvo::base::Error& err, std::string_view text) {
  ZORVO_FUZZ_CHECK(err.Text().rfind("time: ", 0) == 0, "\"" + Escaped(text) + "\": " + err.Text());
}

// The magnitude of an unsigned duration text, read with a "-" in front so
// that 2^63 itself counts.
bool magnitude(std::string_view s, std::uint64_t* out) {
  if (s.empty() || s == "0" || s[0] == '+' || s[0] == '-') return false;
  auto [d, err] = ParseDurationSyntax("-" + std::string(s));
  if (err) return false;
  *out = std::uint64_t{0} - static_cast<std::uint64_t>(d.count());
  return true;
}

void checkSum(std::string_view a, std::string_view b) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  if (!magnitude(a, &x) || !magnitude(b, &y)) return;
  const unsigned __int128 sum = static_cast<unsigned __int128>(x) + y;
  const std::string joined = std::string(a) + std::string(b);
  const std::string ctx = "\"" + Escaped(a) + "\" (" + std::to_string(x) + "ns) + \"" + Escaped(b) +
                          "\" (" + std::to_string(y) + "ns)";

  auto [pos, pos_err] = ParseDurationSyntax(joined);
  if (sum < kLimit) {
    ZORVO_FUZZ_CHECK(!pos_err && static_cast<std::uint64_t>(pos.count()) == sum,
                     ctx + " reads as " + show(pos) + " " + pos_err.Text());
  } else {
    ZORVO_FUZZ_CHECK(pos_err, ctx + " beyond the range reads as " + show(pos));
  }
  auto [neg, neg_err] = ParseDurationSyntax("-" + joined);
  if (sum <= kLimit) {
    ZORVO_FUZZ_CHECK(!neg_err && std::uint64_t{0} - static_cast<std::uint64_t>(neg.count()) == sum,
                     "-(" + ctx + ") reads as " + show(neg) + " " + neg_err.Text());
  } else {
    ZORVO_FUZZ_CHECK(neg_err, "-(" + ctx + ") beyond the range reads as " + show(neg));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto [typed, typed_err] = ReadDuration(text);
  if (typed_err) {
    checkError(typed_err, text);
  } else {
    checkAccepted(text, typed, "ReadDuration");
  }
  auto [strict, strict_err] = ParseDurationSyntax(text);
  if (strict_err) {
    checkError(strict_err, text);
  } else {
    checkAccepted(text, strict, "ParseDurationSyntax");
  }

  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    checkSum(text.substr(0, comma), text.substr(comma + 1));
  }
  return 0;
}
