#include "sync/changes.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "timer/column.h"

namespace zorvo::sync {
namespace {

constexpr std::string_view kPrefix = "zorvo-";
constexpr std::string_view kSuffix = ".changes";
constexpr std::string_view kMagic = "zorvo-changes";
constexpr std::size_t kUuidText = 36;
constexpr std::size_t kFields = 13;

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

void putEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

void putRef(std::string& out, const Ref& ref) {
  out += base::FormatUuid(ref.device);
  out += '/';
  out += std::to_string(ref.seq);
}

std::optional<std::int64_t> integer(std::string_view text) {
  std::int64_t v = 0;
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<Ref> ref(std::string_view text) {
  if (text.size() <= kUuidText + 1 || text[kUuidText] != '/') return std::nullopt;
  auto [device, err] = base::ParseUuid(text.substr(0, kUuidText));
  if (err) return std::nullopt;
  std::optional<std::int64_t> seq = integer(text.substr(kUuidText + 1));
  if (!seq || *seq <= 0) return std::nullopt;
  return Ref{device, *seq};
}

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool lowerUuid(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'F') return false;
  }
  return text.size() == kUuidText;
}

}  // namespace

std::string ChangesFileName(const base::Uuid& device) {
  return fmt::format("{}{}{}", kPrefix, base::FormatUuid(device), kSuffix);
}

std::optional<base::Uuid> DeviceOfFileName(std::string_view name) {
  return text::DeviceOfName(name, kSuffix);
}

base::Uuid DeviceZeroTimer(const base::Uuid& device) {
  // The device's own identifier with other bits: never the device's
  // identifier itself, and the same on every device.
  base::Uuid id = device;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] ^= static_cast<unsigned char>(0x5a + 17 * i);
  id[6] = static_cast<unsigned char>(0x80 | (id[6] & 0x0f));
  id[8] = static_cast<unsigned char>(0x80 | (id[8] & 0x3f));
  return id;
}

std::string HeaderLine(const base::Uuid& device) {
  return fmt::format("{}\t{}\t{}\n", kMagic, kChangesVersion, base::FormatUuid(device));
}

std::pair<std::pair<base::Uuid, int>, base::Error> ReadHeader(std::string_view line) {
  return text::ReadHeader(line, kMagic, kChangesVersion);
}

std::string EncodeChange(const Change& c) {
  std::string out;
  out.reserve(160 + c.event.Timer.Comment.size() + c.event.Timer.Ticket.Title.size());
  out += std::to_string(c.seq);
  out += '\t';
  if (c.parent) {
    putRef(out, *c.parent);
  } else {
    out += '-';
  }
  out += '\t';
  out += base::FormatUuid(c.timer);
  const timer::Timer& t = c.event.Timer;
  out += fmt::format("\t{}\t{}\t{}\t{}\t{}\t", c.event.EventType, base::UnixSeconds(c.event.Time),
                     base::UnixSeconds(t.StartedAt), t.Duration.count(), t.State);
  putEscaped(out, t.Comment);
  out += '\t';
  putEscaped(out, t.Ticket.Key);
  out += '\t';
  putEscaped(out, t.Ticket.Title);
  out += '\t';
  if (c.undoes.empty()) out += '-';
  for (std::size_t i = 0; i < c.undoes.size(); ++i) {
    if (i > 0) out += ',';
    putRef(out, c.undoes[i]);
  }
  out += fmt::format("\t{:08x}\n", fnv1a(out));
  return out;
}

std::pair<Change, base::Error> DecodeChange(std::string_view line) {
  Change c;
  const std::size_t last_tab = line.rfind('\t');
  if (last_tab == std::string_view::npos || line.size() - last_tab != 9) {
    return {c, base::Error("no check at the end of the line")};
  }
  if (fmt::format("{:08x}", fnv1a(line.substr(0, last_tab))) != line.substr(last_tab + 1)) {
    return {c, base::Error("the line is damaged (its check does not match)")};
  }
  const std::vector<std::string_view> f = split(line);
  if (f.size() != kFields) {
    return {c, base::Error(fmt::format("{} fields where {} belong", f.size(), kFields))};
  }
  auto bad = [&](std::string_view what) {
    return std::pair<Change, base::Error>{c, base::Error(fmt::format("bad {}", what))};
  };
  std::optional<std::int64_t> seq = integer(f[0]);
  if (!seq || *seq <= 0) return bad("number");
  c.seq = *seq;
  if (f[1] != "-") {
    c.parent = ref(f[1]);
    if (!c.parent) return bad("parent");
  }
  auto [timer, terr] = base::ParseUuid(f[2]);
  if (terr || !lowerUuid(f[2])) return bad("timer");
  c.timer = timer;
  std::optional<std::int64_t> type = integer(f[3].starts_with('-') ? f[3].substr(1) : f[3]);
  std::optional<std::int64_t> created = integer(f[4].starts_with('-') ? f[4].substr(1) : f[4]);
  std::optional<std::int64_t> started = integer(f[5].starts_with('-') ? f[5].substr(1) : f[5]);
  std::optional<std::int64_t> nanos = integer(f[6].starts_with('-') ? f[6].substr(1) : f[6]);
  std::optional<std::int64_t> state = integer(f[7].starts_with('-') ? f[7].substr(1) : f[7]);
  if (!type || !created || !started || !nanos || !state) return bad("number in the row");
  auto sign = [](std::string_view field, std::int64_t v) {
    return field.starts_with('-') ? -v : v;
  };
  // A moment the store cannot hold as seconds (nor convert without
  // overflow) is no change of any device.
  if (*created > timer::kSecondsLimit || *started > timer::kSecondsLimit) {
    return bad("moment in the row");
  }
  c.event.EventType = sign(f[3], *type);
  c.event.Time = base::FromUnixSeconds(sign(f[4], *created));
  c.event.Timer.StartedAt = base::FromUnixSeconds(sign(f[5], *started));
  c.event.Timer.Duration = base::Duration(sign(f[6], *nanos));
  c.event.Timer.State = sign(f[7], *state);
  std::optional<std::string> comment = unescaped(f[8]);
  std::optional<std::string> key = unescaped(f[9]);
  std::optional<std::string> title = unescaped(f[10]);
  if (!comment || !key || !title) return bad("escape in a text");
  c.event.Timer.Comment = std::move(*comment);
  c.event.Timer.Ticket = ticket::Ticket{std::move(*key), std::move(*title)};
  if (f[11] != "-") {
    std::string_view rest = f[11];
    for (;;) {
      const std::size_t comma = rest.find(',');
      std::optional<Ref> r = ref(rest.substr(0, comma));
      if (!r) return bad("change taken back");
      c.undoes.push_back(*r);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return {std::move(c), base::Error()};
}

namespace text {

std::string Escape(std::string_view t) {
  std::string out;
  putEscaped(out, t);
  return out;
}
std::optional<std::string> Unescape(std::string_view t) { return unescaped(t); }
std::string FormatRef(const Ref& r) {
  std::string out;
  putRef(out, r);
  return out;
}
std::optional<Ref> ParseRef(std::string_view t) { return ref(t); }
std::optional<std::int64_t> Natural(std::string_view t) { return integer(t); }
std::vector<std::string_view> Fields(std::string_view line) { return split(line); }
std::string WithCheck(std::string line) {
  const std::uint32_t h = fnv1a(line);
  line += fmt::format("\t{:08x}\n", h);
  return line;
}
std::pair<std::string_view, base::Error> Checked(std::string_view line) {
  const std::size_t last_tab = line.rfind('\t');
  if (last_tab == std::string_view::npos || line.size() - last_tab != 9) {
    return {{}, base::Error("no check at the end of the line")};
  }
  if (fmt::format("{:08x}", fnv1a(line.substr(0, last_tab))) != line.substr(last_tab + 1)) {
    return {{}, base::Error("the line is damaged (its check does not match)")};
  }
  return {line.substr(0, last_tab), base::Error()};
}
std::optional<base::Uuid> DeviceOfName(std::string_view name, std::string_view suffix) {
  if (name.size() != kPrefix.size() + kUuidText + suffix.size()) return std::nullopt;
  if (!name.starts_with(kPrefix) || !name.ends_with(suffix)) return std::nullopt;
  const std::string_view t = name.substr(kPrefix.size(), kUuidText);
  if (!lowerUuid(t)) return std::nullopt;
  auto [device, err] = base::ParseUuid(t);
  if (err) return std::nullopt;
  return device;
}
std::pair<std::pair<base::Uuid, int>, base::Error> ReadHeader(std::string_view line,
                                                              std::string_view magic, int newest) {
  const std::vector<std::string_view> f = split(line);
  const base::Error foreign(fmt::format("not a file of zorvo's {}", magic.substr(6)));
  if (f.size() < 3 || f[0] != magic) return {{}, foreign};
  std::optional<std::int64_t> version = integer(f[1]);
  if (!version || *version <= 0 || *version > 1'000'000) return {{}, foreign};
  if (*version > newest) {
    return {{base::Uuid{}, static_cast<int>(*version)},
            base::Error(fmt::format("written in format version {}, newer than this zorvo's {}: "
                                    "update zorvo on this device",
                                    *version, newest))};
  }
  auto [device, err] = base::ParseUuid(f[2]);
  if (err || f.size() != 3) return {{}, foreign};
  return {{device, static_cast<int>(*version)}, base::Error()};
}

}  // namespace text

}  // namespace zorvo::sync
