/*
 * Puts files on the GTK clipboard and runs native file choosers for callers on any thread. on_main
 * runs a short piece of work on the main thread and blocks for its value, while run_dialog blocks
 * until the user has answered. Each picker builds its chooser inside on_main, then gives it to
 * run_dialog with a reader that turns the chooser's state into paths. Callers on other threads
 * depend on a running main loop. mark_main_thread() must have been called before, or the main
 * thread would be taken for another one and wait for itself.
 */
#include "desktop/desktop_services.h"

#include <gtk/gtk.h>

#include <future>
#include <string>

#include "desktop/main_thread.h"
#include "desktop/webkit_shell.h"
#include "platform/file_uri.h"

namespace brova::desktop {
namespace {

// Runs `work` on the main thread and waits for its value.
template <class Work>
auto on_main(Work work) -> decltype(work()) {
  // Posting from the main thread and then waiting would block the very loop that has to run the
  // work.
  if (is_main_thread()) return work();
  using Value = decltype(work());
  // Shared because post_to_main takes a std::function, which needs a copyable callable, and a
  // promise can only be moved.
  auto promise = std::make_shared<std::promise<Value>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  return future.get();
}

// --- Clipboard ---------------------------------------------------------------

struct ClipboardFile {
  std::string uri;
};

// Handed to GTK as the `info` of each target and given back to provide_clipboard_data, which picks
// the text format by it.
enum ClipboardTargetInfo : guint { kUriList, kCopiedFiles };

// GTK calls this when a program asks for the contents, possibly long after put_file returned, so
// the text is built on request from the stored URI. The 8 is the unit size in bits: the data is
// plain bytes.
void provide_clipboard_data(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* file = static_cast<const ClipboardFile*>(data);
  const std::string text =
      info == kUriList ? platform::uri_list_data(file->uri) : platform::copied_files_data(file->uri);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

// Called by GTK when the clipboard contents are replaced or cleared; it pairs with the `new` in
// put_file.
void release_clipboard_data(GtkClipboard*, gpointer data) { delete static_cast<ClipboardFile*>(data); }

class GtkFileClipboard final : public platform::Clipboard {
 public:
  // The URI is made on the calling thread, so a path that cannot become one fails before any hop
  // to the main thread.
  Status<> put_file(const std::filesystem::path& file) override {
    auto uri = platform::file_uri(file);
    if (!uri) return err(uri.error());
    return on_main([uri = std::move(*uri)]() -> Status<> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return err("sin portapapeles");
      const GtkTargetEntry targets[] = {
          {const_cast<gchar*>(platform::kUriListTarget), 0, kUriList},
          {const_cast<gchar*>(platform::kCopiedFilesTarget), 0, kCopiedFiles},
      };
      auto* data = new ClipboardFile{uri};
      if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide_clipboard_data,
                                       release_clipboard_data, data)) {
        // When the call fails GTK does not use the callbacks, so the data is still ours to free.
        // After success it belongs to GTK and must not be deleted here.
        delete data;
        return err("el portapapeles no acepta el archivo");
      }
      // A clipboard manager may keep the file once the program has ended.
      gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
      return ok_unit();
    });
  }
};

// --- File dialogs ------------------------------------------------------------

GtkWindow* main_window_of(const std::weak_ptr<Application>& shell) {
  // The shell may be gone, may have no "main", or may hold a window there that is not a
  // ShellWindow. All of these give null, which a chooser accepts as having no parent.
  auto application = shell.lock();
  if (!application) return nullptr;
  auto window = std::dynamic_pointer_cast<ShellWindow>(application->window("main"));
  if (!window || !window->widget()) return nullptr;
  return GTK_WINDOW(window->widget());
}

void add_filter(GtkFileChooser* chooser, const platform::FileFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const auto& extension : filter.extensions)
    gtk_file_filter_add_pattern(gtk_filter, platform::extension_pattern(extension).c_str());
  gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
}

std::vector<std::filesystem::path> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::filesystem::path> files;
  // Only local files are listed; a choice elsewhere counts as not made.
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = names; item; item = item->next) files.emplace_back(static_cast<const char*>(item->data));
  // The paths above hold their own copies, so the names and the list can be freed together.
  g_slist_free_full(names, g_free);
  return files;
}

// The one chosen path of a save or folder dialog; nothing when cancelled.
std::optional<std::filesystem::path> first_choice(GtkFileChooser* chooser, bool accepted) {
  if (!accepted) return std::nullopt;
  auto files = chosen_files(chooser);
  // An accepted dialog can still list no file, when the choice is not local, and front() needs at
  // least one element.
  if (files.empty()) return std::nullopt;
  return files.front();
}

// Shows a native chooser and hands its outcome to `finish` on the main thread.
// The reply is read before the dialog is destroyed.
template <class Value>
struct PendingDialog {
  // Allocated by run_dialog for a caller off the main thread, and deleted by its own on_response.
  // Until then it holds the dialog reference, the reader and the promise that the caller waits on.
  GtkFileChooserNative* dialog = nullptr;
  std::function<Value(GtkFileChooser*, bool accepted)> read;
  std::promise<Value> outcome;

  // Fulfils the promise, then drops the dialog and deletes itself, so nothing may touch `self`
  // afterwards. The waiting thread is not affected: it holds only the future, whose shared state
  // outlives the promise.
  static void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* self = static_cast<PendingDialog*>(data);
    self->outcome.set_value(self->read(GTK_FILE_CHOOSER(native), response == GTK_RESPONSE_ACCEPT));
    gtk_native_dialog_destroy(native);
    g_object_unref(native);
    delete self;
  }
};

// Takes over the caller's reference to `dialog` on both paths. On the main thread a nested loop
// keeps events flowing until the response; from elsewhere the dialog is shown by posted work and
// the caller sleeps on the future. A response other than ACCEPT, such as cancelling or closing,
// reaches `read` as false.
template <class Value>
Value run_dialog(GtkFileChooserNative* dialog, std::function<Value(GtkFileChooser*, bool)> read) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (is_main_thread()) {
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    Value value = read(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    return value;
  }
  auto* pending = new PendingDialog<Value>{dialog, std::move(read), {}};
  // Must be taken before posting: once the work is queued, the response may delete `pending` at
  // any moment.
  auto future = pending->outcome.get_future();
  post_to_main([pending] {
    // Connected before the dialog is shown, so that no response can be missed.
    g_signal_connect(pending->dialog, "response", G_CALLBACK(PendingDialog<Value>::on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  });
  return future.get();
}

class GtkFileDialogs final : public platform::FileDialogs {
 public:
  explicit GtkFileDialogs(std::weak_ptr<Application> shell) : shell_(std::move(shell)) {}

  // Cancelling and choosing nothing local look the same to the caller: an empty list.
  std::vector<std::filesystem::path> pick_files(const platform::OpenFilesDialog& options) override {
    // Capturing by reference works because on_main does not return until the lambda has run, so
    // `options` outlives it.
    auto* dialog = on_main([&] {
      GtkFileChooserNative* native = gtk_file_chooser_native_new(
          options.title.c_str(), main_window_of(shell_), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_select_multiple(chooser, options.multiple);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      if (options.folder) gtk_file_chooser_set_current_folder(chooser, options.folder->c_str());
      add_filter(chooser, options.filter);
      return native;
    });
    return run_dialog<std::vector<std::filesystem::path>>(
        dialog, [](GtkFileChooser* chooser, bool accepted) {
          return accepted ? chosen_files(chooser) : std::vector<std::filesystem::path>{};
        });
  }

  // Unset options leave GTK's own behaviour: a null accept label gives the default button text,
  // and without a filter all files are listed.
  std::optional<std::filesystem::path> pick_save(const platform::SaveFileDialog& options) override {
    auto* dialog = on_main([&] {
      GtkFileChooserNative* native = gtk_file_chooser_native_new(
          options.title.c_str(), main_window_of(shell_), GTK_FILE_CHOOSER_ACTION_SAVE,
          options.accept ? options.accept->c_str() : nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      // Choosing an existing file asks before it is replaced.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (options.folder) gtk_file_chooser_set_current_folder(chooser, options.folder->c_str());
      // Only a suggestion in the name field; the file need not exist yet.
      if (options.file_name) gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
      if (options.filter) add_filter(chooser, *options.filter);
      return native;
    });
    return run_dialog<std::optional<std::filesystem::path>>(
        dialog, first_choice);
  }

  // A folder chooser reports the folder through the same file name list, so first_choice serves
  // here as it does for saving.
  std::optional<std::filesystem::path> pick_folder(const platform::FolderDialog& options) override {
    auto* dialog = on_main([&] {
      GtkFileChooserNative* native = gtk_file_chooser_native_new(
          nullptr, main_window_of(shell_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      auto* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      if (options.folder) gtk_file_chooser_set_current_folder(chooser, options.folder->c_str());
      return native;
    });
    return run_dialog<std::optional<std::filesystem::path>>(
        dialog, first_choice);
  }

 private:
  // Weak, so that this service does not keep the shell alive; the parent window is looked up anew
  // for each dialog.
  std::weak_ptr<Application> shell_;
};

}  // namespace

std::shared_ptr<platform::Clipboard> gtk_clipboard() { return std::make_shared<GtkFileClipboard>(); }

std::shared_ptr<platform::FileDialogs> gtk_file_dialogs(std::weak_ptr<Application> shell) {
  return std::make_shared<GtkFileDialogs>(std::move(shell));
}

}  // namespace brova::desktop
