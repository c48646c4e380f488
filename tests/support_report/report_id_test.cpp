/*
 * Checks the report id first as plain text made from a number, then as a value kept in a settings
 * store. The store tests compare what the call returns with the store's snapshot, and load the
 * folder again to see that the id reached the disk. The last one makes saving impossible and
 * expects the new id to hold in memory all the same.
 */
#include "support_report/report_id.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace brova::support_report {
namespace {

TEST(ReportId, EightLowerHexDigitsWithLeadingZeros) {
  EXPECT_EQ(report_id_text(0), "00000000");
  // The number has eleven hex digits, and its last eight, the low 32 bits, make the text.
  EXPECT_EQ(report_id_text(0xabcdef12345ULL), "def12345");
  EXPECT_EQ(report_id_text(0xffffffff0000000fULL), "0000000f");
  std::set<std::string> made;
  for (int i = 0; i < 50; ++i) {
    const std::string id = make_report_id();  // all within the same second, as a rule
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    made.insert(id);
  }
  EXPECT_GE(made.size(), 49u);  // each under its own key; a chance 32-bit equality is all that may repeat
}

TEST(ReportId, EnsureKeepsTheStoredOneAndNewReplacesIt) {
  testing::ScratchDir dir;
  auto store = SettingsStore::load(dir.path());
  const std::string first = ensure_report_id(*store);
  EXPECT_EQ(store->settings_snapshot().report.id, first);
  EXPECT_NE(testing::read_file(dir / "settings.json").find("\"id\": \"" + first + "\""), std::string::npos);
  // A second call must find the stored id; making another would give the user a different one each
  // time.
  EXPECT_EQ(ensure_report_id(*store), first);

  const auto renewed = report_new_id(*store);
  EXPECT_NE(renewed, first);
  EXPECT_EQ(store->settings_snapshot().report.id, renewed);
  EXPECT_EQ(ensure_report_id(*SettingsStore::load(dir.path())), renewed);  // it lasts in the file
}

TEST(ReportId, NewIdThatCannotBeWrittenIsStillTheCurrentOne) {
  testing::ScratchDir dir;
  testing::write_file(dir / "file", "x");
  // A regular file stands where the parent folder would be, which stops root too, as taking away
  // write permission would not.
  auto store = SettingsStore::load(dir / "file" / "brova");  // no folder can be made there
  ::testing::internal::CaptureStderr();
  const auto renewed = report_new_id(*store);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(renewed.size(), 8u);
  EXPECT_EQ(store->settings_snapshot().report.id, renewed);
  EXPECT_NE(log.find("[brova] no se pudo guardar el nuevo identificador del informe"), std::string::npos) << log;
}

}  // namespace
}  // namespace brova::support_report
