/*
 * Runs the file-backed ticket source against real files in a temporary directory. The fixture
 * writes a settings text, loads it once and builds the source over that open document. The tests
 * then compare the source's answers, the shared document in memory and a fresh load of the file,
 * which shows whether a call changed memory, the file, both or neither. The last test leaves the
 * fixture aside and lets a configuration choose between this source and the Jira one, with a fake
 * site answering.
 */
#include "ticket/file_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "config/config.h"
#include "support/fake_jira.h"
#include "support/testing.h"
#include "ticket/jira.h"

namespace zorvo::ticket {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using zorvo::testing::ReadFile;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Blanks around names and values are not part of them: `ops` loads as "Fix", so a search for "Fix
// " must miss it. The `tickets` entry of [settings] bears the name of the section below it; a
// lookup of "tickets" that strayed into [settings] would find it.
constexpr char kSettings[] =
    "[settings]\n"
    "tickets = file\n"
    "\n"
    "[tickets]\n"
    "ABC-1  = Fix login\n"
    "ABC-12 = Write docs\n"
    "ops    = Fix \n";

// The settings file as the configuration holds it: loaded once, open.
class FileManagerTest : public ::testing::Test {
 protected:
  // May be called again within a test, which replaces both the document and the source over it. A
  // failed ASSERT returns from this function only and leaves doc_ and tickets_ as they were.
  void Open(const std::string& text) {
    WriteFile(path_, text);
    auto [doc, err] = config::ini::Document::Load(path_);
    ASSERT_FALSE(err) << err.Text();
    doc_ = std::move(doc);
    tickets_ = NewFileManager(doc_, path_);
  }

  void SetUp() override { Open(kSettings); }

  // The file as the next start would read it.
  Entries OnDisk(std::string_view section = "tickets") {
    // A fresh load instead of doc_, so that a change made in memory but not saved cannot pass for
    // a written one.
    auto [doc, err] = config::ini::Document::Load(path_);
    EXPECT_FALSE(err) << err.Text() << "\n" << ReadFile(path_);
    return doc ? doc->Entries(section) : Entries{};
  }

  // Must stay ahead of path_, whose initializer calls Sub on it: members are initialized in the
  // order of their declaration.
  TempDir dir_;
  std::string path_ = dir_.Sub("zorvo.cfg");
  std::shared_ptr<config::ini::Document> doc_;
  std::shared_ptr<FileManager> tickets_;
};

TEST_F(FileManagerTest, OffersCreateOnly) {
  Manager* m = tickets_.get();
  EXPECT_EQ(m->AsAppend(), nullptr);
  EXPECT_EQ(m->AsCreate(), tickets_.get());
}

TEST_F(FileManagerTest, GetIsExactAndChangesNothing) {
  EXPECT_EQ(tickets_->Get("ABC-1"), std::make_pair(Ticket{"ABC-1", "Fix login"}, base::Error()));
  // Taken before the lookups: if one of them inserted its unknown key, the text compared below
  // would differ.
  const std::string before = doc_->Serialize();
  for (const char* unknown : {"abc-1", "ABC", "ABC-1 ", "", "tickets"}) {
    auto [ticket, err] = tickets_->Get(unknown);
    EXPECT_EQ(err, NotFound) << unknown;  // the shared value itself
    EXPECT_EQ(ticket, Ticket{}) << unknown;
  }
  EXPECT_EQ(doc_->Serialize(), before);
  // A later save does not write the unknown keys either.
  ASSERT_FALSE(tickets_->Add({"NEW-1", "new"}).second);
  EXPECT_EQ(
      OnDisk(),
      (Entries{
          {"ABC-1", "Fix login"}, {"ABC-12", "Write docs"}, {"ops", "Fix"}, {"NEW-1", "new"}}));
  EXPECT_THAT(tickets_->Search("").first, ::testing::SizeIs(4));
}

// The lists are compared in order, so the wanted tickets stand as in the file. "BC-1" finds two,
// because ABC-12 holds it as well.
TEST_F(FileManagerTest, SearchIsALiteralSubstringOfKeyOrTitle) {
  const struct {
    std::string query;
    std::vector<Ticket> want;
  } cases[] = {
      {"", {{"ABC-1", "Fix login"}, {"ABC-12", "Write docs"}, {"ops", "Fix"}}},
      {"BC-1", {{"ABC-1", "Fix login"}, {"ABC-12", "Write docs"}}},
      {"docs", {{"ABC-12", "Write docs"}}},  // the title alone
      {"Fix", {{"ABC-1", "Fix login"}, {"ops", "Fix"}}},
      {"Fix ", {{"ABC-1", "Fix login"}}},  // the trailing blank counts
      {"abc", {}},                         // no case folding
      {"login Fix", {}},                   // no splitting into words
  };
  for (const auto& c : cases) {
    auto [found, err] = tickets_->Search(c.query);
    EXPECT_FALSE(err);
    EXPECT_EQ(found, c.want) << "query: \"" << c.query << "\"";
  }
}

TEST_F(FileManagerTest, MissingOrEmptySectionListsNothingAndCreatesNothing) {
  for (const std::string& text :
       {std::string("[settings]\ntickets = file\n"), std::string("[tickets]\n"), std::string("")}) {
    Open(text);
    const std::string before = doc_->Serialize();
    EXPECT_THAT(tickets_->Search("").first, IsEmpty()) << text;
    EXPECT_EQ(tickets_->Get("ABC-1").second, NotFound);
    EXPECT_EQ(doc_->Serialize(), before) << text;
    // Compares the bytes, since a reload through OnDisk gives an empty list for a missing section
    // and for an empty one alike.
    EXPECT_EQ(ReadFile(path_), text);
  }
}

TEST_F(FileManagerTest, AddReplacesInPlaceOrAppends) {
  // ABC-1 is the first entry and must still be the first afterwards; the lists from OnDisk are
  // compared with their order.
  EXPECT_EQ(tickets_->Add({"ABC-1", "Fix logout"}),
            std::make_pair(Ticket{"ABC-1", "Fix logout"}, base::Error()));
  EXPECT_EQ(OnDisk(), (Entries{{"ABC-1", "Fix logout"}, {"ABC-12", "Write docs"}, {"ops", "Fix"}}));
  ASSERT_FALSE(tickets_->Add({"abc-1", "lower case is another key"}).second);
  EXPECT_EQ(OnDisk(), (Entries{{"ABC-1", "Fix logout"},
                               {"ABC-12", "Write docs"},
                               {"ops", "Fix"},
                               {"abc-1", "lower case is another key"}}));
  EXPECT_EQ(OnDisk("settings"), (Entries{{"tickets", "file"}}));
}

TEST_F(FileManagerTest, AddCreatesTheSectionAtTheEnd) {
  Open("[settings]\ntickets = file\n");
  ASSERT_FALSE(tickets_->Add({"ABC-1", "first"}).second);
  // The exact text also fixes the blank line in front of the new section and the single blanks
  // around "=".
  EXPECT_EQ(ReadFile(path_), "[settings]\ntickets = file\n\n[tickets]\nABC-1 = first\n");
}

// Whatever is added, the file stays readable at the next start and keeps
// every other entry; what the format cannot keep is refused and not written.
TEST_F(FileManagerTest, EntriesTheFormatCannotKeep) {
  // The table does not say which entries are refused. It demands that either outcome be complete:
  // an error with nothing changed, or success with the exact key and title back after a reload.
  const Ticket cases[] = {
      {"", "empty key"},           {"   ", "blank key"},
      {"[x]", "section-like key"}, {"#x", "comment-like key"},
      {";x", "comment-like key"},  {"K-1", "ends in a backslash\\"},
      {"K-2", "line\nbreak"},      {"a = b", "separator in the key"},
      {"K-3", " padded "},         {"K-4", "a # b"},
  };
  for (const Ticket& t : cases) {
    SCOPED_TRACE("key \"" + t.Key + "\" title \"" + t.Title + "\"");
    // Starts afresh for each case, or an accepted entry would still be there in the next one.
    Open(kSettings);
    const std::string before = ReadFile(path_);
    auto [added, err] = tickets_->Add(t);
    Entries want = {{"ABC-1", "Fix login"}, {"ABC-12", "Write docs"}, {"ops", "Fix"}};
    if (err) {
      EXPECT_EQ(added, Ticket{});
      EXPECT_EQ(ReadFile(path_), before);
      EXPECT_EQ(tickets_->Search("").first.size(), 3u);
    } else {
      EXPECT_EQ(added, t);
      want.emplace_back(t.Key, t.Title);
    }
    EXPECT_EQ(OnDisk(), want);
    EXPECT_EQ(OnDisk("settings"), (Entries{{"tickets", "file"}}));
  }
}

// A failed write is reported; the ticket stays in the open document and
// reaches the file with the next save that succeeds.
TEST_F(FileManagerTest, FailedWriteIsReported) {
  // Shares doc_ but saves into a directory that does not exist, so setting the entry works and
  // only the write fails.
  auto unwritable = NewFileManager(doc_, dir_.Sub("missing/zorvo.cfg"));
  auto [added, err] = unwritable->Add({"ABC-7", "kept"});
  EXPECT_TRUE(err);
  EXPECT_EQ(added, (Ticket{"ABC-7", "kept"}));
  EXPECT_EQ(tickets_->Get("ABC-7").first, (Ticket{"ABC-7", "kept"}));
  EXPECT_THAT(ReadFile(path_), Not(HasSubstr("ABC-7")));
  // ABC-7 was never given to this source, but its save writes the whole shared document.
  ASSERT_FALSE(tickets_->Add({"ABC-8", "next"}).second);
  EXPECT_THAT(OnDisk(), ::testing::IsSupersetOf(Entries{{"ABC-7", "kept"}, {"ABC-8", "next"}}));
}

TEST_F(FileManagerTest, WithSectionKeepsTheListElsewhere) {
  auto other = NewFileManager(doc_, path_, {WithSection("work")});
  EXPECT_EQ(other->section(), "work");
  ASSERT_FALSE(other->Add({"W-1", "elsewhere"}).second);
  EXPECT_EQ(OnDisk("work"), (Entries{{"W-1", "elsewhere"}}));
  EXPECT_EQ(OnDisk("tickets").size(), 3u);
  EXPECT_EQ(other->Search("").first, (std::vector<Ticket>{{"W-1", "elsewhere"}}));
}

// The ticket file and the settings share one document: whichever saves
// last writes both.
TEST_F(FileManagerTest, TicketsAndSettingsSurviveEachOthersSaves) {
  auto secrets = std::make_shared<config::ini::Document>();
  // Built over the same doc_ and path_ as tickets_. With a document of its own, it would not see
  // changes the other side has not saved yet.
  config::Config cfg(doc_, path_, secrets, dir_.Sub("auth.cfg"));
  ASSERT_FALSE(tickets_->Add({"ABC-2", "added first"}).second);
  ASSERT_FALSE(cfg.SetTicketManagerValue("jira"));
  EXPECT_EQ(OnDisk("settings"), (Entries{{"tickets", "jira"}}));
  EXPECT_THAT(OnDisk(), ::testing::Contains(
                            std::make_pair(std::string("ABC-2"), std::string("added first"))));

  doc_->Set("settings", "tickets", "file");  // changed, not yet saved
  // Only a ticket is added, yet this save must also carry the setting changed in memory just
  // before.
  ASSERT_FALSE(tickets_->Add({"ABC-3", "added last"}).second);
  EXPECT_EQ(OnDisk("settings"), (Entries{{"tickets", "file"}}));
  EXPECT_THAT(OnDisk(),
              ::testing::Contains(std::make_pair(std::string("ABC-3"), std::string("added last"))));
}

// Searches from the assignment screen and additions from the creation job
// run on their own threads over the one document.
TEST_F(FileManagerTest, ConcurrentSearchAndAddLoseNothing) {
  constexpr int kAdders = 4;
  constexpr int kPerAdder = 25;
  std::atomic<int> adders_left{kAdders};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int a = 0; a < kAdders; ++a) {
    // `a` is copied because the loop goes on changing it. The locals captured by reference outlive
    // the threads, which are joined below.
    threads.emplace_back([&, a] {
      for (int i = 0; i < kPerAdder; ++i) {
        const std::string key = "T" + std::to_string(a) + "-" + std::to_string(i);
        auto [added, err] = tickets_->Add({key, "title of " + key});
        // EXPECT, not ASSERT: an early return from the lambda would skip the countdown of
        // `adders_left`, and the searching threads would never stop.
        EXPECT_FALSE(err) << err.Text();
      }
      --adders_left;
    });
  }
  for (int s = 0; s < 3; ++s) {
    threads.emplace_back([&] {
      while (adders_left > 0) {
        // Binding to `.first` keeps the whole returned pair alive for the loop. No entry of
        // kSettings holds a capital T, so only added tickets come back.
        for (const Ticket& t : tickets_->Search("T").first) {
          if (t.Title != "title of " + t.Key) ++torn;
        }
        tickets_->Get("T0-0");
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn, 0);

  std::set<std::string> want;
  for (int a = 0; a < kAdders; ++a) {
    for (int i = 0; i < kPerAdder; ++i)
      want.insert("T" + std::to_string(a) + "-" + std::to_string(i));
  }
  std::set<std::string> in_memory, on_disk;
  for (const Ticket& t : tickets_->Search("T").first) in_memory.insert(t.Key);
  for (const auto& [key, title] : OnDisk()) {
    // rfind limited to position 0 tests for a prefix, which drops the three entries of kSettings.
    if (key.rfind("T", 0) == 0) on_disk.insert(key);
  }
  EXPECT_EQ(in_memory, want);
  EXPECT_EQ(on_disk, want);
}

// The configuration chooses the source by the exact value "jira".
TEST(NewTicketManagerTest, ChoosesByTheTicketsSetting) {
  // Plain `testing` means zorvo::testing here, which is why GoogleTest's names above are written
  // with a leading `::`.
  testing::FakeJira site;
  site.Reply([] {
    testing::FakeReply r;
    r.body = R"({"sections":[{"issues":[{"key":"J-1","summaryText":"from Jira"}]}]})";
    return r;
  }());
  // Another case, a quoted value that keeps its leading blank and a missing setting must all
  // select the file. Only the first row reaches the site, so one prepared reply is enough.
  const struct {
    std::string settings;
    bool jira;
  } cases[] = {
      {"[settings]\ntickets = jira\n", true},
      {"[settings]\ntickets = Jira\n", false},
      {"[settings]\ntickets = \" jira\"\n", false},
      {"[settings]\ntickets = file\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    TempDir dir;
    // Both sources have a ticket to offer, F-1 in the file and J-1 on the site, so the one found
    // tells which was chosen.
    WriteFile(dir.Sub("zorvo.cfg"), c.settings + "[tickets]\nF-1 = from the file\n");
    WriteFile(dir.Sub("auth.cfg"),
              "[jira]\nuser = me@example.com\ntoken = t0ken\ndomain = " + site.Host() + "\n");
    auto [settings, err1] = config::ini::Document::Load(dir.Sub("zorvo.cfg"));
    auto [secrets, err2] = config::ini::Document::Load(dir.Sub("auth.cfg"));
    ASSERT_FALSE(err1 || err2);
    std::shared_ptr<config::ini::Document> settings_doc = std::move(settings);
    config::Config cfg(settings_doc, dir.Sub("zorvo.cfg"), std::move(secrets), dir.Sub("auth.cfg"));

    std::shared_ptr<Manager> m = NewTicketManager(cfg);
    ASSERT_NE(m, nullptr);
    auto [found, err] = m->Search("");
    ASSERT_FALSE(err) << err.Text();
    if (c.jira) {
      EXPECT_EQ(m->AsCreate(), nullptr);
      EXPECT_THAT(found, ElementsAre(Ticket{"J-1", "from Jira"}));
      EXPECT_EQ(site.Requests().back().Header("Authorization"),
                "Basic bWVAZXhhbXBsZS5jb206dDBrZW4=");
    } else {
      ASSERT_NE(m->AsCreate(), nullptr);
      EXPECT_THAT(found, ElementsAre(Ticket{"F-1", "from the file"}));
      // The very document the configuration holds, not a second copy.
      ASSERT_FALSE(m->AsCreate()->Add({"F-2", "shared"}).second);
      EXPECT_EQ(settings_doc->Find("tickets", "F-2"), "shared");
    }
  }
}

}  // namespace
}  // namespace zorvo::ticket
