/*
 * Checks the list of target sizes offered for compression, from the built-in JSON document to the
 * choice shown for a Discord tier. read_presets turns a document into presets, presets_for_tier
 * filters them, and compress_presets does so for the tier currently held by a settings store. The
 * expected lists fix the order as well as the content, since callers see the presets in document
 * order.
 */
#include "settings/compress_presets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/write.h"
#include "settings/settings_store.h"

namespace brova {
namespace {

// Reduces a list to its identifiers in their order, so one comparison covers both membership and
// sequence.
std::vector<std::string> ids(const std::vector<SizePreset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.id);
  return out;
}

TEST(CompressPresets, BuiltinDocument) {
  const auto& presets = builtin_presets();
  ASSERT_EQ(presets.size(), 7u);
  EXPECT_EQ(ids(presets), (std::vector<std::string>{"10mb", "20mb", "25mb", "correo", "nitro_basic", "nitro", "custom"}));
  EXPECT_EQ(presets[3].label, "task.compress.dest.correo");
  EXPECT_EQ(presets[3].size_bytes, 25000000u);
  EXPECT_FALSE(presets[6].size_bytes);
  for (auto tier : {DiscordTier::free, DiscordTier::nitro_basic, DiscordTier::nitro}) {
    int with_tier = 0;
    // discord is optional, and an empty one equals no tier, so presets without a tier add nothing
    // to the count.
    for (const auto& p : presets) with_tier += p.discord == tier;
    EXPECT_EQ(with_tier, 1) << "one Discord destination per tier";
  }
  EXPECT_EQ(discord_preset(presets, DiscordTier::free)->size_bytes, 20000000u);
  const auto document = builtin_presets_document();
  EXPECT_NE(document.find("\"_comentario\""), std::string_view::npos);
  // Looks at the first line end alone. Without any CRLF, npos + 1 wraps to 0, which does not match
  // the position of a line feed further on.
  EXPECT_EQ(document.find('\n'), document.find("\r\n") + 1) << "CRLF line ends";
}

// A preset tied to another tier is left out, one with no tier is in each list. Of the 7 built-in
// presets 3 have a tier, so 4 + 1 = 5 remain.
TEST(CompressPresets, ListPerTier) {
  const auto& all = builtin_presets();
  EXPECT_EQ(ids(presets_for_tier(all, DiscordTier::free)),
            (std::vector<std::string>{"10mb", "20mb", "25mb", "correo", "custom"}));
  EXPECT_EQ(ids(presets_for_tier(all, DiscordTier::nitro_basic)),
            (std::vector<std::string>{"10mb", "25mb", "correo", "nitro_basic", "custom"}));
  const auto nitro = presets_for_tier(all, DiscordTier::nitro);
  // Stops the test before the indexes 3 and 4 below could run past the end.
  ASSERT_EQ(nitro.size(), 5u);
  EXPECT_EQ(json::to_compact(size_preset_json(nitro[3])),
            R"({"id":"nitro","label":"task.compress.preset.nitro","size_bytes":500000000,"discord":"nitro"})");
  EXPECT_EQ(json::to_compact(size_preset_json(nitro[4])),
            R"({"id":"custom","label":"task.compress.preset.custom","size_bytes":null,"discord":null})");
}

TEST(CompressPresets, FollowsTheStoredTier) {
  auto store = SettingsStore::load(std::nullopt);
  // Index 1 is 20mb only in the free list; for the other tiers 25mb moves up to that place.
  EXPECT_EQ(ids(compress_presets(*store).value())[1], "20mb");
  Settings s;
  s.discord_tier = DiscordTier::nitro;
  store->save_settings(s);  // fails to write (no folder) but becomes current
  EXPECT_EQ(ids(compress_presets(*store).value())[3], "nitro");
}

TEST(CompressPresets, ReaderCases) {
  auto minimal = read_presets(R"({"presets": [{"id": "a", "label": "k"}], "other": 1})");
  ASSERT_TRUE(minimal) << minimal.error();
  // Size and tier may be absent and are then written as null, not omitted. The unknown key "other"
  // does no harm.
  EXPECT_EQ(minimal->at(0), (SizePreset{"a", "k", std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_compact(size_preset_json(minimal->at(0))),
            R"({"id":"a","label":"k","size_bytes":null,"discord":null})");

  // An empty list is an error of its own, although it is well-formed JSON of the right type.
  auto empty = read_presets(R"({"presets": []})");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "sin destinos");

  auto missing = read_presets(R"({"destinos": []})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `presets`"), std::string::npos) << missing.error();

  // In order: a missing label, an unknown tier, a negative and a fractional size, a repeated key
  // in a preset and at the top, text after the document, and a list of the wrong type. A repeated
  // key is refused; the last one does not win.
  for (const char* bad : {
           R"({"presets": [{"id": "a"}]})",
           R"({"presets": [{"id": "a", "label": "k", "discord": "gold"}]})",
           R"({"presets": [{"id": "a", "label": "k", "size_bytes": -1}]})",
           R"({"presets": [{"id": "a", "label": "k", "size_bytes": 2.5}]})",
           R"({"presets": [{"id": "a", "id": "b", "label": "k"}]})",
           R"({"presets": [], "presets": []})",
           R"({"presets": [{"id": "a", "label": "k"}]} x)",
           R"({"presets": 5})",
       }) {
    EXPECT_FALSE(read_presets(bad)) << bad;
  }
}

}  // namespace
}  // namespace brova
