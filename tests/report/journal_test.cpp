/*
 * Checks how an event becomes a line of the journal file, how the file is kept under its size cap,
 * and which lines come back as events. The pure function append_capped is tested on short strings
 * with a cap of 20, then the same rules are tested through a Journal on real files close to
 * kJournalCap. Tests that need a special starting state write the file directly and let append or
 * read meet it. The last test covers the free functions, which work on a journal shared by the
 * process instead of the fixture's own.
 */
#include "report/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "report/event_json.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::report {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

std::string line_of(const Event& event) { return write_journal_event(event) + "\n"; }

// Journal text of exactly `size` bytes: filler lines (not records) and one
// record line at the end.
std::string text_of_size(std::size_t size, const std::string& last_line) {
  // The 'g' line takes up whatever is left after the 100-byte fillers. For size 250 and a 40-byte
  // last line, two fillers give 200, then 250 - 200 - 40 - 1 = 9 'g' and a line feed, then the
  // last line. The size must be at least last_line.size() + 1, because the subtraction is
  // unsigned.
  std::string text;
  const std::string filler = std::string(99, 'f') + "\n";
  while (text.size() + filler.size() + last_line.size() + 1 <= size) text += filler;
  text += std::string(size - text.size() - last_line.size() - 1, 'g') + "\n";
  text += last_line;
  return text;
}

// The line feed goes between old text and new line only where the old text is not empty and does
// not already end in one, so no blank line arises.
TEST(AppendCapped, AddsAMissingLineFeed) {
  EXPECT_EQ(append_capped("", "b", 100), "b\n");
  EXPECT_EQ(append_capped("a", "b", 100), "a\nb\n");
  EXPECT_EQ(append_capped("a\n", "b", 100), "a\nb\n");
}

// A result over the cap is cut to at most half of it, which leaves room for many appends before
// the next cut. In the last case 5 + 26 = 31 bytes give start 21, inside the 'z' line; the next
// line feed is the final byte, nothing follows it, and the result is nullopt.
TEST(AppendCapped, CutsToWholeLinesOfTheNewestHalf) {
  // cap 20, half 10: "aaaa\nbbbb\ncccc\n" + "dd\n" = 18 bytes, stays whole.
  EXPECT_EQ(append_capped("aaaa\nbbbb\ncccc\n", "dd", 20), "aaaa\nbbbb\ncccc\ndd\n");
  // 21 bytes: start = 11 (inside "cccc"), cut after the line feed at 14.
  EXPECT_EQ(append_capped("aaaa\nbbbb\ncccc\n", "ddddd", 20), "ddddd\n");
  // 22 bytes: start = 12, same line feed.
  EXPECT_EQ(append_capped("aaaa\nbbbb\ncccc\n", "dddddd", 20), "dddddd\n");
  // A start inside a two-byte character moves to the next boundary.
  EXPECT_EQ(append_capped("aaaa\nbbbb\n\xc3\xa9" "cc\n", "ddddd", 20), "ddddd\n");
  // The new line alone is longer than what a cut keeps: dropped, not the history.
  EXPECT_EQ(append_capped("aaaa\n", std::string(25, 'z'), 20), std::nullopt);
}

// Members are built in declaration order, so folder must stay above journal, whose initializer
// uses its path.
class JournalFile : public ::testing::Test {
 protected:
  ScratchDir folder;
  Journal journal{folder.path(), true};
  fs::path file() const { return journal.file(); }
};

TEST_F(JournalFile, AppendsLinesAndReadsThemBack) {
  EXPECT_TRUE(journal.read().empty());
  journal.append(StartEvent{1, "1.0.0", false}, true);
  journal.append(PreviewEvent{2, 1.5, true}, true);
  EXPECT_EQ(read_file(file()), line_of(StartEvent{1, "1.0.0", false}) + line_of(PreviewEvent{2, 1.5, true}));
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}, PreviewEvent{2, 1.5, true}}));
  // No temporary file may stay beside the journal once an append is done.
  EXPECT_FALSE(fs::exists(folder.path() / "uso.jsonl.tmp"));
}

TEST_F(JournalFile, ExistingTextWithoutFinalLineFeedGetsOne) {
  // The record is written without its line feed. Were the next one joined straight to it, both
  // would share a line and neither could be read.
  write_file(file(), write_journal_event(StartEvent{1, "1.0.0", false}));
  journal.append(StartEvent{2, "1.0.0", true}, true);
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}, StartEvent{2, "1.0.0", true}}));
}

TEST_F(JournalFile, CapKeepsTheWholeFileUpToTheLimit) {
  const std::string last = line_of(PreviewEvent{1, 0.5, true});
  const std::string appended = line_of(PreviewEvent{2, 0.5, true});
  // After the append exactly 1,048,576 bytes: nothing is cut.
  write_file(file(), text_of_size(kJournalCap - appended.size(), last));
  journal.append(PreviewEvent{2, 0.5, true}, true);
  EXPECT_EQ(fs::file_size(file()), kJournalCap);

  // One byte more: only the lines after the first line feed at or after
  // length - 524,288 stay.
  const std::string before = text_of_size(kJournalCap - appended.size() + 1, last);
  write_file(file(), before);
  journal.append(PreviewEvent{2, 0.5, true}, true);
  const std::string whole = before + appended;
  // The text has 1,048,577 bytes, so the search starts at 524,289. Filler lines end at offsets 99,
  // 199 and so on, so it finds 524,299 and the cut is at 524,300, which leaves 524,277 bytes.
  const std::size_t cut = whole.find('\n', whole.size() - kJournalCap / 2) + 1;
  EXPECT_EQ(read_file(file()), whole.substr(cut));
  EXPECT_LE(fs::file_size(file()), kJournalCap / 2);
  EXPECT_EQ(journal.read(), (std::vector<Event>{PreviewEvent{1, 0.5, true}, PreviewEvent{2, 0.5, true}}));
}

TEST_F(JournalFile, AnOverlongEventIsDroppedAndTheHistoryKept) {
  // Leaves 1000 bytes of room, so the ordinary event further down fits without a cut and the old
  // record is still there to be counted.
  const std::string history = text_of_size(kJournalCap - 1000, line_of(StartEvent{1, "1.0.0", false}));
  write_file(file(), history);
  // The message alone is as long as the half a cut keeps. With its JSON around it the line is
  // longer still, so a cut would begin inside it and leave no whole line.
  journal.append(PanicEvent{2, std::string(kJournalCap / 2, 'm'), "x:1"}, true);
  EXPECT_EQ(read_file(file()), history);
  // The next ordinary event is appended as usual.
  journal.append(StartEvent{3, "1.0.0", false}, true);
  EXPECT_EQ(journal.read().size(), 2u);
}

TEST_F(JournalFile, AnInvalidByteCostsOnlyItsLine) {
  write_file(file(), line_of(StartEvent{1, "1.0.0", false}) + "{\"e\":\"\xff\"}\n" + line_of(StartEvent{2, "1.0.0", false}));
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}, StartEvent{2, "1.0.0", false}}));
  journal.append(StartEvent{3, "1.0.0", false}, true);
  // The append also removes the unreadable line from the file, while the records on both sides of
  // it stay byte for byte.
  EXPECT_EQ(read_file(file()), line_of(StartEvent{1, "1.0.0", false}) + line_of(StartEvent{2, "1.0.0", false}) +
                                   line_of(StartEvent{3, "1.0.0", false}));
}

// A failed read is not the same as a missing file: a missing journal is created by the append,
// this one stays what it was.
TEST_F(JournalFile, AJournalThatCannotBeReadIsLeftAlone) {
  fs::create_directory(file());  // exists, but reading it fails
  journal.append(StartEvent{1, "1.0.0", false}, true);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(journal.read().empty());
}

TEST_F(JournalFile, SwitchedOffAppendsNothing) {
  journal.set_enabled(false);
  journal.append(StartEvent{1, "1.0.0", false}, true);
  EXPECT_FALSE(fs::exists(file()));
  journal.set_enabled(true);
  journal.append(StartEvent{2, "1.0.0", false}, true);
  // The event appended while switched off is lost, not held back for later, so the count is 1.
  EXPECT_EQ(journal.read().size(), 1u);
}

TEST_F(JournalFile, UnreadableLinesAreSkipped) {
  // A carriage return before the line feed is tolerated, and the last record counts without a line
  // feed. Skipped are the blank lines, the unknown kind, the start record that lacks "unclean" and
  // the record broken off in the middle.
  write_file(file(), "\n" + write_journal_event(StartEvent{1, "1.0.0", false}) + "\r\n" + "   \n" +
                         R"({"e":"nada","at":1})" + "\n" + R"({"e":"start","at":2,"version":"1.0.0"})" + "\n" +
                         R"({"e":"start","at":3,"vers)" + "\n" + write_journal_event(StartEvent{4, "1.0.0", true}));
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}, StartEvent{4, "1.0.0", true}}));
}

TEST_F(JournalFile, ClearDeletesTheFile) {
  EXPECT_TRUE(journal.clear());  // nothing there
  journal.append(StartEvent{1, "1.0.0", false}, true);
  EXPECT_TRUE(journal.clear());
  EXPECT_FALSE(fs::exists(file()));
  journal.append(StartEvent{2, "1.0.0", false}, true);
  EXPECT_EQ(journal.read().size(), 1u);

  fs::remove(file());
  // The child matters: an empty directory could still be removed by an ordinary remove call, a
  // filled one cannot.
  fs::create_directories(file() / "inside");  // cannot be deleted as a file
  EXPECT_FALSE(journal.clear());
}

TEST_F(JournalFile, ConcurrentAppendsKeepEveryLine) {
  constexpr int kThreads = 4, kEach = 25;
  {
    // The inner block ends the life of the jthreads, whose destructors join, so all 4 * 25 = 100
    // appends are finished before the journal is read.
    std::vector<std::jthread> threads;
    // The thread number is captured by value, since the loop changes t while earlier threads are
    // still running.
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          journal.append(TrashEvent{static_cast<std::uint64_t>(t), static_cast<std::uint32_t>(i), 0, {}}, true);
      });
  }
  EXPECT_EQ(journal.read().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(JournalFile, ClipErrorTextsAreRedactedButKeysKept) {
  journal.append(ClipEvent{1, 2.5, "libx264", false, false, "clips.error.folder"}, true);
  // The mark also covers ": sin espacio", because a path may contain spaces and so does not end at
  // one.
  journal.append(ClipEvent{2, 2.5, "libx264", false, false, "ffmpeg: /home/ana/Vídeos/clip.mp4: sin espacio"}, true);
  const auto events = journal.read();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ClipEvent>(events[0]).error, "clips.error.folder");
  EXPECT_EQ(std::get<ClipEvent>(events[1]).error, "ffmpeg: <ruta>");
}

TEST_F(JournalFile, CrashMarkerRemoval) {
  write_file(journal.crash_marker(), "");
  journal.remove_crash_marker();
  EXPECT_FALSE(fs::exists(journal.crash_marker()));
  journal.remove_crash_marker();  // already gone: no failure
}

// Only the newest bytes the cap keeps are ever read: a huge journal neither
// exhausts memory nor slows the start, and its newest records stay.
TEST_F(JournalFile, AHugeJournalIsReadFromItsEnd) {
  {
    std::ofstream out(file(), std::ios::binary);
    // A valid record at the very start. It must be missing from the result, which shows that the
    // front of the file was not read.
    out << "{\"e\":\"start\",\"at\":0,\"version\":\"0\",\"unclean\":false}\n";
  }
  // The ull suffix is needed: 3 << 30 does not fit in a 32-bit int. The added range reads as zero
  // bytes.
  fs::resize_file(file(), 3ull << 30);  // sparse: no disk used
  {
    std::ofstream out(file(), std::ios::binary | std::ios::app);
    // The leading line feed closes the long run of zero bytes, so the record gets a line of its
    // own.
    out << "\n" << line_of(StartEvent{1, "1.0.0", false});
  }
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}}));
  journal.append(StartEvent{2, "1.0.0", false}, true);
  EXPECT_LE(fs::file_size(file()), kJournalCap);
  EXPECT_EQ(journal.read(), (std::vector<Event>{StartEvent{1, "1.0.0", false}, StartEvent{2, "1.0.0", false}}));
}

// Anything but a regular file at the journal's path is unreadable and left
// alone; a FIFO there must not block.
TEST_F(JournalFile, AFifoOrALinkAtThePathIsLeftAlone) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  journal.append(StartEvent{1, "1.0.0", false}, true);
  EXPECT_TRUE(journal.read().empty());
  EXPECT_TRUE(fs::is_fifo(file()));
  fs::remove(file());

  write_file(folder.path() / "elsewhere", line_of(StartEvent{1, "1.0.0", false}));
  fs::create_symlink(folder.path() / "elsewhere", file());
  journal.append(StartEvent{2, "1.0.0", false}, true);
  // The target holds a valid record, so an empty result shows that the link was not followed.
  EXPECT_TRUE(journal.read().empty());
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(read_file(folder.path() / "elsewhere"), line_of(StartEvent{1, "1.0.0", false}));
}

TEST(ProcessJournal, BeforeStartEverythingIsANoOp) {
  // The rest holds only while no other test in this program has started the process journal, hence
  // the ASSERT that stops here.
  ASSERT_EQ(process_journal(), nullptr);
  journal_append(StartEvent{1, "1.0.0", false});
  EXPECT_TRUE(read_journal().empty());
  // Reports failure, unlike Journal::clear, which returns true when there is no file to delete.
  EXPECT_FALSE(report_clear());
  remove_crash_marker();
  set_journal_enabled(false);
}

}  // namespace
}  // namespace brova::report
