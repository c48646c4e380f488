/*
 * Pins the fixed list of command names with their modes, and the table that binds handlers to
 * those names. A handler is added by name only; its mode comes from the list, and a name outside
 * the list cannot be added. Lookups match the exact name and see only what was registered.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace brova::commands {
namespace {

TEST(CommandSpecs, FiftyFourNamesTwentySixOfThemSynchronous) {
  // The set drops duplicates, so 54 counts distinct names. Adding or removing a command means
  // changing the totals below.
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& spec : command_specs()) {
    names.insert(spec.name);
    if (spec.mode == Mode::sync) ++sync;
    EXPECT_GE(spec.name.size(), 7u) << spec.name;
    EXPECT_LE(spec.name.size(), 18u) << spec.name;
  }
  EXPECT_EQ(names.size(), 54u);
  EXPECT_EQ(sync, 26);
}

TEST(CommandSpecs, ModesOfSomeCommands) {
  EXPECT_EQ(command_mode("ui_scale"), Mode::sync);
  EXPECT_EQ(command_mode("task_cancel"), Mode::async);
  EXPECT_EQ(command_mode("queue_cancel"), Mode::async);
  EXPECT_EQ(command_mode("take_open_request"), Mode::sync);
  EXPECT_EQ(command_mode("clips_settings_set"), Mode::sync);
  EXPECT_EQ(command_mode("available_encoders"), Mode::async);
  EXPECT_EQ(command_mode("Task_open"), std::nullopt);
}

// The tests here never call this handler; they only need something to register.
Handler answers_null() {
  return [](Call&) -> Reply { return json::Value(); };
}

TEST(CommandTable, FindsOnlyTheExactName) {
  CommandTable table;
  table.add("task_open", answers_null());
  ASSERT_NE(table.find("task_open"), nullptr);
  EXPECT_EQ(table.find("task_open")->mode, Mode::sync);
  for (std::string_view other : {"Task_open", "task_open ", " task_open", "task_ope", "TASK_OPEN", ""})
    EXPECT_EQ(table.find(other), nullptr) << '"' << other << '"';
}

TEST(CommandTable, AKnownCommandWithoutBodyIsNotInTheTable) {
  CommandTable table;
  table.add("settings_get", answers_null());
  EXPECT_EQ(table.find("settings_set"), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

// Both refusals are exceptions, so a mistake in registration shows at once and does not silently
// replace the earlier handler.
TEST(CommandTable, RefusesUnknownNamesAndSecondRegistrations) {
  CommandTable table;
  EXPECT_THROW(table.add("not_a_command", answers_null()), std::logic_error);
  table.add("report_email", answers_null());
  EXPECT_THROW(table.add("report_email", answers_null()), std::logic_error);
}

}  // namespace
}  // namespace brova::commands
