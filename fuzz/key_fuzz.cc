// The key decoder.
//
// The input is the byte stream a terminal sends, with a seed for the reads
// taken from its last four bytes. The stream is cut into stretches, each
// followed by a pause (Timeout). One decoder gets every stretch in one read,
// another in reads of random sizes, a third byte by byte: since a character
// or sequence split across reads is put back together, all three must give
// the same keys at every pause and agree on how long to wait. Every key has
// a name; a typed character carries its text, alone or behind "alt+"; a
// paste carries its text in brackets.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "tui/key.h"

namespace {

using zorvo::fuzz::Escaped;
using zorvo::tui::KeyDecoder;
using zorvo::tui::KeyMsg;

std::string describe(const std::vector<KeyMsg>& keys) {
  std::string out;
  for (const KeyMsg& k : keys) {
    out += "  name=\"" + Escaped(k.name) + "\" text=\"" + Escaped(k.text) + "\"" +
           (k.alt ? " alt" : "") + (k.paste ? " paste" : "") + "\n";
  }
  return out;
}

void checkKey(const KeyMsg& k, const std::string& ctx) {
  const std::string what = ctx + describe({k});
  ZORVO_FUZZ_CHECK(!k.name.empty(), what);
  if (k.paste) {
    ZORVO_FUZZ_CHECK(k.name == "[" + k.text + "]" && !k.alt, what);
    return;
  }
  ZORVO_FUZZ_CHECK(k.alt == (k.name.rfind("alt+", 0) == 0), what);
  if (!k.text.empty()) {
    char32_t cp = 0;
    ZORVO_FUZZ_CHECK(zorvo::base::DecodeUtf8(k.text, 0, &cp) == k.text.size(),
                     what + "not one character");
    ZORVO_FUZZ_CHECK(k.name == k.text || k.name == "alt+" + k.text, what);
  }
}

void append(std::vector<KeyMsg>* to, std::vector<KeyMsg> keys) {
  for (KeyMsg& k : keys) to->push_back(std::move(k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto seed = in.ConsumeIntegral<std::uint32_t>();  // from the end of the input
  const std::string stream = in.ConsumeRemainingBytesAsString();
  std::minstd_rand rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };

  KeyDecoder whole;
  KeyDecoder pieces;
  KeyDecoder bytes;
  std::vector<KeyMsg> got_whole;
  std::vector<KeyMsg> got_pieces;
  std::vector<KeyMsg> got_bytes;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    // Pauses are rare: most streams arrive in one burst or a few.
    const std::size_t len = pick(0, 7) == 0 ? pick(0, 16) : stream.size() - pos;
    const std::string_view stretch = std::string_view(stream).substr(pos, len);
    pos += stretch.size();

    append(&got_whole, whole.Feed(stretch));
    for (std::size_t at = 0; at < stretch.size();) {
      const std::size_t n = pick(1, 8);
      append(&got_pieces, pieces.Feed(stretch.substr(at, n)));
      at += n;
    }
    for (char c : stretch) append(&got_bytes, bytes.Feed(std::string_view(&c, 1)));

    const std::string ctx =
        "--- stream:\n" + Escaped(stream) + "\n--- up to byte " + std::to_string(pos) + "\n";
    ZORVO_FUZZ_CHECK(whole.Wait() == pieces.Wait() && whole.Wait() == bytes.Wait(),
                     ctx + "waits differ");
    append(&got_whole, whole.Timeout());
    append(&got_pieces, pieces.Timeout());
    append(&got_bytes, bytes.Timeout());
    ZORVO_FUZZ_CHECK(got_pieces == got_whole, ctx + "--- in one read:\n" + describe(got_whole) +
                                                  "--- in pieces:\n" + describe(got_pieces));
    ZORVO_FUZZ_CHECK(got_bytes == got_whole, ctx + "--- in one read:\n" + describe(got_whole) +
                                                 "--- byte by byte:\n" + describe(got_bytes));
    // What is left pending after a pause (an unfinished paste) is the same.
    ZORVO_FUZZ_CHECK(whole.Wait() == pieces.Wait() && whole.Wait() == bytes.Wait(),
                     ctx + "waits differ");
  }
  for (const KeyMsg& k : got_whole) checkKey(k, "--- stream:\n" + Escaped(stream) + "\n");
  return 0;
}
