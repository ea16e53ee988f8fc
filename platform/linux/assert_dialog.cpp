#include "platform/common/assert_prompts.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/c_heap.h"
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
  SetBoxImage(GTK_MESSAGE_DIALOG(dialog), "dialog-error");
  const int response = RunModalDialog(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_widget_destroy(dialog);
  return response == kResponseRetry;
}

// One box asked for by a thread other than the GUI thread, on the C heap,
// held by the asking thread and by the work posted to the GUI thread: the
// last of the two to let go frees it.
struct Request {
  enum class State { waiting, shown, answered, abandoned };
  std::mutex lock;
  std::condition_variable changed;
  State state = State::waiting;
  bool retry = false;
  int holders = 2;
  char title[64] = {};
  char text[1280] = {};
};

void LetGo(Request* request) {
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(request->lock);
    last = --request->holders == 0;
  }
  if (last) DeleteOnCHeap(request);
}

// The GUI thread's part: shows the box unless the asker gave up on it.
void ShowRequested(Request* request) {
  bool show = false;
  {
    std::lock_guard<std::mutex> hold(request->lock);
    show = request->state == Request::State::waiting;
    if (show) request->state = Request::State::shown;
  }
  if (show) {
    const bool retry = ShowAssertDialog(request->title, request->text);
    std::lock_guard<std::mutex> hold(request->lock);
    request->retry = retry;
    request->state = Request::State::answered;
    request->changed.notify_all();
  }
  LetGo(request);
}

class GtkAssertPrompt final : public AssertPrompt {
 public:
  bool Ask(const char* title, const char* text) override {
    if (OnMessageLoopThread()) return ShowAssertDialog(title, text);
    Request* request = NewOnCHeap<Request>();
    if (request == nullptr) return HeadlessAssertPrompt().Ask(title, text);
    std::snprintf(request->title, sizeof request->title, "%s", title != nullptr ? title : "");
    std::snprintf(request->text, sizeof request->text, "%s", text != nullptr ? text : "");
    PostToMessageLoop([request] { ShowRequested(request); });
    // The GUI thread may itself be waiting for this one (for a lock it
    // holds): a box it has not taken in time is not shown.
    const auto deadline = std::chrono::steady_clock::now() + kTakeWithin;
    bool retry = false;
    bool given_up = false;
    {
      std::unique_lock<std::mutex> hold(request->lock);
      while (request->state != Request::State::answered) {
        if (request->state == Request::State::waiting &&
            (MessageLoopEnded() || std::chrono::steady_clock::now() > deadline)) {
          request->state = Request::State::abandoned;
          given_up = true;
          break;
        }
        request->changed.wait_for(hold, std::chrono::milliseconds(100));
      }
      retry = request->retry;
    }
    LetGo(request);
    return given_up ? HeadlessAssertPrompt().Ask(title, text) : retry;
  }
};

}  // namespace

AssertPrompt& DesktopAssertPrompt() {
  // Never destroyed (threads may still ask while the process exits), and
  // made without taking memory.
  return StaticObject<GtkAssertPrompt>();
}

}  // namespace plat
