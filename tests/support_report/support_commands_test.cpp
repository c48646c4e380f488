// The report commands through the real dispatcher, run by the developer
// harness in private user folders: the mail hand-off to a handler of the
// test's own, the report's identifier, and saving.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "json/parse.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "support_report/mail_link.h"

namespace brova::support_report {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shell_quoted;
using testing::write_file;

// Holds one reply: ok tells which key the reply carried, value is what stood under it. An Answer
// left at its defaults reads as a failure without an error key, which is what run() returns after
// reporting output it could not use.
struct Answer {
  bool ok = false;
  json::Value value;
};

// Each test gets a fixture, and so a folder, of its own. The commands of one test share that
// folder, so a later command finds the settings an earlier one wrote.
class SupportCommands : public ::testing::Test {
 protected:
  fs::path home() const { return home_.path(); }

  // One command; the harness's last line is {"ok": …} or {"error": …}.
  Answer run(const std::string& command, const std::string& args) {
    const std::string h = home().string();
    // popen hands the line to a shell, so the folders and the JSON are quoted to arrive unchanged,
    // even with $(id) or backquotes in them. The command name is not quoted and must be a plain
    // word.
    const std::string line =
        "env XDG_CONFIG_HOME=" + shell_quoted(h + "/config") + " XDG_DATA_HOME=" + shell_quoted(h + "/data") +
        " XDG_CACHE_HOME=" + shell_quoted(h + "/cache") + " XDG_RUNTIME_DIR=" + shell_quoted(h + "/run") +
        " XDG_DATA_DIRS=" + shell_quoted(h + "/system") + " XDG_CONFIG_DIRS=" + shell_quoted(h + "/system") +
        " " BROVA_BIN_DIR "/brova-dev " + command + " " + shell_quoted(args) + " 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    // Starts the search before the final newline, which would otherwise be the one found. In
    // "log\n{}\n", 7 bytes, it starts at 5 and finds the newline at 3, leaving "{}\n". Under two
    // bytes the subtraction would wrap, so such output is parsed whole.
    const auto last = out.size() < 2 ? std::string::npos : out.find_last_of('\n', out.size() - 2);
    auto parsed = json::parse(last == std::string::npos ? out : out.substr(last + 1));
    EXPECT_TRUE(parsed) << out;
    if (!parsed) return {};
    // The presence of the key decides, not its value: {"ok": null} is a success whose value is
    // null.
    if (const auto* value = parsed->find("ok")) return {true, *value};
    if (const auto* value = parsed->find("error")) return {false, *value};
    ADD_FAILURE() << out;
    return {};
  }

  // A mailto: handler that writes the one argument it receives to a file.
  fs::path install_mail_handler() {
    const fs::path received = home() / "received";
    const fs::path script = home() / "mail-handler.sh";
    // The handler writes under another name and renames when done, so a test that waits for the
    // file never reads half a link. printf '%s' adds no newline and leaves the link's percent
    // signs alone.
    write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + shell_quoted(received.string() + ".part") + " && mv " +
                           shell_quoted(received.string() + ".part") + " " + shell_quoted(received.string()) + "\n");
    // Without the execute bit the desktop entry could not start the script.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home() / "data" / "applications");
    fs::create_directories(home() / "config");
    // %u stands for a single URL, which becomes the script's $1. The folder is the applications
    // one under the XDG_DATA_HOME that run() sets.
    write_file(home() / "data" / "applications" / "brova-test-mail.desktop",
               "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
    // The default is looked up by the desktop file's name, so this name must match the file
    // written above.
    write_file(home() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/mailto=brova-test-mail.desktop\n");
    return received;
  }

  // The label is 15 characters long, so with the label at 0 and the newline at 23 the result is
  // the 8 characters between. The report must contain the label.
  static std::string identifier(const std::string& report) {
    const auto at = report.find("Identificador: ");
    return report.substr(at + 15, report.find('\n', at) - at - 15);
  }

 private:
  testing::ScratchDir home_;
};

TEST(MailLink, EncodesEveryByteButTheUnreserved) {
  // Text is encoded by UTF-8 byte, so á becomes %C3%A1. A line break ends up as %0D%0A whether it
  // came as \n or \r\n, and an existing \r\n is not doubled; a \r on its own stays %0D.
  const std::pair<std::string, std::string> cases[] = {
      {"Informe de Brova", "Informe%20de%20Brova"},
      {"á ñ", "%C3%A1%20%C3%B1"},
      {"a\nb\r\nc\r\n\nd", "a%0D%0Ab%0D%0Ac%0D%0A%0D%0Ad"},
      {"lone\rcr", "lone%0Dcr"},
      {"&=?%#+/:@", "%26%3D%3F%25%23%2B%2F%3A%40"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(mailto_encode(text), encoded) << text;
  // The address goes in as it is, with its @; the subject and the body are encoded.
  EXPECT_EQ(support_mailto("soporte@brova.app", "Hola qué tal", "1\n2"),
            "mailto:soporte@brova.app?subject=Hola%20qu%C3%A9%20tal&body=1%0D%0A2");
}

TEST_F(SupportCommands, MailHandlerReceivesTheEncodedLink) {
  // Has to come before the handler is installed: the private folders hold no mail application yet,
  // so the command must answer with the error key.
  const Answer none = run("report_mail", R"({"subject":"x","body":"y"})");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, json::Value("ui.settings.report.no_mail_app"));

  const fs::path received = install_mail_handler();
  // In the raw string \r\n and \n are JSON escapes, which become real line breaks when the
  // arguments are parsed. The rest of the body is text that a shell on the way would expand or
  // split.
  const Answer sent = run("report_mail", R"({"subject":"Informe de Brova","body":"Pega aquí\r\nel informe;\n\"$(id)\" & `x`"})");
  ASSERT_TRUE(sent.ok);
  EXPECT_EQ(sent.value, json::Value(nullptr));
  // The handler may still be writing when the command has answered, hence the wait.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(received); }));
  EXPECT_EQ(read_file(received),
            "mailto:soporte@brova.app?subject=Informe%20de%20Brova&body=Pega%20aqu%C3%AD%0D%0Ael%20informe%3B%0D%0A"
            "%22%24%28id%29%22%20%26%20%60x%60");

  EXPECT_EQ(run("report_email", "{}").value, json::Value("soporte@brova.app"));
}

TEST_F(SupportCommands, ReportKeepsItsIdentifierUntilANewOne) {
  const Answer first = run("report_text", "{}");
  ASSERT_TRUE(first.ok);
  const std::string report = first.value.as_string();
  EXPECT_TRUE(report.starts_with("INFORME DE BROVA PARA SOPORTE\n"));
  EXPECT_TRUE(report.ends_with("\n"));
  EXPECT_EQ(report.find('\r'), std::string::npos);
  const std::string id = identifier(report);
  EXPECT_EQ(id.size(), 8u);
  // Each run() is a new process, so the identifier can only last through the settings file. The
  // match is literal, including the one space after the colon.
  EXPECT_NE(read_file(home() / "config" / "brova" / "settings.json").find("\"id\": \"" + id + "\""), std::string::npos);
  EXPECT_EQ(identifier(run("report_text", "{}").value.as_string()), id);

  const Answer renewed = run("report_new_id", "{}");
  ASSERT_TRUE(renewed.ok);
  // The command answers with the new identifier itself, and the next report must carry the same
  // one.
  EXPECT_EQ(identifier(run("report_text", "{}").value.as_string()), renewed.value.as_string());
}

TEST_F(SupportCommands, SaveWritesOnlyWhereAsked) {
  const fs::path existing = home() / "informe-brova.txt";
  // Filled with 100,000 bytes so that a shorter report written over it without truncation would
  // leave a tail of x's.
  write_file(existing, std::string(100000, 'x'));
  const Answer saved = run("report_save", R"({"path":")" + existing.string() + R"("})");
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.value, json::Value(nullptr));
  const std::string text = read_file(existing);
  EXPECT_TRUE(text.starts_with("INFORME DE BROVA PARA SOPORTE\n"));
  // Looks for eleven x's in a row, since the report's own words may hold a single x.
  EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);  // replaced whole

  // A file saved over keeps its mode: a private one stays private.
  fs::permissions(existing, fs::perms(0600));
  ASSERT_TRUE(run("report_save", R"({"path":")" + existing.string() + R"("})").ok);
  EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms(0600));

  // A link at the path is replaced, never written through.
  const fs::path other = home() / "other.txt";
  write_file(other, "keep");
  fs::create_symlink(other, home() / "link.txt");
  ASSERT_TRUE(run("report_save", R"({"path":")" + (home() / "link.txt").string() + R"("})").ok);
  EXPECT_EQ(read_file(other), "keep");
  EXPECT_FALSE(fs::is_symlink(home() / "link.txt"));

  // Three refusals with one error key: a folder that does not exist, a relative path, and a path
  // that is itself a folder. The checks after the loop see that the first was not created and the
  // last is still there.
  for (const std::string& path : {(home() / "no-such-folder" / "informe.txt").string(), std::string("informe.txt"),
                                  (home() / "config").string()}) {
    const Answer refused = run("report_save", R"({"path":")" + path + R"("})");
    EXPECT_FALSE(refused.ok) << path;
    EXPECT_EQ(refused.value, json::Value("queue.error.cannot_write")) << path;
  }
  EXPECT_FALSE(fs::exists(home() / "no-such-folder"));
  EXPECT_TRUE(fs::is_directory(home() / "config"));
  // Neither the saves nor the refusals may leave a temporary file beside the target.
  for (const auto& entry : fs::directory_iterator(home()))
    EXPECT_EQ(entry.path().filename().string().find(".brova-tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace brova::support_report
