// The INI reader and writer.
//
// The whole input is read as a settings file; when it reads, what the writer
// makes of it must read back as the same document and be written again byte
// for byte. Then the text before the first NUL byte (or nothing, when that
// does not read) is the start of a document that the rest of the input
// changes with Set: each change is either refused, leaving the document as it
// was, or reads back exactly after writing and reading, every other entry
// unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/ini.h"
#include "fuzz_check.h"

namespace {

using zorvo::config::ini::Document;
using zorvo::fuzz::Escaped;

using Entries = std::vector<std::pair<std::string, std::string>>;
using Shape = std::vector<std::pair<std::string, Entries>>;  // sections in order

Shape shapeOf(const Document& doc) {
  Shape out;
  for (const std::string& sec : doc.Sections()) out.emplace_back(sec, doc.Entries(sec));
  return out;
}

bool anyKey(const Shape& shape) {
  for (const auto& [sec, entries] : shape) {
    if (!entries.empty()) return true;
  }
  return false;
}

// The document as the writer keeps it: sections without keys are not
// written when the document has no key at all.
Shape written(Shape shape) {
  if (!anyKey(shape)) return {shape.front()};
  return shape;
}

std::string describe(const Shape& shape) {
  std::string out;
  for (const auto& [sec, entries] : shape) {
    out += "[" + Escaped(sec) + "]\n";
    for (const auto& [k, v] : entries) out += "  " + Escaped(k) + " = " + Escaped(v) + "\n";
  }
  return out;
}

// Writes, reads back and writes again.
void checkRoundTrip(const Document& doc, const std::string& context) {
  const std::string text = doc.Serialize();
  auto [again, err] = Document::Parse(text);
  ZORVO_FUZZ_CHECK(!err, context + "written text does not read: " + err.Text() +
                             "\n--- written:\n" + Escaped(text));
  const Shape want = written(shapeOf(doc));
  const Shape got = shapeOf(*again);
  ZORVO_FUZZ_CHECK(got == want, context + "--- written:\n" + Escaped(text) + "\n--- document:\n" +
                                    describe(want) + "--- read back:\n" + describe(got));
  const std::string text2 = again->Serialize();
  ZORVO_FUZZ_CHECK(text2 == text, context + "--- written:\n" + Escaped(text) +
                                      "\n--- written again:\n" + Escaped(text2));
}

bool hasLineHolding(std::string_view value, std::string_view what) {
  // Any line but the last.
  std::size_t start = 0;
  for (std::size_t nl = value.find('\n'); nl != std::string_view::npos;
       nl = value.find('\n', start)) {
    if (value.substr(start, nl - start).find(what) != std::string_view::npos) return true;
    start = nl + 1;
  }
  return false;
}

// The refusals the document promises: names the format cannot hold, a key
// with both kinds of quotes, a multi-line value whose lines rule out both
// multi-line quotings.
bool mayRefuse(const Shape& shape, const std::string& sec, const std::string& key,
               const std::string& value) {
  bool known = false;
  for (const auto& s : shape) known = known || s.first == sec;
  if (!known && (sec.empty() || sec.find('\n') != std::string::npos)) return true;
  if (key.empty() || key.find('\n') != std::string::npos) return true;
  if (key.find('`') != std::string::npos && key.find('"') != std::string::npos) return true;
  return hasLineHolding(value, "`") && hasLineHolding(value, "\"\"\"");
}

void applySet(Shape& shape, const std::string& sec, const std::string& key,
              const std::string& value) {
  for (auto& [name, entries] : shape) {
    if (name != sec) continue;
    for (auto& [k, v] : entries) {
      if (k == key) {
        v = value;
        return;
      }
    }
    entries.emplace_back(key, value);
    return;
  }
  shape.emplace_back(sec, Entries{{key, value}});
}

void fuzzSets(std::string_view start, FuzzedDataProvider& in) {
  auto [parsed, err] = Document::Parse(start);
  std::unique_ptr<Document> doc = err ? std::make_unique<Document>() : std::move(parsed);
  const int count = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    const Shape before = shapeOf(*doc);
    const std::string before_text = doc->Serialize();
    // Known names now and then, so that changes of existing entries happen.
    std::string sec;
    std::string key;
    if (in.ConsumeBool()) {
      const auto& s = before[in.ConsumeIntegralInRange<std::size_t>(0, before.size() - 1)];
      sec = s.first;
      if (!s.second.empty() && in.ConsumeBool()) {
        key = s.second[in.ConsumeIntegralInRange<std::size_t>(0, s.second.size() - 1)].first;
      }
    } else {
      sec = in.ConsumeRandomLengthString(16);
    }
    if (key.empty()) key = in.ConsumeRandomLengthString(16);
    const std::string value = in.ConsumeRandomLengthString(64);
    const std::string what =
        "Set([" + Escaped(sec) + "] " + Escaped(key) + " = " + Escaped(value) + ")\n";

    if (zorvo::base::Error set_err = doc->Set(sec, key, value)) {
      ZORVO_FUZZ_CHECK(mayRefuse(before, sec, key, value), what + "refused: " + set_err.Text());
      // The names an error shows hold no line break: a multi-line value
      // found in one was put there.
      ZORVO_FUZZ_CHECK(
          value.find('\n') == std::string::npos || set_err.Text().find(value) == std::string::npos,
          what + "the error shows the value: " + set_err.Text());
      ZORVO_FUZZ_CHECK(shapeOf(*doc) == before, what + "a refused change changed the document");
      ZORVO_FUZZ_CHECK(doc->Serialize() == before_text, what + "a refused change changed the text");
      continue;
    }
    Shape want = before;
    applySet(want, sec, key, value);
    const Shape got = shapeOf(*doc);
    ZORVO_FUZZ_CHECK(got == want,
                     what + "--- expected:\n" + describe(want) + "--- got:\n" + describe(got));
    checkRoundTrip(*doc, what);
    // Lookups on what is there; Value may expand references.
    ZORVO_FUZZ_CHECK(doc->Find(sec, key) == value, what + "Find differs");
    (void)doc->Value(sec, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto [doc, err] = Document::Parse(text); !err) {
    checkRoundTrip(*doc, "--- read:\n" + Escaped(text) + "\n");
  }
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    FuzzedDataProvider in(data + nul + 1, size - nul - 1);
    fuzzSets(text.substr(0, nul), in);
  }
  return 0;
}
