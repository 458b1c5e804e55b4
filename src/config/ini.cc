#include "config/ini.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "fs/file.h"

namespace zorvo::config::ini {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kTripleQuote = "\"\"\"";
constexpr std::string_view kBlanks = " \t\r\n\v\f";
// Expansion of references stops before a value grows past this size, so a
// self-doubling reference cannot exhaust memory.
constexpr size_t kMaxExpandedSize = 1 << 20;
constexpr int kMaxExpansions = 99;

// A set of bytes; lookups by table, since the reader tests every byte.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) has_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return has_[static_cast<unsigned char>(c)]; }
  // The first byte of `s` in the set at or after `from`, or npos.
  size_t FindIn(std::string_view s, size_t from = 0) const {
    for (size_t i = from; i < s.size(); ++i) {
      if (has_[static_cast<unsigned char>(s[i])]) return i;
    }
    return std::string_view::npos;
  }

 private:
  bool has_[256] = {};
};

constexpr ByteSet kBlank(kBlanks);
constexpr ByteSet kSeparator("=:");
constexpr ByteSet kCommentStart("#;");
constexpr ByteSet kKeyNeedsCare("\"'`=:\n");
constexpr ByteSet kValueNeedsCare("\"'`#;\\\n");

bool isBlank(char c) { return kBlank(c); }

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && kBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && kBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

struct Entry {
  std::string key;
  std::string value;
  bool auto_key = false;  // read as "-", written back as "-"
  std::vector<std::string> comments;
  // The key and the value as they are written, chosen when the entry was
  // read or set so that they read back unchanged; empty when written as
  // they are (a written form that differs is never empty).
  std::string key_text;
  std::string value_text;

  std::string_view KeyText() const {
    if (auto_key) return "-";
    return key_text.empty() ? std::string_view(key) : std::string_view(key_text);
  }
  std::string_view ValueText() const {
    return value_text.empty() ? std::string_view(value) : std::string_view(value_text);
  }
};

struct Section {
  std::string name;
  std::vector<std::string> comments;
  std::deque<Entry> entries;  // stable under growth: large lists are not moved
  std::unordered_map<std::string, size_t> index;
  int auto_count = 0;

  const Entry* Find(std::string_view key) const {
    auto it = index.find(std::string(key));
    return it == index.end() ? nullptr : &entries[it->second];
  }
  Entry* Find(std::string_view key) {
    auto it = index.find(std::string(key));
    return it == index.end() ? nullptr : &entries[it->second];
  }
  Entry& Add(std::string key) {
    index.emplace(key, entries.size());
    entries.push_back(Entry{});
    entries.back().key = std::move(key);
    return entries.back();
  }
};

// The contents of a document; sections[0] is always the default section.
struct Model {
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> index;

  Model() { Add(std::string(kDefaultSection)); }

  size_t Add(std::string name) {
    index.emplace(name, sections.size());
    sections.push_back(Section{});
    sections.back().name = std::move(name);
    return sections.size() - 1;
  }
  const Section* Find(std::string_view name) const {
    auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &sections[it->second];
  }
  Section* Find(std::string_view name) {
    auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &sections[it->second];
  }
};

// Raw lines of the text, split at line feeds only (a carriage return is a
// blank, trimmed where blanks are trimmed and kept inside quoted values).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  std::optional<std::string_view> Next() {
    if (pos_ >= text_.size()) return std::nullopt;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::string withLine(std::string_view what, std::string_view line) {
  std::string s(what);
  s += ": ";
  s.append(trim(line));
  return s;
}

// Reads the value part of a key line (after the separator). May consume
// further lines for quoted values and continuations.
base::Error readValue(std::string_view line, std::string_view rest, LineReader& lines,
                      std::string& value, std::optional<std::string>& comment) {
  rest = trimLeft(rest);
  std::string_view quote;
  if (rest.substr(0, 3) == kTripleQuote) {
    quote = kTripleQuote;
  } else if (!rest.empty() && rest[0] == '`') {
    quote = "`";
  }
  if (!quote.empty()) {
    // Literal up to the last closing quote of the first line that has one.
    std::string_view body = rest.substr(quote.size());
    size_t end = body.rfind(quote);
    if (end != std::string_view::npos) {
      value.assign(body.substr(0, end));
      return {};
    }
    value.assign(body);
    while (true) {
      auto next = lines.Next();
      if (!next) return base::Error(withLine("unclosed value quote", line));
      value += '\n';
      end = next->rfind(quote);
      if (end != std::string_view::npos) {
        value.append(next->substr(0, end));
        return {};
      }
      value.append(*next);
    }
  }

  std::string_view v = trimRight(rest);
  if (!v.empty() && v.back() == '\\') {
    std::string joined(v.substr(0, v.size() - 1));
    while (true) {
      auto next = lines.Next();
      if (!next) break;
      std::string_view t = trim(*next);
      if (t.empty()) break;
      joined.append(t);
      if (joined.back() != '\\') break;
      joined.pop_back();
    }
    value = std::move(joined);
    return {};
  }

  const size_t c = kCommentStart.FindIn(v);
  if (c != std::string_view::npos) {
    comment = std::string(v.substr(c));
    v = trim(v.substr(0, c));
  }
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front() &&
      v.substr(1, v.size() - 2).find(v.front()) == std::string_view::npos) {
    v = v.substr(1, v.size() - 2);
  }
  value.assign(v);
  return {};
}

base::Error parseInto(std::string_view text, Model& m) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  LineReader lines(text);
  size_t current = 0;
  std::vector<std::string> pending;  // comment lines waiting for their owner
  while (auto raw = lines.Next()) {
    std::string_view line = trimLeft(*raw);
    if (line.empty()) continue;

    if (line[0] == '#' || line[0] == ';') {
      pending.emplace_back(trimRight(line));
      continue;
    }

    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos) return base::Error(withLine("unclosed section", line));
      std::string name(line.substr(1, close - 1));
      if (name.empty()) return base::Error("empty section name");
      auto it = m.index.find(name);
      current = it != m.index.end() ? it->second : m.Add(std::move(name));
      Section& sec = m.sections[current];
      for (auto& c : pending) sec.comments.push_back(std::move(c));
      pending.clear();
      std::string_view after = line.substr(close + 1);
      const size_t c = kCommentStart.FindIn(after);
      if (c != std::string_view::npos) sec.comments.emplace_back(trimRight(after.substr(c)));
      continue;
    }

    std::string key;
    std::string_view rest;
    bool quoted = false;
    std::string_view quote;
    if (line.substr(0, 3) == kTripleQuote) {
      quote = kTripleQuote;
    } else if (line[0] == '"' || line[0] == '`') {
      quote = line.substr(0, 1);
    }
    if (!quote.empty()) {
      const size_t end = line.find(quote, quote.size());
      if (end == std::string_view::npos) return base::Error(withLine("unclosed key quote", line));
      key.assign(line.substr(quote.size(), end - quote.size()));
      std::string_view after = line.substr(end + quote.size());
      const size_t d = kSeparator.FindIn(after);
      if (d == std::string_view::npos) {
        return base::Error(withLine("key-value delimiter not found", line));
      }
      rest = after.substr(d + 1);
      quoted = true;
    } else {
      const size_t d = kSeparator.FindIn(line);
      if (d == std::string_view::npos) {
        return base::Error(withLine("key-value delimiter not found", line));
      }
      key.assign(trim(line.substr(0, d)));
      rest = line.substr(d + 1);
    }
    if (key.empty()) return base::Error(withLine("empty key name", line));

    std::string value;
    std::optional<std::string> comment;
    if (auto err = readValue(line, rest, lines, value, comment)) return err;

    Section& sec = m.sections[current];
    const bool auto_key = !quoted && key == "-";
    if (auto_key) {
      // The running number skips names already taken in the section (a
      // quoted key "#2", say), so that no auto-named entry swallows another.
      do {
        key = "#" + std::to_string(++sec.auto_count);
      } while (sec.Find(key) != nullptr);
    }
    Entry* e = sec.Find(key);
    if (e == nullptr) {
      e = &sec.Add(std::move(key));
      e->auto_key = auto_key;
    }
    e->value = std::move(value);
    for (auto& c : pending) e->comments.push_back(std::move(c));
    pending.clear();
    if (comment) e->comments.push_back(std::move(*comment));
  }
  // Comment lines after the last key belong to nothing and are dropped.
  return {};
}

// The ways a key or a value can be written, the writer's preferred form
// first. Each is checked by reading it back; the first that reads back
// unchanged is used.
std::vector<std::string> keyForms(const std::string& key) {
  const std::string back = "`" + key + "`";
  const std::string triple = std::string(kTripleQuote) + key + std::string(kTripleQuote);
  const std::string dquote = "\"" + key + "\"";
  std::string preferred = key;
  if (key.find_first_of("\"=:") != std::string::npos || key.substr(0, kBom.size()) == kBom) {
    preferred = back;
  } else if (key.find('`') != std::string::npos) {
    preferred = triple;
  }
  return {preferred, back, triple, dquote, key};
}

std::vector<std::string> valueForms(const std::string& value) {
  const std::string back = "`" + value + "`";
  const std::string triple = std::string(kTripleQuote) + value + std::string(kTripleQuote);
  const std::string dquote = "\"" + value + "\"";
  std::string preferred = value;
  if (value.find_first_of("\n`") != std::string::npos) {
    preferred = triple;
  } else if (value.find_first_of("#;") != std::string::npos) {
    preferred = back;
  } else if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) {
    preferred = dquote;
  }
  return {preferred, back, triple, dquote, "'" + value + "'", value};
}

// Whether `text`, read alone, is exactly one entry with this key and value.
// It is read as it would be anywhere in a file: behind a byte-order mark,
// which the reader drops at the very start only (the writer protects a file
// that starts with those bytes in the same way).
bool readsBackAs(const std::string& text, const std::string& key, const std::string& value,
                 bool auto_key = false) {
  Model m;
  if (parseInto(std::string(kBom) + text, m)) return false;
  const Entry* found = nullptr;
  for (const auto& sec : m.sections) {
    for (const auto& e : sec.entries) {
      if (found != nullptr) return false;
      found = &e;
    }
  }
  return found != nullptr && found->auto_key == auto_key && found->key == key &&
         found->value == value;
}

// Keys and values that certainly read back as they are written plain, so
// that ordinary entries skip the read-back check: nothing the reader treats
// specially (quotes, separators, comment and section characters, line
// breaks, a trailing backslash, the auto key, a byte-order mark, blanks at
// either end).
bool plainKeyIsSafe(std::string_view key) {
  return !key.empty() && key != "-" && kKeyNeedsCare.FindIn(key) == std::string_view::npos &&
         key[0] != '[' && key[0] != '#' && key[0] != ';' && !isBlank(key.front()) &&
         !isBlank(key.back()) && key.substr(0, kBom.size()) != kBom;
}

bool plainValueIsSafe(std::string_view value) {
  return kValueNeedsCare.FindIn(value) == std::string_view::npos &&
         (value.empty() || (!isBlank(value.front()) && !isBlank(value.back())));
}

// Chooses the written forms of an entry; an error when none reads back.
base::Error encodeEntry(Entry& e) {
  if ((e.auto_key || plainKeyIsSafe(e.key)) && plainValueIsSafe(e.value)) {
    e.key_text.clear();
    e.value_text.clear();
    return {};
  }
  std::string key_text;
  if (e.auto_key) {
    key_text = "-";
  } else {
    if (e.key.empty()) return base::Error("empty key name");
    if (e.key.find('\n') != std::string::npos) {
      return base::Error("a key cannot hold a line break");
    }
    for (auto& form : keyForms(e.key)) {
      if (readsBackAs(form + " = x\n", e.key, "x")) {
        key_text = std::move(form);
        break;
      }
    }
    if (key_text.empty()) {
      return base::Error("key " + e.key +
                         ": no quoting keeps this key (it holds both kinds of quotes)");
    }
  }
  std::string value_text;
  bool found = false;
  for (auto& form : valueForms(e.value)) {
    if (readsBackAs("k = " + form + "\n", "k", e.value)) {
      value_text = std::move(form);
      found = true;
      break;
    }
  }
  // The value itself is never part of the message: it may be a secret.
  if (!found) {
    return base::Error("value of key " + e.key +
                       ": no quoting keeps this value (its lines hold both ` and \"\"\")");
  }
  // Key and value are read independently; the whole line is checked anyway.
  if (!readsBackAs(key_text + " = " + value_text + "\n", e.auto_key ? "#1" : e.key, e.value,
                   e.auto_key)) {
    return base::Error("key " + e.key + ": the entry cannot be written");
  }
  e.key_text = key_text == e.key || e.auto_key ? std::string() : std::move(key_text);
  e.value_text = value_text == e.value ? std::string() : std::move(value_text);
  return {};
}

base::Error checkSectionName(std::string_view name) {
  if (name.empty()) return base::Error("empty section name");
  if (name.find('\n') != std::string_view::npos) {
    return base::Error("section name cannot hold a line break");
  }
  return {};
}

void writeComments(std::string& out, const std::vector<std::string>& comments) {
  for (const auto& c : comments) {
    out += c[0];
    out += ' ';
    out.append(trim(std::string_view(c).substr(1)));
    out += '\n';
  }
}

std::string serialize(const Model& m) {
  bool any_key = false;
  for (const auto& sec : m.sections) any_key = any_key || !sec.entries.empty();
  if (!any_key) return "";

  std::string out;
  bool first = true;
  for (size_t i = 0; i < m.sections.size(); ++i) {
    const Section& sec = m.sections[i];
    if (i == 0 && sec.entries.empty()) continue;
    if (!first) out += '\n';
    first = false;
    writeComments(out, sec.comments);
    if (i != 0) {
      out += '[';
      out += sec.name;
      out += "]\n";
    }
    size_t width = 0;
    for (const auto& e : sec.entries) width = std::max(width, e.KeyText().size());
    for (const auto& e : sec.entries) {
      writeComments(out, e.comments);
      const std::string_view key = e.KeyText();
      out += key;
      out.append(width - key.size(), ' ');
      out += " = ";
      out += e.ValueText();
      out += '\n';
    }
  }
  // A first key that itself starts with the bytes of a byte-order mark (one
  // that no quoting keeps otherwise) must not lose them to the reader.
  if (out.substr(0, kBom.size()) == kBom) out.insert(0, kBom);
  return out;
}

// The first "%(name)s" reference in `s`: its position and length.
std::optional<std::pair<size_t, size_t>> findReference(std::string_view s) {
  size_t from = 0;
  while (true) {
    const size_t open = s.find("%(", from);
    if (open == std::string_view::npos) return std::nullopt;
    const size_t close = s.find(')', open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (close > open + 2 && close + 1 < s.size() && s[close + 1] == 's') {
      return std::make_pair(open, close + 2 - open);
    }
    from = open + 1;
  }
}

std::string expand(const Model& m, const Section& sec, std::string value) {
  for (int i = 0; i < kMaxExpansions; ++i) {
    auto ref = findReference(value);
    if (!ref) break;
    const std::string reference = value.substr(ref->first, ref->second);
    const std::string name = reference.substr(2, reference.size() - 4);
    const Entry* e = sec.Find(name);
    if (e == nullptr) e = m.sections[0].Find(name);
    if (e == nullptr) break;
    std::string next;
    size_t pos = 0;
    while (true) {
      const size_t at = value.find(reference, pos);
      next.append(value, pos, at == std::string::npos ? std::string::npos : at - pos);
      if (at == std::string::npos) break;
      next += e->value;
      pos = at + reference.size();
      if (next.size() > kMaxExpandedSize) return value;
    }
    value = std::move(next);
  }
  return value;
}

// Gives every entry read from a text its written forms.
void encodeAll(Model& m) {
  for (auto& sec : m.sections) {
    for (auto& e : sec.entries) {
      if (encodeEntry(e)) {
        // Not expected for anything the reader produces; keep the writer's
        // preferred forms rather than losing the entry.
        e.key_text = e.auto_key ? "" : keyForms(e.key)[0];
        e.value_text = valueForms(e.value)[0];
      }
    }
  }
}

// Sets an entry, creating its section and key at the end when missing.
base::Error setEntry(Model& m, std::string_view section, std::string_view key,
                     std::string_view value) {
  Section* sec = m.Find(section);
  if (sec == nullptr) {
    if (auto err = checkSectionName(section)) return err;
  }
  Entry* existing = sec != nullptr ? sec->Find(key) : nullptr;
  Entry probe;
  probe.key = std::string(key);
  probe.value = std::string(value);
  if (existing != nullptr) probe.auto_key = existing->auto_key;
  if (auto err = encodeEntry(probe)) return err;

  if (existing == nullptr) {
    if (sec == nullptr) sec = &m.sections[m.Add(std::string(section))];
    existing = &sec->Add(std::string(key));
  }
  existing->value = std::move(probe.value);
  existing->key_text = std::move(probe.key_text);
  existing->value_text = std::move(probe.value_text);
  return {};
}

// Adds an empty entry where none is; false when the text format cannot keep
// it (nothing is added then).
bool addEmpty(Model& m, std::string_view section, std::string_view key) {
  Section* sec = m.Find(section);
  if (sec != nullptr && sec->Find(key) != nullptr) return true;
  Entry probe;
  probe.key = std::string(key);
  if (checkSectionName(section) || encodeEntry(probe)) return false;
  if (sec == nullptr) sec = &m.sections[m.Add(std::string(section))];
  Entry& e = sec->Add(std::string(key));
  e.key_text = std::move(probe.key_text);
  e.value_text = std::move(probe.value_text);
  return true;
}

// A change this process made to a document: a key set to a value, or a key
// that a lookup added empty.
struct Change {
  std::string section;
  std::string key;
  std::optional<std::string> value;  // none: added empty by a lookup
};

// Notes a change, once per key, in the order keys were first touched (the
// order in which new keys enter their section).
void record(std::vector<Change>& changes, std::string_view section, std::string_view key,
            std::optional<std::string> value) {
  for (Change& c : changes) {
    if (c.section == section && c.key == key) {
      if (value) c.value = std::move(value);
      return;
    }
  }
  changes.push_back(Change{std::string(section), std::string(key), std::move(value)});
}

// Replays a change on a document read anew. A key added by a lookup does not
// displace a value that is there now.
void apply(Model& m, const Change& c) {
  if (c.value) {
    (void)setEntry(m, c.section, c.key, *c.value);
  } else {
    (void)addEmpty(m, c.section, c.key);
  }
}

// A reading error without the line it quotes, which may hold a secret.
std::string withoutLine(const base::Error& err) {
  const std::string& text = err.Text();
  return text.substr(0, text.find(": "));
}

// How long a save waits for another process's save of the same file.
constexpr auto kLockWait = std::chrono::seconds(10);

}  // namespace

struct Document::Impl {
  mutable std::shared_mutex mu;
  Model model;
  // The file's text as this document last read or wrote it, at base_path;
  // none before the document met a file.
  std::optional<std::string> base;
  std::string base_path;
  // This process's own changes since the last save that wrote the file.
  std::vector<Change> changes;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

std::pair<std::unique_ptr<Document>, base::Error> Document::Parse(std::string_view text) {
  Model m;
  if (auto err = parseInto(text, m)) return {nullptr, err};
  encodeAll(m);
  auto doc = std::make_unique<Document>();
  doc->impl_->model = std::move(m);
  return {std::move(doc), base::Error()};
}

std::pair<std::unique_ptr<Document>, base::Error> Document::Load(const std::string& path) {
  auto [text, err] = fs::ReadFile(path);
  if (err) return {nullptr, err};
  auto [doc, parse_err] = Parse(text);
  if (doc) {
    doc->impl_->base = std::move(text);
    doc->impl_->base_path = path;
  }
  return {std::move(doc), parse_err};
}

std::string Document::Serialize() const {
  std::shared_lock lock(impl_->mu);
  return serialize(impl_->model);
}

base::Error Document::Save(const std::string& path) {
  std::unique_lock lock(impl_->mu);
  Impl& im = *impl_;
  auto [file_lock, lock_err] = fs::LockBeside(path, kLockWait);
  if (lock_err) return base::Error("saving " + path + ": " + lock_err.Text());
  const bool known = im.base && im.base_path == path;
  if (known) {
    auto [current, read_err] = fs::ReadFileOrEmpty(path);
    if (read_err) return base::Error("saving " + path + ": " + read_err.Text());
    if (current != *im.base) {
      // Another process saved since: what it wrote stays, and only this
      // process's own changes go on top of it.
      Model merged;
      if (auto err = parseInto(current, merged)) {
        return base::Error("saving " + path + ": changed meanwhile and no longer readable (" +
                           withoutLine(err) + ")");
      }
      encodeAll(merged);
      for (const Change& c : im.changes) apply(merged, c);
      im.model = std::move(merged);
      im.base = std::move(current);
      // The writer's form alone is not worth writing over another's save.
      if (im.changes.empty()) return {};
    }
  }
  std::string text = serialize(im.model);
  if (!known || text != *im.base) {
    if (auto err = fs::ReplaceFile(path, text)) return err;
  }
  im.base = std::move(text);
  im.base_path = path;
  im.changes.clear();
  return {};
}

std::string Document::Value(std::string_view section, std::string_view key) {
  {
    std::shared_lock lock(impl_->mu);
    const Model& m = impl_->model;
    if (const Section* sec = m.Find(section)) {
      if (const Entry* e = sec->Find(key)) return expand(m, *sec, e->value);
    }
  }
  std::unique_lock lock(impl_->mu);
  Model& m = impl_->model;
  // Another thread may have added it in between.
  if (const Section* sec = m.Find(section)) {
    if (const Entry* e = sec->Find(key)) return expand(m, *sec, e->value);
  }
  if (addEmpty(m, section, key)) record(impl_->changes, section, key, std::nullopt);
  return "";
}

bool Document::HasSection(std::string_view section) const {
  std::shared_lock lock(impl_->mu);
  return impl_->model.Find(section) != nullptr;
}

std::optional<std::string> Document::Find(std::string_view section, std::string_view key) const {
  std::shared_lock lock(impl_->mu);
  const Section* sec = impl_->model.Find(section);
  if (sec == nullptr) return std::nullopt;
  const Entry* e = sec->Find(key);
  if (e == nullptr) return std::nullopt;
  return e->value;
}

std::vector<std::pair<std::string, std::string>> Document::Entries(std::string_view section) const {
  std::shared_lock lock(impl_->mu);
  std::vector<std::pair<std::string, std::string>> out;
  if (const Section* sec = impl_->model.Find(section)) {
    out.reserve(sec->entries.size());
    for (const auto& e : sec->entries) out.emplace_back(e.key, e.value);
  }
  return out;
}

std::vector<std::string> Document::Sections() const {
  std::shared_lock lock(impl_->mu);
  std::vector<std::string> out;
  for (const auto& sec : impl_->model.sections) out.push_back(sec.name);
  return out;
}

base::Error Document::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::unique_lock lock(impl_->mu);
  if (auto err = setEntry(impl_->model, section, key, value)) return err;
  record(impl_->changes, section, key, std::string(value));
  return {};
}

}  // namespace zorvo::config::ini
