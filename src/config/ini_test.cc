/*
 * Checks the INI document from three sides: fixed tables for reading, writing and references,
 * random inputs held against a simple model, and saves that meet another writer's changes. Most
 * checks reduce a document to a flat list of section, key and value and compare that list. The
 * list shows neither comments nor sections without keys, so the round-trip helper also compares
 * the written text. In the save tests a second document, or a direct write to the file, plays the
 * other process. There the order matters: a document must be loaded before the other's write so
 * that its next save finds the file changed.
 */
#include "config/ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "support/testing.h"

namespace zorvo::config::ini {
namespace {

using ::testing::ElementsAreArray;
using Flat = std::vector<std::array<std::string, 3>>;  // section, key, value

// Order counts in this list: sections come in document order and keys in the order of their
// section. A section without keys leaves no entry, so two documents that differ only in empty
// sections or comments flatten to equal lists.
Flat flatten(const Document& doc) {
  Flat out;
  for (const auto& sec : doc.Sections()) {
    for (const auto& [k, v] : doc.Entries(sec)) out.push_back({sec, k, v});
  }
  return out;
}

// A reading error marks the test as failed but does not stop it. The empty document returned then
// lets callers dereference the result without a check of their own.
std::unique_ptr<Document> parseOk(std::string_view text) {
  auto [doc, err] = Document::Parse(text);
  EXPECT_FALSE(err) << err.Text() << "\n--- text:\n" << text;
  return doc ? std::move(doc) : std::make_unique<Document>();
}

// Serializes, reads back and checks the entries and the text are unchanged.
void expectRoundTrip(const Document& doc) {
  const std::string text = doc.Serialize();
  auto [again, err] = Document::Parse(text);
  // A fatal assertion returns from this helper only, not from the test that called it. It must
  // come before the lines below, which dereference a pointer that is null after a failed read.
  ASSERT_FALSE(err) << err.Text() << "\n--- written:\n" << text;
  EXPECT_EQ(flatten(*again), flatten(doc)) << "--- written:\n" << text;
  // Comparing the second writing with the first catches what the flat lists cannot show, such as a
  // lost comment, a changed quoting or an auto key that came back as an ordinary one.
  EXPECT_EQ(again->Serialize(), text);
}

struct ReadCase {
  std::string name;
  std::string text;
  Flat want;
};

TEST(IniRead, Rules) {
  // Two rows worth tracing: in "a \" followed by "   b\" and " c", the blank before the first
  // backslash stays and the blanks that start the next lines go, which gives "a bc". A bare - is
  // numbered within its section, so [a] gets #1 and #2 and [b] starts again at #1, while a quoted
  // `-` is a key literally named "-".
  const std::vector<ReadCase> cases = {
      {"separators and blanks",
       "[s]\na=1\n  b : 2  \nc= x y \n\n\t d =\n",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "x y"}, {"s", "d", ""}}},
      {"first separator splits",
       "[s]\na = b = c\nx: y: z\n",
       {{"s", "a", "b = c"}, {"s", "x", "y: z"}}},
      {"byte-order mark", "\xEF\xBB\xBFk = v\n", {{"DEFAULT", "k", "v"}}},
      {"default section and its header",
       "a = 1\n[s]\nb = 2\n[DEFAULT]\nc = 3\n",
       {{"DEFAULT", "a", "1"}, {"DEFAULT", "c", "3"}, {"s", "b", "2"}}},
      {"section names are not trimmed, last ] closes",
       "[ a ]\nk = 1\n[x]y] ; note\nk = 2\n",
       {{" a ", "k", "1"}, {"x]y", "k", "2"}}},
      {"repeated header continues",
       "[a]\nk = 1\n[b]\nk = 2\n[a]\nj = 3\n",
       {{"a", "k", "1"}, {"a", "j", "3"}, {"b", "k", "2"}}},
      {"case-sensitive names",
       "[s]\nk = 1\nK = 2\n[S]\nk = 3\n",
       {{"s", "k", "1"}, {"s", "K", "2"}, {"S", "k", "3"}}},
      {"duplicate key: later value, first place",
       "[s]\na = 1\nb = 2\na = 3\n",
       {{"s", "a", "3"}, {"s", "b", "2"}}},
      {"quoted keys",
       "[s]\n\"a=b\" = 1\n`c:d` = 2\n\"\"\"e`f\"\"\" = 3\n` g ` = 4\n",
       {{"s", "a=b", "1"}, {"s", "c:d", "2"}, {"s", "e`f", "3"}, {"s", " g ", "4"}}},
      {"auto keys per section",
       "[a]\n- = x\n- = y\n`-` = z\n[b]\n- = w\n",
       {{"a", "#1", "x"}, {"a", "#2", "y"}, {"a", "-", "z"}, {"b", "#1", "w"}}},
      {"auto keys skip taken names",
       "[a]\n`#1` = q\n- = x\n",
       {{"a", "#1", "q"}, {"a", "#2", "x"}}},
      {"triple-quoted value, one line",
       "[s]\nk = \"\"\"a \"b\" # c\"\"\" tail\n",
       {{"s", "k", "a \"b\" # c"}}},
      {"triple-quoted value over lines",
       "[s]\nk = \"\"\"one\n  two\n\nthree\"\"\"\nj = 1\n",
       {{"s", "k", "one\n  two\n\nthree"}, {"s", "j", "1"}}},
      {"backquoted value up to the last backquote",
       "[s]\nk = `a`b ; c` d\nj = `x\ny`\n",
       {{"s", "k", "a`b ; c"}, {"s", "j", "x\ny"}}},
      {"continuation lines",
       "[s]\nk = a \\\n   b\\\n c\nj = 1\n",
       {{"s", "k", "a bc"}, {"s", "j", "1"}}},
      {"continuation keeps comment characters",
       "[s]\nk = a\\\n# b ; c\n",
       {{"s", "k", "a# b ; c"}}},
      {"continuation ended by an empty line",
       "[s]\nk = a\\\n\nj = 1\n",
       {{"s", "k", "a"}, {"s", "j", "1"}}},
      {"continuation at the end of the text", "[s]\nk = a\\", {{"s", "k", "a"}}},
      {"inline comments",
       "[s]\na = x # y\nb = x;y\nc = #all\n",
       {{"s", "a", "x"}, {"s", "b", "x"}, {"s", "c", ""}}},
      {"one pair of quotes removed",
       "[s]\na = \" x \"\nb = 'y'\nc = \"p\"q\"\nd = \"r\ne = \"\"\nf = \"s'\n",
       {{"s", "a", " x "},
        {"s", "b", "y"},
        {"s", "c", "\"p\"q\""},
        {"s", "d", "\"r"},
        {"s", "e", ""},
        {"s", "f", "\"s'"}}},
      {"carriage returns are blanks", "[s]\r\nk = v\r\n", {{"s", "k", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseOk(c.text);
    EXPECT_THAT(flatten(*doc), ElementsAreArray(c.want));
  }
}

TEST(IniRead, Errors) {
  // The quoted line loses its outer blanks, as "  just text  " shows. For a value that is never
  // closed, the error quotes the line where the value began, not the last line read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[abc\n", "unclosed section: [abc"},
      {"k = 1\n  [abc ; x\n", "unclosed section: [abc ; x"},
      {"[]\n", "empty section name"},
      {"[s]\nk = 1\n  just text  \n", "key-value delimiter not found: just text"},
      {"\"a\" b\n", "key-value delimiter not found: \"a\" b"},
      {"= v\n", "empty key name: = v"},
      {"\"\" = v\n", "empty key name: \"\" = v"},
      {"\"abc = v\n", "unclosed key quote: \"abc = v"},
      {"`abc = v\n", "unclosed key quote: `abc = v"},
      {"\"\"\"abc\"\" = v\n", "unclosed key quote: \"\"\"abc\"\" = v"},
      {"k = \"\"\"abc\nmore\n", "unclosed value quote: k = \"\"\"abc"},
      {"k = `abc\n", "unclosed value quote: k = `abc"},
  };
  for (const auto& [text, want] : cases) {
    auto [doc, err] = Document::Parse(text);
    EXPECT_EQ(doc, nullptr) << text;
    EXPECT_EQ(err.Text(), want) << text;
  }
}

TEST(IniRead, LoadNamesTheFile) {
  testing::TempDir tmp;
  auto [doc, err] = Document::Load(tmp.Sub("missing.cfg"));
  EXPECT_EQ(doc, nullptr);
  EXPECT_THAT(err.Text(), ::testing::HasSubstr(tmp.Sub("missing.cfg")));
}

TEST(IniValue, References) {
  // The key chain needs several levels: it names b and c, b turns into x-x through a, and c turns
  // into D through the default section's d. The key both exists in both sections, so use shows
  // that the key's own section is asked first. In stop, the unknown first reference also leaves
  // the valid %(a)s after it unexpanded.
  const std::string text =
      "d = D\nboth = from default\nself = <%(self)s>\nbomb = %(bomb)s%(bomb)s\n"
      "[s]\na = x\nb = %(a)s-%(a)s\nc = %(d)s\nboth = from s\nuse = %(both)s\n"
      "chain = %(b)s/%(c)s\nstop = %(nope)s %(a)s\nodd = %(a %(a)s 100%\n";
  auto doc = parseOk(text);
  const std::vector<std::array<std::string, 3>> cases = {
      {"s", "b", "x-x"},
      {"s", "c", "D"},
      {"s", "use", "from s"},
      {"s", "chain", "x-x/D"},
      {"s", "stop", "%(nope)s %(a)s"},
      // "%(a %(a)s" is the first reference and names no key.
      {"s", "odd", "%(a %(a)s 100%"},
      // Each pass replaces the reference again: 99 passes, then the rest stays.
      {"DEFAULT", "self", std::string(99, '<') + "<%(self)s>" + std::string(99, '>')},
  };
  for (const auto& [sec, key, want] : cases) EXPECT_EQ(doc->Value(sec, key), want) << key;
  EXPECT_EQ(doc->Find("s", "b"), "%(a)s-%(a)s") << "the stored value keeps the reference";
  // The value names itself twice, so it can double with each pass, and 99 doublings would exhaust
  // memory. The check allows at most 2 << 20 = 2097152 bytes and leaves the exact size open.
  EXPECT_LE(doc->Value("DEFAULT", "bomb").size(), size_t{2} << 20) << "expansion is bounded";
}

TEST(IniValue, MissingKeyIsAddedEmpty) {
  Document doc;
  EXPECT_EQ(doc.Serialize(), "");
  EXPECT_EQ(doc.Value("settings", "tickets"), "");
  EXPECT_EQ(doc.Find("settings", "tickets"), "");
  // The lookup alone created both the section and the key. An empty value is written with the
  // blank after the equal sign, so the line ends in "= ".
  EXPECT_EQ(doc.Serialize(), "[settings]\ntickets = \n");
  // A name the file cannot hold is not added.
  EXPECT_EQ(doc.Value("settings", ""), "");
  EXPECT_EQ(doc.Value("", "k"), "");
  EXPECT_EQ(doc.Value("a\nb", "k"), "");
  // A section without keys is written when the document has keys elsewhere, so this comparison
  // would also show a section "a\nb" that had been created without its key.
  EXPECT_EQ(doc.Serialize(), "[settings]\ntickets = \n");
  EXPECT_FALSE(doc.HasSection(""));
}

// The sets are applied in order after the input is read, and the result must match the wanted text
// byte for byte.
struct WriteCase {
  std::string name;
  std::string input;  // read first
  std::vector<std::array<std::string, 3>> sets;
  std::string want;
};

TEST(IniWrite, CanonicalForm) {
  // Alignment counts the quotes: `a=b` takes 5 columns and """d`e""" takes 9, so the plain key c
  // is padded with 8 blanks before " = ". Comments wait for the next section or key, which is why
  // an inline comment moves above its key and those after the last key disappear. A document with
  // sections but no keys writes nothing at all, and the round trip still holds because its flat
  // list is empty too.
  const std::vector<WriteCase> cases = {
      {"empty document", "", {}, ""},
      {"sections without keys only", "[a]\n[b]\n", {}, ""},
      {"empty sections are kept beside keys", "[a]\n[b]\nk=v\n", {}, "[a]\n\n[b]\nk = v\n"},
      {"settings rewritten with blanks",
       "[settings]\ntickets=jira\n",
       {},
       "[settings]\ntickets = jira\n"},
      {"aligned equal signs",
       "",
       {{"jira", "user", "me"}, {"jira", "token", "t"}},
       "[jira]\nuser  = me\ntoken = t\n"},
      {"quoted keys count their quotes",
       "",
       {{"s", "a=b", "1"}, {"s", "c", "2"}, {"s", "d`e", "3"}},
       "[s]\n`a=b`     = 1\nc         = 2\n\"\"\"d`e\"\"\" = 3\n"},
      {"empty value", "", {{"s", "k", ""}}, "[s]\nk = \n"},
      {"default first, without header, one empty line between sections",
       "",
       {{"s", "a", "1"}, {"t", "b", "2"}, {"DEFAULT", "d", "3"}},
       "d = 3\n\n[s]\na = 1\n\n[t]\nb = 2\n"},
      {"comments before their section or key",
       "# top\n;semi\n[s]  # after header\n  #   c1  \n"
       "k = v ; inline\n#\n[t]\nj = 1\n# trailing\n; dropped\n",
       {},
       "# top\n; semi\n# after header\n[s]\n# c1\n; inline\nk = v\n\n# \n[t]\nj = 1\n"},
      {"default section comments go before its first key",
       "# c\n[DEFAULT]\nk = v\n",
       {},
       "# c\nk = v\n"},
      {"auto keys written back as -",
       "[s]\n- = a\nlong = b\n- = c\n",
       {{"s", "#2", "C"}},
       "[s]\n-    = a\nlong = b\n-    = C\n"},
      {"a set keeps place and comments",
       "[s]\n# about a\na = 1\nb = 2\n",
       {{"s", "a", "9"}},
       "[s]\n# about a\na = 9\nb = 2\n"},
      {"a key starting with a byte-order mark that only the plain form keeps",
       "# c\n\xEF\xBB\xBF"
       "a`b\" = v\n[s]\n\xEF\xBB\xBF`\"\"\" = w\n",
       {},
       "# c\n\xEF\xBB\xBF"
       "a`b\" = v\n\n[s]\n\xEF\xBB\xBF`\"\"\" = w\n"},
      {"continuation and multi-line values",
       "[s]\nk = a\\\n b\nm = \"\"\"x\ny\"\"\"\n",
       {},
       "[s]\nk = ab\nm = \"\"\"x\ny\"\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseOk(c.input);
    // An error converts to true, so ASSERT_FALSE means the change was accepted. The loop stops at
    // the first refusal, since the wanted text assumes that all sets took effect.
    for (const auto& [sec, key, value] : c.sets) ASSERT_FALSE(doc->Set(sec, key, value));
    EXPECT_EQ(doc->Serialize(), c.want);
    expectRoundTrip(*doc);
  }
}

// How each awkward key or value is written. The first rows follow the plain
// quoting rules; the later ones are the cases where those rules would not
// read back and another quoting is chosen.
TEST(IniWrite, Quoting) {
  // The fallback rows follow from the reading rules. A plain value ending in a backslash would
  // continue on the next line, and a plain value inside one pair of quotes would lose them. The
  // key a`b" stays plain because triple quotes would put its own quote directly before the closing
  // three, where the reader would end the key one character early.
  const std::vector<std::array<std::string, 3>> cases = {
      // key, value, written line
      {"k", "plain value", "k = plain value"},
      {"k", "a # b", "k = `a # b`"},
      {"k", "x;y", "k = `x;y`"},
      {"k", " lead and trail ", "k = \" lead and trail \""},
      {"k", "two\nlines", "k = \"\"\"two\nlines\"\"\""},
      {"k", "back`quote", "k = \"\"\"back`quote\"\"\""},
      {"k", "quote\"", "k = quote\""},
      {"k\"", "v", "`k\"` = v"},
      {"k:1", "v", "`k:1` = v"},
      {"a`b", "v", "\"\"\"a`b\"\"\" = v"},
      // Alternatives where the plain rules would not read back:
      {"k", "ends in \\", "k = `ends in \\`"},
      {"k", "\"one pair\"", "k = `\"one pair\"`"},
      {"k", "'one pair'", "k = `'one pair'`"},
      {"k", "\"\"\"starts triple", "k = `\"\"\"starts triple`"},
      {"k", " blank \"edged\" ", "k = ` blank \"edged\" `"},
      {"k", "`x\"\"\"y`", "k = \"\"\"`x\"\"\"y`\"\"\""},
      {"k", "x\"\"\"\ny", "k = `x\"\"\"\ny`"},
      {"k", "ends in quote\"", "k = ends in quote\""},
      {"[k", "v", "`[k` = v"},
      {"#k", "v", "`#k` = v"},
      {";k", "v", "`;k` = v"},
      {" k", "v", "` k` = v"},
      {"k\t", "v", "`k\t` = v"},
      {"-", "v", "`-` = v"},
      {"#1", "v", "`#1` = v"},
      {"a`=b", "v", "\"\"\"a`=b\"\"\" = v"},
      {"a`\"b", "v", "\"\"\"a`\"b\"\"\" = v"},
      {"a`b\"", "v", "a`b\" = v"},
      {"\xEF\xBB\xBFk", "v", "`\xEF\xBB\xBFk` = v"},
      // Only the plain form keeps this key; the file then starts with a
      // byte-order mark of its own so that the reader drops that one.
      {"\xEF\xBB\xBF"
       "a`b\"",
       "v",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a`b\" = v"},
  };
  for (const auto& [key, value, line] : cases) {
    SCOPED_TRACE(key + " = " + value);
    Document doc;
    // The default section has no header, so the whole output is the single line under test plus
    // its line break.
    ASSERT_FALSE(doc.Set("DEFAULT", key, value));
    EXPECT_EQ(doc.Serialize(), line + "\n");
    auto again = parseOk(doc.Serialize());
    EXPECT_EQ(again->Find("DEFAULT", key), value);
  }
}

TEST(IniWrite, RefusesWhatCannotBeKept) {
  const std::vector<std::array<std::string, 3>> cases = {
      // section, key, value
      {"s", "", "v"},
      {"s", "a\nb", "v"},
      {"s", "=`\"", "v"},         // needs quotes, holds both kinds, ends in "
      {"s", "`a\"\"\"b", "v"},    // both kinds and three double quotes
      {"s", "k", "x\"\"\"`\ny"},  // a line of the value holds ` and """
      {"s", "k", "x`\ny\"\"\"\nz"},
      {"", "k", "v"},
      {"a\nb", "k", "v"},
  };
  for (const auto& [sec, key, value] : cases) {
    // The starting document has a comment and an existing key, and several rows aim at that same
    // key. A refused change that had already touched the old value, added a section or dropped the
    // comment would show up in the comparison below.
    auto doc = parseOk("[s]\n# c\nk = old\n");
    const std::string before = doc->Serialize();
    EXPECT_TRUE(doc->Set(sec, key, value)) << sec << "/" << key << "/" << value;
    EXPECT_EQ(doc->Serialize(), before);
    EXPECT_EQ(doc->Find("s", "k"), "old");
  }
  Document doc;
  // The first line of this value holds both ` and three double quotes, so neither multi-line
  // quoting can keep it. That makes the value itself the cause of the refusal, the case in which
  // an error would be most likely to quote it.
  auto err = doc.Set("jira", "token", "secret\"\"\"`\nmore");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::Not(::testing::HasSubstr("secret"))) << "no value in errors";
}

// A nasty alphabet for keys, values and whole files.
class Nasty {
 public:
  // A fixed seed repeats the same sequence on every run, so a failure can be reproduced. The
  // standard leaves the distributions' algorithms open, so another standard library may produce
  // other texts from the same seed.
  explicit Nasty(unsigned seed) : rng_(seed) {}
  std::string Text(int max_parts) {
    // Multi-character marks such as the triple quote, the byte-order mark and a whole reference
    // are single parts, because building them from separate characters would be rare. The parts
    // argument therefore limits the number of parts, not the length in bytes, and zero parts gives
    // an empty text.
    static const std::vector<std::string> kParts = {
        " ", "\t", "\"", "'",  "`",  "#",      ";", "=",   ":",
        "[", "]",  "\\", "\n", "\r", "%",      "(", ")",   "%(a)s",
        "-", "a",  "b",  "é",  "日", "\"\"\"", "s", "x y", "\xEF\xBB\xBF",
        "1", "#1"};
    std::string out;
    const int n = std::uniform_int_distribution<int>(0, max_parts)(rng_);
    for (int i = 0; i < n; ++i) {
      out += kParts[std::uniform_int_distribution<size_t>(0, kParts.size() - 1)(rng_)];
    }
    return out;
  }
  // Gives 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

bool hasLineHolding(std::string_view value, std::string_view what) {
  // Any line but the last.
  size_t start = 0;
  // The last line is left out because a mark there does not rule out a quoting, while one on an
  // earlier line would end the value too soon. For "x`\ny" the search for ` checks "x`" and
  // returns true; for "x\ny`" it checks only "x" and returns false.
  for (size_t nl = value.find('\n'); nl != std::string_view::npos; nl = value.find('\n', start)) {
    if (value.substr(start, nl - start).find(what) != std::string_view::npos) return true;
    start = nl + 1;
  }
  return false;
}

// The only refusals allowed: names the file cannot hold, and multi-line
// values whose lines rule out both multi-line quotings.
bool mayRefuse(const std::string& sec, const std::string& key, const std::string& value) {
  if (sec.empty() || sec.find('\n') != std::string::npos) return true;
  if (key.empty() || key.find('\n') != std::string::npos) return true;
  // This is wider than the real rule: a`"b holds both marks and can still be written in triple
  // quotes. The result is a permission to refuse, not a demand, so the property test checks only
  // that each refusal falls within it.
  if (key.find('`') != std::string::npos && key.find('"') != std::string::npos) return true;
  return hasLineHolding(value, "`") && hasLineHolding(value, "\"\"\"");
}

TEST(IniProperty, SetReadsBackOrRefuses) {
  Nasty gen(20240501);
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    auto doc = parseOk("top = %(a)s\n# c\n[s]\n- = auto\na = 1 ; note\n[t]\nb = `x`\n");
    for (int i = 0; i < 20; ++i) {
      // The random name is drawn even when a fixed section is picked. Three of the four choices
      // are existing sections, so most sets meet entries that are already there.
      const std::vector<std::string> sections = {"s", "t", "DEFAULT", gen.Text(3)};
      const std::string sec = sections[gen.Pick(4)];
      // In section s the name #1 addresses the entry read from "- = auto". In a section without
      // auto keys it is an ordinary name, which has to be quoted so that it is not read as a
      // comment.
      const std::string key = gen.Pick(4) == 0 ? "#1" : gen.Text(4);
      const std::string value = gen.Text(8);
      const Flat before = flatten(*doc);
      const std::string before_text = doc->Serialize();
      if (auto err = doc->Set(sec, key, value)) {
        ++refused;
        EXPECT_TRUE(mayRefuse(sec, key, value)) << err.Text();
        EXPECT_EQ(doc->Serialize(), before_text);
        continue;
      }
      // The expected list is built from the state before the change, without asking the document
      // where it put the entry. It can stand for the document because no section here is ever
      // without keys: a name missing from the list is a missing section.
      Flat want = before;
      auto it = std::find_if(want.begin(), want.end(),
                             [&](const auto& e) { return e[0] == sec && e[1] == key; });
      if (it != want.end()) {
        (*it)[2] = value;
      } else {
        // A new key goes last in its section; a new section last in the file.
        auto last =
            std::find_if(want.rbegin(), want.rend(), [&](const auto& e) { return e[0] == sec; });
        if (last != want.rend()) {
          // The base of a reverse iterator points one past the element found. With entries top,
          // s/#1, s/a, t/b and a new key in s, the search from the end stops at s/a (index 2), and
          // the insertion goes to index 3, before t/b.
          want.insert(last.base(), {sec, key, value});
        } else if (sec == kDefaultSection) {
          want.insert(want.begin(), {sec, key, value});
        } else {
          want.push_back({sec, key, value});
        }
      }
      ASSERT_EQ(flatten(*doc), want);
      const std::string text = doc->Serialize();
      auto [again, err] = Document::Parse(text);
      ASSERT_FALSE(err) << err.Text() << "\n--- written:\n" << text;
      ASSERT_EQ(flatten(*again), want) << "--- written:\n" << text;
      ASSERT_EQ(again->Serialize(), text);
    }
  }
  EXPECT_GT(refused, 0) << "the generator should reach the refusals";
}

TEST(IniProperty, WhateverReadsWritesBackTheSame) {
  Nasty gen(7);
  int parsed = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int lines = gen.Pick(8);
    for (int l = 0; l < lines; ++l) {
      // Values 4 to 6 reach the default branch, so about three lines in seven are unquoted key and
      // value pairs and each other form gets about one in seven.
      switch (gen.Pick(7)) {
        case 0:
          text += "[" + gen.Text(3) + "]" + gen.Text(2);
          break;
        case 1:
          text += "#" + gen.Text(3);
          break;
        case 2:
          text += "- = " + gen.Text(4);
          break;
        case 3: {
          const std::string q = std::vector<std::string>{"`", "\"", "\"\"\""}[gen.Pick(3)];
          // Names like those of auto keys, now and then.
          const std::string name = gen.Pick(2) ? gen.Text(2) : "#" + std::to_string(gen.Pick(3));
          text += q + name + q + " = " + gen.Text(4);
          break;
        }
        default:
          text += gen.Text(3) + (gen.Pick(2) ? "=" : ":") + gen.Text(6);
          break;
      }
      // One line in five ends in up to two random parts instead of a line break, so lines run
      // together and the last one may end without a break.
      text += gen.Pick(5) ? "\n" : gen.Text(2);
    }
    auto [doc, err] = Document::Parse(text);
    // Many random texts are not valid, and a reading error is an accepted outcome here. Only texts
    // that read must survive the round trip.
    if (err) continue;
    ++parsed;
    SCOPED_TRACE("--- read:\n" + text);
    expectRoundTrip(*doc);
    // The helper's fatal assertions do not end this loop, so the failure flag is checked here.
    // Stopping at the first bad text keeps the report to one input.
    if (::testing::Test::HasFailure()) break;
  }
  // Guards against a test that passes because nearly everything was skipped. About one text in
  // eight has no lines and reads trivially, roughly 500 of 4000, so more than 1000 requires texts
  // with content.
  EXPECT_GT(parsed, 1000);
}

// ---------------------------------------------------------------------------
// Saving.

TEST(IniSave, FailureLeavesFileAndDocument) {
  testing::TempDir tmp;
  Document doc;
  ASSERT_FALSE(doc.Set("s", "k", "v"));
  auto err = doc.Save(tmp.Sub("missing/zorvo.cfg"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("missing/zorvo.cfg"));
  EXPECT_EQ(doc.Find("s", "k"), "v");
}

// Writes `text` to `path` and loads the document from there, as a process
// does at its start.
std::unique_ptr<Document> loadOk(const std::string& path, const std::string& text) {
  // This replaces whatever the file held, so calling it on a file that another document has saved
  // also plays an edit by hand.
  testing::WriteFile(path, text);
  auto [doc, err] = Document::Load(path);
  EXPECT_FALSE(err) << err.Text();
  return doc ? std::move(doc) : std::make_unique<Document>();
}

// Another process saved the file after this document read it. The next save
// keeps what the other wrote and puts only this document's own changes on
// top; the document then holds what the file holds.
TEST(IniSave, KeepsWhatAnotherProcessSavedAndAddsItsOwnChanges) {
  struct Case {
    std::string name;
    std::string start;                    // the file as this document read it
    std::optional<std::string> theirs;    // the other's save (none: removed the file)
    std::function<void(Document&)> ours;  // this document's changes
    std::string want;
  };
  // The returned function copies its strings, since it runs long after this call has ended. It
  // returns nothing because ASSERT_FALSE needs a void function, and a failure leaves only that
  // function.
  auto set = [](std::string section, std::string key, std::string value) {
    return [=](Document& d) { ASSERT_FALSE(d.Set(section, key, value)); };
  };
  const std::vector<Case> cases = {
      {"both added a ticket", "[tickets]\nA-1 = a\n", "[tickets]\nA-1 = a\nB-1 = theirs\n",
       set("tickets", "C-1", "ours"), "[tickets]\nA-1 = a\nB-1 = theirs\nC-1 = ours\n"},
      {"their setting stays beside our ticket", "[settings]\ntickets = file\n",
       "[settings]\ntickets = jira\n", set("tickets", "C-1", "ours"),
       "[settings]\ntickets = jira\n\n[tickets]\nC-1 = ours\n"},
      {"a key we only looked up does not undo their value", "", "[settings]\ntickets = jira\n",
       [&](Document& d) {
         // The file already holds a value by now, but a lookup reads the document in memory, so it
         // finds nothing and adds an empty key. The save must treat that key as a default to add
         // if missing, not as a value to write over theirs.
         EXPECT_EQ(d.Value("settings", "tickets"), "");
         set("tickets", "C-1", "ours")(d);
       },
       "[settings]\ntickets = jira\n\n[tickets]\nC-1 = ours\n"},
      {"a key we looked up in a section they did not write is added", "[tickets]\nA-1 = a\n",
       "[tickets]\nA-1 = a\nB-1 = b\n",
       [&](Document& d) {
         EXPECT_EQ(d.Value("settings", "tickets"), "");
         set("tickets", "C-1", "ours")(d);
       },
       "[tickets]\nA-1 = a\nB-1 = b\nC-1 = ours\n\n[settings]\ntickets = \n"},
      {"a key we set wins and keeps their comment", "[tickets]\nA-1 = a\n",
       "[tickets]\n# theirs\nA-1 = theirs\n", set("tickets", "A-1", "ours"),
       "[tickets]\n# theirs\nA-1 = ours\n"},
      {"a key they removed stays removed", "[tickets]\nA-1 = a\nA-2 = b\n", "[tickets]\nA-2 = b\n",
       set("tickets", "A-3", "c"), "[tickets]\nA-2 = b\nA-3 = c\n"},
      {"a section we add goes last", "", "[jira]\nuser = me\n", set("settings", "tickets", "jira"),
       "[jira]\nuser = me\n\n[settings]\ntickets = jira\n"},
      {"the writer's form alone writes nothing", "[settings]\ntickets=jira\n",
       "[settings]\ntickets=file\n# hand-written\n[tickets]\nA-1 : a\n", [](Document&) {},
       "[settings]\ntickets=file\n# hand-written\n[tickets]\nA-1 : a\n"},
      {"a removed file gets our changes only", "[tickets]\nA-1 = a\n", std::nullopt,
       set("tickets", "B-1", "b"), "[tickets]\nB-1 = b\n"},
      {"nobody else saved: the whole document in the writer's form", "[tickets]\nA-1=a\n",
       "[tickets]\nA-1=a\n", set("tickets", "B-1", "b"), "[tickets]\nA-1 = a\nB-1 = b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const std::string path = tmp.Sub("zorvo.cfg");
    std::unique_ptr<Document> doc = loadOk(path, c.start);
    if (c.theirs) {
      testing::WriteFile(path, *c.theirs);
    } else {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    // The document still holds the start state here. It learns of the other's write only during
    // the save below.
    c.ours(*doc);
    ASSERT_FALSE(doc->Save(path));
    EXPECT_EQ(testing::ReadFile(path), c.want);
    EXPECT_EQ(flatten(*doc), flatten(*parseOk(c.want))) << "the document holds the file";
  }
}

// Changes are replayed once: after a save has written them, another
// process's removal of an entry is not undone by the next save.
TEST(IniSave, OnlyChangesSinceTheLastSaveAreReplayed) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  std::unique_ptr<Document> ours = loadOk(path, "");
  ASSERT_FALSE(ours->Set("tickets", "A-1", "a"));
  ASSERT_FALSE(ours->Save(path));

  // Another process (a document of its own on the same file) removes A-1
  // by hand and adds B-1.
  std::unique_ptr<Document> theirs = loadOk(path, "[tickets]\nB-1 = b\n");
  ASSERT_FALSE(theirs->Set("tickets", "B-2", "b2"));
  ASSERT_FALSE(theirs->Save(path));

  ASSERT_FALSE(ours->Set("tickets", "A-2", "a2"));
  ASSERT_FALSE(ours->Save(path));
  // The document still held A-1 in memory before this save, but A-1 had been written by the save
  // before, so only A-2 was replayed. Writing the whole document would have brought A-1 back and
  // lost B-1 and B-2.
  EXPECT_EQ(testing::ReadFile(path), "[tickets]\nB-1 = b\nB-2 = b2\nA-2 = a2\n");
  ASSERT_FALSE(theirs->Set("tickets", "B-3", "b3"));
  ASSERT_FALSE(theirs->Save(path));
  EXPECT_EQ(testing::ReadFile(path), "[tickets]\nB-1 = b\nB-2 = b2\nA-2 = a2\nB-3 = b3\n");
  // B-3 is absent because a document takes on another's entries when it saves, and this one has
  // not saved since B-3 was written.
  EXPECT_EQ(flatten(*ours), flatten(*parseOk("[tickets]\nB-1 = b\nB-2 = b2\nA-2 = a2\n")));
  EXPECT_EQ(flatten(*theirs), flatten(*parseOk(testing::ReadFile(path))));
}

// A file that another writer left unreadable is not replaced; the error
// does not quote its lines (the secrets file holds the token). Once it reads
// again, the kept changes go in.
TEST(IniSave, AnUnreadableFileLeftByAnotherIsNotReplaced) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("auth.cfg");
  std::unique_ptr<Document> doc = loadOk(path, "[jira]\nuser = me\n");
  ASSERT_FALSE(doc->Set("jira", "token", "s3cret"));
  // The second line has no = or :, so the file does not read. Parse would append that line to its
  // error, whereas the message expected from Save ends at the reason.
  const std::string broken = "[jira]\ntoken s3cret-by-hand\n";
  testing::WriteFile(path, broken);
  EXPECT_EQ(doc->Save(path).Text(),
            "saving " + path +
                ": changed meanwhile and no longer readable (key-value delimiter not found)");
  EXPECT_EQ(testing::ReadFile(path), broken);
  EXPECT_EQ(doc->Find("jira", "token"), "s3cret");

  testing::WriteFile(path, "[jira]\nuser = you\n");
  ASSERT_FALSE(doc->Save(path));
  // The user name comes from the other's file because this document read it but never set it. The
  // token was set before the failed save and is still pending, so it is added now.
  EXPECT_EQ(testing::ReadFile(path), "[jira]\nuser  = you\ntoken = s3cret\n");
}

// Changes, lookups and saves from several threads on one document: every
// change lands, and the file always holds a whole document.
TEST(IniConcurrency, SharedDocument) {
  testing::TempDir tmp;
  const std::string path = tmp.Sub("zorvo.cfg");
  Document doc;
  constexpr int kThreads = 4, kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop variable changes while threads start. The
    // document and path are shared by reference and must outlive the threads, which the joins
    // below ensure.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = "T-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_FALSE(doc.Set("tickets", key, "title " + key));
        EXPECT_EQ(doc.Value("settings", "tickets"), "");
        EXPECT_FALSE(doc.Save(path));
        // A separate document reads the file while other threads may be replacing it, so a partly
        // written file would show up as a reading error or a missing key. This thread's own key
        // must be there, since its save has already returned.
        auto [read, err] = Document::Load(path);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(read->Find("tickets", key), "title " + key);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto [read, err] = Document::Load(path);
  ASSERT_FALSE(err);
  // Each key contains its thread and index, so no two sets collide and 4 * 40 = 160 entries must
  // remain. A lower count would mean that one save or change had overwritten another.
  EXPECT_EQ(read->Entries("tickets").size(), size_t{kThreads * kKeys});
  EXPECT_EQ(read->Find("settings", "tickets"), "");
}

}  // namespace
}  // namespace zorvo::config::ini
