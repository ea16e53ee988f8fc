#include "platform/linux/assert_dialog.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/modal_dialog.h"
#include "platform/linux/quit_watch.h"
#include "platform/message_loop.h"

namespace plat {
namespace {

constexpr int kResponseRetry = 4;  // the Retry button's answer

// How long another thread's box may wait for the GUI thread to show it;
// longer than the GUI thread is ever busy on its own (an update check).
constexpr std::chrono::seconds kTakeWithin{15};

// The box: the error icon, the text as plain text, Retry and Cancel. A quit
// of the program answers Cancel.
bool ShowAssertDialog(const char* title, const char* text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             text != nullptr ? text : "");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Retry", kResponseRetry, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : "");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int response = RunModalDialog(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_widget_destroy(dialog);
  return response == kResponseRetry;
}

// One box asked for by a thread other than the GUI thread.
struct Request {
  enum class State { waiting, shown, answered, abandoned };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::waiting;
  bool retry = false;
  std::string title, text;
};

class GtkAssertPrompt final : public AssertPrompt {
 public:
  explicit GtkAssertPrompt(AssertPrompt& fallback) : fallback_(fallback) {}

  bool Ask(const char* title, const char* text) override {
    if (OnMessageLoopThread()) return ShowAssertDialog(title, text);
    auto request = std::make_shared<Request>();
    request->title = title != nullptr ? title : "";
    request->text = text != nullptr ? text : "";
    PostToMessageLoop([request] {
      {
        std::lock_guard<std::mutex> hold(request->lock);
        if (request->state != Request::State::waiting) return;
        request->state = Request::State::shown;
      }
      const bool retry = ShowAssertDialog(request->title.c_str(), request->text.c_str());
      std::lock_guard<std::mutex> hold(request->lock);
      request->retry = retry;
      request->state = Request::State::answered;
      request->changed.notify_all();
    });
    // The GUI thread may itself be waiting for this one (for a lock it
    // holds): a box it has not taken in time is not shown.
    const auto deadline = std::chrono::steady_clock::now() + kTakeWithin;
    std::unique_lock<std::mutex> hold(request->lock);
    while (request->state != Request::State::answered) {
      if (request->state == Request::State::waiting &&
          (MessageLoopEnded() || std::chrono::steady_clock::now() > deadline)) {
        request->state = Request::State::abandoned;
        hold.unlock();
        return fallback_.Ask(title, text);
      }
      request->changed.wait_for(hold, std::chrono::milliseconds(100));
    }
    return request->retry;
  }

 private:
  AssertPrompt& fallback_;
};

}  // namespace

AssertPrompt& DesktopAssertPrompt(AssertPrompt& fallback) {
  // Never destroyed: threads may still ask while the process exits.
  static GtkAssertPrompt& prompt = *new GtkAssertPrompt(fallback);
  return prompt;
}

}  // namespace plat
