/*
 * Checks the page that is compiled into the program as a table of Brotli-compressed files. The
 * generated table is compared with the fixture folder it was made from, then requests are answered
 * from it and from small tables built by hand. A request goes through a list of candidate paths,
 * and the first one that exists and decodes wins. HTML answers also carry a content policy that
 * names the hash of the page's script.
 */
#include "desktop/page_table.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <vector>

#include "support/files.h"

namespace brova::desktop {
namespace {

const std::string kFixtureDir = BROVA_SOURCE_DIR "/tests/desktop/fixture_page";

using testing::read_file;

// Computes the hash on its own with GLib, so the generated one is checked against a second
// implementation. Both the checksum and the encoded text belong to the caller and are freed here.
std::string sha256_base64(const std::string& data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written, 32 for
  // SHA-256.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// Returns a reference to the table's own entry. A missing path throws, which fails the calling
// test instead of letting it go on with a wrong file.
const PageFile& fixture_file(std::string_view path) {
  for (const auto& file : embedded_page().files)
    if (file.path == path) return file;
  throw std::runtime_error("fixture page lacks " + std::string(path));
}

TEST(PageTable, GeneratedTableHoldsTheFolderAndTheScriptHash) {
  const PageTable& table = embedded_page();
  EXPECT_EQ(table.files.size(), 4u);
  std::string script = read_file(kFixtureDir + "/assets/index-fixture0.js");
  EXPECT_EQ(table.script_hash, "'sha256-" + sha256_base64(script) + "'");
  // The 32-byte digest takes 44 Base64 characters; with the 8 of 'sha256- in front and the closing
  // quote that makes 53.
  EXPECT_EQ(table.script_hash.size(), 53u);
  for (const auto& file : table.files) {
    auto decoded = brotli_decode(file.brotli);
    ASSERT_TRUE(decoded) << file.path;
    // Paths in the table start with a slash, so they can be appended directly to the folder.
    EXPECT_EQ(*decoded, read_file(kFixtureDir + std::string(file.path))) << file.path;
  }
}

TEST(PageTable, AnswersEachRequestByTheLookupOrder) {
  struct Case {
    std::string_view request;
    std::string_view resolved;
    std::string_view type;
  };
  // A slash at the end is dropped and one missing at the start is added. "/inline" is found by
  // appending .html. Anything unknown, even a missing script, ends at /index.html with status 200,
  // so the page's own routes such as /clips survive a reload.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/clips", "/index.html", "text/html"},
      {"/no/such/file.js", "/index.html", "text/html"},
      {"/inline", "/inline.html", "text/html"},
      {"/inline/", "/inline.html", "text/html"},
      {"/assets/index-fixture0.js", "/assets/index-fixture0.js", "text/javascript"},
      {"/assets/index-fixture0.css", "/assets/index-fixture0.css", "text/css"},
      {"assets/index-fixture0.css", "/assets/index-fixture0.css", "text/css"},
  };
  for (const auto& c : cases) {
    PageResponse response = answer_page_request(embedded_page(), c.request);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.resolved_path, c.resolved) << c.request;
    EXPECT_EQ(response.content_type, c.type) << c.request;
    // The emptiness test comes first because files other than HTML may have no header to index.
    bool has_policy = !response.headers.empty() && response.headers[0].first == "Content-Security-Policy";
    EXPECT_EQ(has_policy, c.type == "text/html") << c.request;
  }
}

TEST(PageTable, HtmlCarriesTheStoredPolicyPlusTheScriptSource) {
  PageResponse response = answer_page_request(embedded_page(), "/");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(production_policy(),
            "default-src 'self'; img-src 'self' data:; media-src brova-asset://localhost; "
            "connect-src brova-asset://localhost");
  EXPECT_EQ(response.headers[0].second,
            std::string(production_policy()) + "; script-src 'self' " + std::string(embedded_page().script_hash));
}

TEST(PageTable, DamagedEntriesCountAsMissesAndNothingFoundIsNotFound) {
  const std::uint8_t garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  const PageFile& index = fixture_file("/index.html");
  // The second entry borrows the compressed bytes of the real index, so one table holds a damaged
  // file and a usable fallback.
  const PageFile with_index[] = {{"/broken.html", garbage}, {"/index.html", index.brotli}};
  std::vector<std::string> misses;
  PageResponse response = answer_page_request(PageTable{with_index, ""}, "/broken.html",
                                              [&](std::string_view miss) { misses.emplace_back(miss); });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.resolved_path, "/index.html");
  // The callback hears of each candidate that failed, in the order tried: the path itself, then
  // with .html, then with /index.html. The root index that finally answers is no miss and isn't
  // listed.
  EXPECT_EQ(misses, (std::vector<std::string>{"/broken.html", "/broken.html.html", "/broken.html/index.html"}));
  EXPECT_EQ(response.headers[0].second, std::string(production_policy()) + "; script-src 'self'");

  const PageFile without_index[] = {{"/broken.html", garbage}};
  // With no index to fall back on, or only a damaged one, the search runs out and the answer is
  // 404.
  EXPECT_EQ(answer_page_request(PageTable{without_index, ""}, "/").status, 404);
  const PageFile damaged_index[] = {{"/index.html", garbage}};
  EXPECT_EQ(answer_page_request(PageTable{damaged_index, ""}, "/").status, 404);
}

TEST(PageTable, BrotliDecodeRefusesTruncatedAndTrailingData) {
  const PageFile& script = fixture_file("/assets/index-fixture0.js");
  std::vector<std::uint8_t> bytes(script.brotli.begin(), script.brotli.end());
  // Shows that the copy decodes before it is altered, so the refusals below come from the
  // alteration alone.
  ASSERT_TRUE(brotli_decode(bytes));
  std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 3);
  EXPECT_FALSE(brotli_decode(truncated));
  std::vector<std::uint8_t> trailing = bytes;
  // The compressed stream itself is still complete; a single byte after its end is enough for a
  // refusal.
  trailing.push_back(0x42);
  EXPECT_FALSE(brotli_decode(trailing));
}

}  // namespace
}  // namespace brova::desktop
