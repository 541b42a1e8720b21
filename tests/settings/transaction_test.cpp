// The transaction's decisions over a store held in memory: what is kept, what is refused, and
// that no version is written over unkept, whichever step fails or finds the file changed.
#include "settings/transaction.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/failure_words.hpp"
#include "settings/settings_store.hpp"

namespace telk {
namespace {

const std::string good = "\"JOHN\",\"THE BOARD\",0,7,1\r\n";
const std::string other = "\"JOHN\",\"BOARD 2\",0,7,1\r\n";
// Four fields where the two lines above have five, so the tests that open it expect a damaged
// file.
const std::string broken = "\"JOHN\",\"THE BOARD\",0,7\r\n";

// One file and its backups in memory; each step can be made to fail or to meet a writer.
class memory_store final : public settings_store {
 public:
  std::optional<std::string> file;  // nothing: missing
  std::vector<std::string> backups;
  // Handed out by hold() as it stands; while it is empty, no one else has the file.
  std::optional<settings_holder> holder;
  // Counted instead of slept, so a test can check how often the transaction waited without taking
  // that time.
  int pauses = 0;
  // Runs before each read: another program writing the file.
  std::function<void(int read_number)> writer;
  // What the next replaces meet at the last moment: a failure, or another writer.
  std::deque<std::function<std::optional<file_failure>(memory_store&)>> at_replace;
  // Stays in force until a test resets it, unlike the steps in at_replace, which are used up one
  // per replace.
  std::optional<file_failure> keep_fails;
  // One entry per replace, noted before anything can fail, so refused attempts show up too.
  std::vector<bool> keeps_asked;

  std::optional<settings_holder> hold() override { return holder; }
  void tidy() override {}
  void pause() override { ++pauses; }
  store_read read() override {
    // The writer runs before the snapshot is taken, so this read already sees what it wrote; its
    // numbers start at 0.
    if (writer) writer(reads_++);
    return now();
  }
  // Works in a fixed order: the queued step, the version check, the backup, then the write. Each
  // early return comes before the write, so a replace that fails or finds a change puts none of
  // its own bytes in the file.
  store_replaced replace(std::string_view bytes, const store_read& expected, bool keep) override {
    keeps_asked.push_back(keep);
    store_replaced done;
    if (!at_replace.empty()) {
      auto step = at_replace.front();
      at_replace.pop_front();
      // A step that returns nothing falls through to the version check, where any change it made
      // to the file is reported as changed.
      if (auto failed = step(*this)) {
        done.failed = failed;
        return done;
      }
    }
    // Looks through now() rather than read(), so the check neither runs the writer nor advances
    // the read number.
    if (!same_version(now(), expected)) {
      done.changed = true;
      return done;
    }
    // With no file there is nothing to keep, and the write goes ahead even when keeping was asked
    // for.
    if (keep && file) {
      if (keep_fails) {
        done.failed = keep_fails;
        done.not_kept = true;
        return done;
      }
      backups.push_back(*file);
      // Numbered by the count after the push, so the first backup is B1.
      done.kept_as = "TELK_12.B" + std::to_string(backups.size());
    }
    file = std::string(bytes);
    return done;
  }

 private:
  store_read now() const {
    store_read r;
    // Existence is recorded apart from the bytes, so that an empty file and a missing one stay
    // distinct versions.
    r.snapshot.exists = file.has_value();
    if (file) r.snapshot.bytes = *file;
    return r;
  }
  int reads_ = 0;
};

file_failure fails_with(int error) {
  return {words_for(error, file_step::write), error};
}

TEST(Transaction, AVersionWrittenMeanwhileIsKeptBeforeTheSave) {
  memory_store store;
  store.file = good;
  settings_transaction file(store);
  const settings_opened opened = file.open(open_purpose::update);
  ASSERT_EQ(opened.state, open_state::loaded);
  EXPECT_EQ(file.snapshot().bytes, good);
  store.file = other;  // the board, while the editor was open
  CONFIG_RECORD record = opened.record;
  record.SOUNDS = 0;
  const settings_saved saved = file.save(record);
  ASSERT_FALSE(saved.failed);
  EXPECT_TRUE(saved.changed_meanwhile);
  EXPECT_EQ(store.backups, std::vector<std::string>{other});
  EXPECT_EQ(saved_notice(saved),
            "telk-cfg: TELK_12.CFG changed while open; that version is kept as TELK_12.B1");
  // The notice above takes 76 characters, so a backup number of up to five digits would still fit.
  EXPECT_LE(saved_notice(saved).size(), 80u);
}

// A file that came while none was there is another version, even an empty one.
TEST(Transaction, AFileMadeMeanwhileIsKept) {
  memory_store store;
  settings_transaction file(store);
  ASSERT_EQ(file.open(open_purpose::update).state, open_state::missing);
  store.file = "";
  const settings_saved saved = file.save(CONFIG_RECORD{});
  ASSERT_FALSE(saved.failed);
  EXPECT_TRUE(saved.changed_meanwhile);
  // A file was there by the time of the save, so this does not count as creating one.
  EXPECT_FALSE(saved.created);
  EXPECT_EQ(store.backups, std::vector<std::string>{""});
}

TEST(Transaction, AWriterMetAtTheLastMomentIsKeptAndTheSaveMadeAgain) {
  memory_store store;
  store.file = good;
  settings_transaction file(store);
  ASSERT_EQ(file.open(open_purpose::update).state, open_state::loaded);
  // Changes the file inside replace itself, after the save has chosen not to keep anything. That
  // first attempt comes back as changed, and the second asks for a backup of the new version
  // before writing.
  store.at_replace.push_back([](memory_store& s) {
    s.file = other;
    return std::nullopt;
  });
  const settings_saved saved = file.save(CONFIG_RECORD{});
  ASSERT_FALSE(saved.failed);
  EXPECT_EQ(store.keeps_asked, (std::vector<bool>{false, true}));
  EXPECT_EQ(store.backups, std::vector<std::string>{other});
  EXPECT_EQ(store.file, format_config(CONFIG_RECORD{}));
}

TEST(Transaction, AVersionThatCannotBeKeptIsNotWrittenOver) {
  memory_store store;
  store.file = good;
  settings_transaction file(store);
  ASSERT_EQ(file.open(open_purpose::update).state, open_state::loaded);
  store.file = other;
  store.keep_fails = fails_with(EROFS);
  const settings_saved saved = file.save(CONFIG_RECORD{});
  ASSERT_TRUE(saved.failed);
  EXPECT_TRUE(saved.changed_meanwhile);
  EXPECT_EQ(store.file, other);
  EXPECT_TRUE(store.backups.empty());
  // A failed save has no notice, even though changed_meanwhile is set.
  EXPECT_EQ(saved_notice(saved), "");
}

TEST(Transaction, AFileThatNeverStopsChangingIsNotWrittenOver) {
  memory_store store;
  store.file = good;
  settings_transaction file(store);
  ASSERT_EQ(file.open(open_purpose::update).state, open_state::loaded);
  // Each step leaves different bytes, so every attempt that meets one finds a version it did not
  // expect. The save has to give up within ten attempts: with the queue empty, the next one would
  // match and succeed.
  for (int i = 0; i < 10; ++i)
    store.at_replace.push_back([i](memory_store& s) {
      s.file = other + std::to_string(i);
      return std::nullopt;
    });
  const settings_saved saved = file.save(CONFIG_RECORD{});
  ASSERT_TRUE(saved.failed);
  EXPECT_EQ(saved.failed->words, "Permission denied");
  EXPECT_NE(store.file, format_config(CONFIG_RECORD{}));
}

// What --set meets: a file that does not load or does not settle is refused, never saved.
TEST(Transaction, UpdateRefusesFilesThatDoNotLoad) {
  struct state_case {
    std::string name;
    std::function<void(memory_store&)> prepare;
    open_state state;
    int pauses;
  };
  // The pauses tell the cases apart: damaged bytes that stay the same cost one, bytes that differ
  // at each read cost three, and a missing file costs none.
  const state_case cases[] = {
      {"damaged", [](memory_store& s) { s.file = broken; }, open_state::damaged, 1},
      {"still written",
       [](memory_store& s) {
         // Read 0 sees 10 bytes, read 1 sees 11, and so on, so successive reads differ until all
         // 24 bytes are there at read 14.
         s.writer = [&s](int n) { s.file = broken.substr(0, 10 + static_cast<std::size_t>(n)); };
       },
       open_state::unsettled, 3},
      {"missing", [](memory_store& s) { s.file.reset(); }, open_state::missing, 0},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_store store;
    c.prepare(store);
    settings_transaction file(store);
    const settings_opened opened = file.open(open_purpose::update);
    EXPECT_EQ(opened.state, c.state);
    EXPECT_EQ(store.pauses, c.pauses);
    EXPECT_EQ(opened.record, CONFIG_RECORD{});
    // Taken after the open, because the writer has altered the file during it.
    const auto before = store.file;
    // The file now rests, so a refusal below must come from what the open found and not from a
    // change during the save.
    store.writer = nullptr;
    const settings_saved saved = file.save(CONFIG_RECORD{});
    if (c.state == open_state::missing) {
      EXPECT_FALSE(saved.failed);
      EXPECT_TRUE(saved.created);
    } else {
      EXPECT_TRUE(saved.failed);
      EXPECT_EQ(store.file, before);
    }
  }
}

TEST(Transaction, AHolderElsewhereStopsEverythingButALook) {
  memory_store store;
  store.file = good;
  store.holder = settings_holder{42, false, 1000};
  settings_transaction editing(store);
  const settings_opened opened = editing.open(open_purpose::edit);
  EXPECT_EQ(opened.state, open_state::held);
  EXPECT_EQ(opened.holder->pid, 42);
  // The refusal at open carries over to the save, which must leave the file alone.
  EXPECT_TRUE(editing.save(CONFIG_RECORD{}).failed);
  EXPECT_EQ(store.file, good);
  // The holder is still set in the same store; only the purpose differs.
  settings_transaction looking(store);
  EXPECT_EQ(looking.open(open_purpose::look).state, open_state::loaded);
}

// The editor's start sets a damaged file aside; where it cannot, the file stays, and the save
// must keep it before writing over it.
TEST(Transaction, TheEditorsStartSetsADamagedFileAsideOrTheSaveKeepsIt) {
  memory_store store;
  store.file = broken;
  settings_transaction set_aside(store);
  // Opening for edit already writes here: the broken bytes go to a backup and the defaults take
  // their place, before any save.
  const settings_opened opened = set_aside.open(open_purpose::edit);
  EXPECT_EQ(opened.state, open_state::damaged);
  EXPECT_TRUE(opened.wrote.defaults);
  EXPECT_EQ(store.backups, std::vector<std::string>{broken});
  EXPECT_EQ(store.file, format_config(CONFIG_RECORD{}));

  memory_store closed;
  closed.file = broken;
  closed.keep_fails = fails_with(EACCES);
  settings_transaction kept_later(closed);
  const settings_opened start = kept_later.open(open_purpose::edit);
  // Being unable to set the file aside is not a failure of the open; that wrote.defaults is false
  // shows the damaged file is still in place.
  EXPECT_FALSE(start.failure);
  EXPECT_FALSE(start.wrote.defaults);
  EXPECT_EQ(closed.file, broken);
  const settings_saved saved = kept_later.save(CONFIG_RECORD{});
  EXPECT_TRUE(saved.failed);
  EXPECT_EQ(closed.file, broken);
  closed.keep_fails.reset();
  // Same transaction after a failed save: it must still know that the broken version is unkept,
  // and back it up now that it can.
  const settings_saved again = kept_later.save(CONFIG_RECORD{});
  ASSERT_FALSE(again.failed);
  EXPECT_EQ(closed.backups, std::vector<std::string>{broken});
  // Worded differently from a change while open, since the kept bytes are those the open found.
  EXPECT_EQ(saved_notice(again), "telk-cfg: TELK_12.CFG as it was is kept as TELK_12.B1");
}

}  // namespace
}  // namespace telk
