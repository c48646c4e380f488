/*
 * Exercises the GTK clipboard and file dialogs from the side of the user. The test's thread runs
 * the GTK main loop, while a second thread makes the call that waits for a dialog's answer. Each
 * dialog test finds the open chooser among the program's windows, inspects it, answers it and then
 * reads the result from the future. The clipboard test instead starts a separate reader program
 * and keeps the loop running until that ends.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <thread>

#include "actions/file_pickers.h"
#include "desktop/desktop_services.h"
#include "platform/file_uri.h"
#include "support/files.h"
#include "main_loop.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace brova::desktop {
namespace {

using namespace std::chrono_literals;
using testing::iterate_until;

// Runs a program to its end while this process keeps serving the display
// (the clipboard's owner must answer the reader).
std::string run_serving(const std::string& program, const std::filesystem::path& out) {
  // The shell is there for the redirection; the output path is quoted, while the program's path
  // goes in as it stands.
  const std::string command = program + " > " + testing::shell_quoted(out.string());
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child runs, so the loop goes on serving the
  // clipboard. A blocking wait would leave the reader waiting for this process and this process
  // for the reader.
  EXPECT_TRUE(iterate_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return testing::read_file(out);
}

TEST(GtkServices, CopiedFileIsPastedAsAUriList) {
  testing::ScratchDir dir;
  // The space, the brackets and the non-ASCII letter make the URI differ from the plain path.
  const auto file = dir / "clip (1) ñ.mp4";
  testing::write_file(file, "x");
  ASSERT_TRUE(gtk_clipboard()->put_file(file));
  const std::string pasted = run_serving(BROVA_CLIPBOARD_READER, dir / "pasted.txt");
  const auto uri = platform::file_uri(file);
  ASSERT_TRUE(uri);
  EXPECT_NE(pasted.find("text/uri-list\n"), std::string::npos) << pasted;
  EXPECT_NE(pasted.find("x-special/gnome-copied-files\n"), std::string::npos) << pasted;
  // The reader prints "--" just before the data, so this match also shows that the URI stands
  // first and ends with CRLF.
  EXPECT_NE(pasted.find("--\n" + *uri + "\r\n"), std::string::npos) << pasted;
}

// Runs the loop until a visible file chooser dialog exists, and returns null if none appears
// within the time limit. The pointer is borrowed: the dialog belongs to the code that opened it.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  iterate_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
        found = GTK_FILE_CHOOSER(item->data);
    // Frees the list alone; the windows in it are not owned by the caller.
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

// Answers the dialog as its buttons do. The chooser refuses an accept while
// it is still loading the folder, so the answer is repeated until the dialog
// has ended (which happens within the call that it accepts).
template <class Value>
bool respond(GtkFileChooser* chooser, gint response, std::future<Value>& outcome) {
  return iterate_until([&] {
    // The outcome is checked before the chooser is touched, because the dialog may be gone once it
    // has ended.
    if (outcome.wait_for(0s) == std::future_status::ready) return true;
    gtk_dialog_response(GTK_DIALOG(chooser), response);
    // Some turns of the loop without blocking, so that the chooser can get on with loading before
    // the next try.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    return outcome.wait_for(0s) == std::future_status::ready;
  });
}

// Prints the chooser's current filter as GVariant text, where strings stand in single quotes; the
// tests search for 'Videos' with its quotes for that reason. Without a filter the text is empty.
std::string filter_text(GtkFileChooser* chooser) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  if (!filter) return "";
  GVariant* variant = gtk_file_filter_to_gvariant(filter);
  gchar* text = g_variant_print(variant, FALSE);
  std::string out = text;
  g_free(text);
  g_variant_unref(variant);
  return out;
}

TEST(GtkServices, OpenDialogOffersTheFilterAndAnswersTheChoice) {
  testing::ScratchDir dir;
  const auto first = dir / "a.mp4";
  testing::write_file(first, "x");
  auto dialogs = gtk_file_dialogs({});
  auto dialog = actions::open_files_dialog(actions::PickKind::video, false, "Pick a video", "Videos");
  // std::launch::async forces a real thread. A deferred call would not start by itself, so no
  // dialog would open and the future would not become ready.
  auto chosen = std::async(std::launch::async, [&] { return dialogs->pick_files(dialog); });

  GtkFileChooser* chooser = open_chooser();
  ASSERT_TRUE(chooser);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick a video");
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  const std::string filter = filter_text(chooser);
  EXPECT_NE(filter.find("'Videos'"), std::string::npos) << filter;
  // The bracket pairs make the pattern ignore case, so both a.mp4 and A.MP4 match; the digit needs
  // none.
  EXPECT_NE(filter.find("'*.[mM][pP]4'"), std::string::npos) << filter;
  EXPECT_EQ(filter.find("[mM][pP]3"), std::string::npos) << filter;
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, first.c_str()));
  ASSERT_TRUE(respond(chooser, GTK_RESPONSE_ACCEPT, chosen));
  EXPECT_EQ(chosen.get(), std::vector<std::filesystem::path>{first});

  // Cancelled: nothing chosen.
  auto cancelled = std::async(std::launch::async, [&] { return dialogs->pick_files(dialog); });
  // The old pointer belonged to the first dialog, so the chooser is looked up again.
  chooser = open_chooser();
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(respond(chooser, GTK_RESPONSE_CANCEL, cancelled));
  EXPECT_TRUE(cancelled.get().empty());
}

TEST(GtkServices, SaveDialogStartsFromTheProposedPath) {
  testing::ScratchDir dir;
  auto dialogs = gtk_file_dialogs({});
  const std::string proposed = (dir / "clip (trim).mp4").string();
  auto dialog = actions::save_file_dialog(proposed, "Save as", "Choose");
  auto chosen = std::async(std::launch::async, [&] { return dialogs->pick_save(dialog); });

  GtkFileChooser* chooser = open_chooser();
  ASSERT_TRUE(chooser);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save as");
  // Choosing the name saves nothing yet: the button says what it does.
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(accept);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Choose");
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "clip (trim).mp4");
  g_free(name);
  // The folder is polled because the chooser may need some turns of the loop to report it. Each
  // query returns a new string or null, and g_free accepts both.
  EXPECT_TRUE(iterate_until([&] {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    const bool same = folder && dir.path() == folder;
    g_free(folder);
    return same;
  }));
  EXPECT_NE(filter_text(chooser).find("'MP4'"), std::string::npos);
  // A name typed without an extension: the dialog's answer goes through complete_save_path with
  // the proposed path, and "final" comes out as final.mp4.
  gtk_file_chooser_set_current_name(chooser, "final");
  ASSERT_TRUE(respond(chooser, GTK_RESPONSE_ACCEPT, chosen));
  auto path = chosen.get();
  ASSERT_TRUE(path);
  EXPECT_EQ(actions::complete_save_path(*path, proposed), dir / "final.mp4");
}

// The file is not created, so the question itself does not come up; the test checks the setting
// that makes GTK ask.
TEST(GtkServices, SaveDialogAsksBeforeReplacingAFile) {
  testing::ScratchDir dir;
  auto dialogs = gtk_file_dialogs({});
  auto dialog = actions::save_file_dialog((dir / "clip.mp4").string(), "Save as");
  auto chosen = std::async(std::launch::async, [&] { return dialogs->pick_save(dialog); });
  GtkFileChooser* chooser = open_chooser();
  ASSERT_TRUE(chooser);
  // GTK then asks "replace it?" when the chosen name exists.
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  // Cancelling also lets the other thread finish, which the future's destructor would otherwise
  // wait for.
  ASSERT_TRUE(respond(chooser, GTK_RESPONSE_CANCEL, chosen));
  EXPECT_FALSE(chosen.get());
}

}  // namespace
}  // namespace brova::desktop
