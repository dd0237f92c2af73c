// The extension commands of pages over recording backends: no display needed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "shell/fake/fake_extensions.h"
#include "shell/gtk/extensions.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Hands one reply from the respond callback to the waiting test. `mu` guards `answer`, so the
// reply may arrive on another thread.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<shell::IpcAnswer> answer;

  // "ok: {json}" or "error: {text}".
  std::string wait() {
    std::unique_lock lock(mu);
    // The predicate makes this return at once when the answer came before the wait began. After 5
    // seconds without one the text is "no answer", so a command that stays silent fails a
    // comparison and does not hang the test.
    cv.wait_for(lock, 5s, [&] { return answer.has_value(); });
    if (!answer) return "no answer";
    // An error's body is a JSON string and is parsed to drop its quotes. A success body stays raw
    // JSON, which is why expected texts look like `ok: "granted"` with the quotes kept.
    if (answer->kind == shell::IpcAnswer::Kind::error)
      return "error: " + json::parse(answer->body).get<std::string>();
    return "ok: " + answer->body;
  }
};

// Builds the handler over fakes and keeps its own pointers to them, so a test can steer a fake and
// then read what the commands did to it. The default member initialisers run before the
// constructor's body, so the fakes exist by the time they are put into `options_`.
class ExtensionCommands : public testing::Test {
 protected:
  ExtensionCommands() {
    options_.startup_links = {"ombrelclient://now"};
    options_.hotkeys = std::make_shared<shell::FakeHotkeys>();
    options_.opener = opener_;
    options_.dialogs = dialogs_;
    options_.notifier = notifier_;
    options_.clipboard = clipboard_;
    handler_ = shell::gtk::extension_commands(options_);
  }

  // Calls `command` from window "main"; the answer, or "not taken".
  std::shared_ptr<Answer> call(const std::string& command, json args, std::string label = "main") {
    auto a = std::make_shared<Answer>();
    shell::IpcCall c;
    c.command = command;
    c.window_label = std::move(label);
    c.payload = std::move(args);
    // The callback holds its own share of the Answer, so a reply that comes after the test has let
    // go of its pointer still has somewhere to be written.
    c.respond = [a](shell::IpcAnswer answer) {
      std::lock_guard lock(a->mu);
      a->answer = std::move(answer);
      a->cv.notify_all();
    };
    // The handler's result tells whether it took the command. `run` looks at it before waiting, so
    // a command that is not taken costs no 5 second timeout.
    taken_ = handler_(std::move(c));
    return a;
  }
  std::string run(const std::string& command, json args = json::object()) {
    auto a = call(command, std::move(args));
    return taken_ ? a->wait() : "not taken";
  }

  shell::gtk::ExtensionOptions options_;
  std::shared_ptr<shell::FakeOpener> opener_ = std::make_shared<shell::FakeOpener>();
  std::shared_ptr<shell::FakeDialogs> dialogs_ = std::make_shared<shell::FakeDialogs>();
  std::shared_ptr<shell::FakeNotifier> notifier_ = std::make_shared<shell::FakeNotifier>();
  std::shared_ptr<shell::FakeClipboard> clipboard_ = std::make_shared<shell::FakeClipboard>();
  shell::IpcHandler handler_;
  bool taken_ = false;
};

TEST_F(ExtensionCommands, MessageDialogAnswersTheChosenButtonLater) {
  using Set = shell::DialogButtons::Set;
  struct Case {
    json args;
    shell::MessageDialog shown;
    bool affirmative;
    std::string answer;
  };
  // Together the rows fix the defaults: a title that is absent or null is empty, an absent kind is
  // info and absent buttons mean a lone Ok. Buttons given as an object, such as ok `Install` and
  // cancel `Later`, become the custom set.
  const Case cases[] = {
      {{{"message", "Saved."}}, {"Saved.", {}, shell::DialogKind::info, {Set::ok, "", {}}}, true, R"("Ok")"},
      {{{"message", "Delete?"}, {"title", nullptr}, {"kind", "warning"}, {"buttons", "ok-cancel"}},
       {"Delete?", {}, shell::DialogKind::warning, {Set::ok_cancel, "", {}}},
       false,
       R"("Cancel")"},
      {{{"message", "Sure?"}, {"title", "Question"}, {"buttons", "yes-no"}},
       {"Sure?", "Question", shell::DialogKind::info, {Set::yes_no, "", {}}},
       true,
       R"("Yes")"},
      {{{"message", "Version 2"}, {"kind", "error"}, {"buttons", {{"ok", "Install"}, {"cancel", "Later"}}}},
       {"Version 2", {}, shell::DialogKind::error, {Set::custom, "Install", "Later"}},
       false,
       R"("Later")"},
  };
  for (const auto& c : cases) {
    // The label differs from the default "main", so the parent check below proves that the dialog
    // belongs to the calling window.
    auto a = call("plugin:dialog|message", c.args, "desktop-a1");
    ASSERT_TRUE(taken_);
    // The count is 1 in every round, not 1, 2, 3, 4, because choosing an answer closes the dialog
    // of the round before.
    ASSERT_EQ(dialogs_->open_count(), 1u);
    EXPECT_EQ(dialogs_->shown().back().dialog, c.shown) << c.args.dump();
    EXPECT_EQ(dialogs_->shown().back().parent, "desktop-a1");
    {
      // The lock is held for this check alone. The respond callback takes the same mutex, so
      // keeping it across `choose` would block the answer.
      std::lock_guard lock(a->mu);
      EXPECT_FALSE(a->answer) << "answered before the person chose";
    }
    dialogs_->choose(c.affirmative);
    EXPECT_EQ(a->wait(), "ok: " + c.answer);
  }
}

TEST_F(ExtensionCommands, ArgumentErrorsUseTheFrameworkTexts) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The error names the top-level argument even when the fault lies inside it: a notification
  // without a title is reported against `options`, with the missing field named after the colon.
  const Case cases[] = {
      {"plugin:dialog|message", json::object(),
       "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing "
       "required "
       "key message"},
      {"plugin:dialog|message",
       {{"message", 5}},
       "invalid args `message` for command `plugin:dialog|message`: invalid type: integer, expected a "
       "string"},
      {"plugin:dialog|message",
       {{"message", "x"}, {"kind", "question"}},
       "invalid args `kind` for command `plugin:dialog|message`: expected one of `info`, `warning`, `error`"},
      {"plugin:dialog|message",
       {{"message", "x"}, {"buttons", {{"cancel", "No"}}}},
       "invalid args `buttons` for command `plugin:dialog|message`: missing field `ok`"},
      {"plugin:notification|notify",
       {{"options", {{"body", "b"}}}},
       "invalid args `options` for command `plugin:notification|notify`: missing field `title`"},
      {"plugin:notification|notify",
       {{"options", "hello"}},
       "invalid args `options` for command `plugin:notification|notify`: invalid type: string, expected a "
       "map"},
      {"plugin:clipboard-manager|write_text", json::object(),
       "invalid args `text` for command `plugin:clipboard-manager|write_text`: command "
       "plugin:clipboard-manager|write_text missing required key text"},
      {"plugin:opener|open_url",
       {{"url", true}},
       "invalid args `url` for command `plugin:opener|open_url`: invalid type: boolean, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), "error: " + c.error) << c.command;
  // Arguments are checked before a backend is used, so none of the refused calls may leave a
  // dialog or a notification behind.
  EXPECT_EQ(dialogs_->open_count(), 0u);
  EXPECT_TRUE(notifier_->notifications().empty());
}

TEST_F(ExtensionCommands, NotificationsClipboardOpenerAndLinks) {
  EXPECT_EQ(run("plugin:notification|is_permission_granted"), "ok: true");
  EXPECT_EQ(run("plugin:notification|request_permission"), R"(ok: "granted")");
  EXPECT_EQ(
      run("plugin:notification|notify", {{"options", {{"title", "Ada replied"}, {"body", "<b>hi</b>"}}}}),
      "ok: null");
  EXPECT_EQ(run("plugin:notification|notify", {{"options", {{"title", "No body"}}}}), "ok: null");
  // The body reaches the notifier with its markup characters untouched, and a missing body arrives
  // as an empty string.
  EXPECT_EQ(notifier_->notifications(),
            (std::vector<shell::Notification>{{"Ada replied", "<b>hi</b>"}, {"No body", ""}}));
  notifier_->fail_with("notification: the service is gone");
  EXPECT_EQ(run("plugin:notification|notify", {{"options", {{"title", "t"}}}}),
            "error: notification: the service is gone");

  EXPECT_EQ(run("plugin:clipboard-manager|write_text", {{"text", "copied ✓"}}), "ok: null");
  EXPECT_EQ(run("plugin:clipboard-manager|read_text"), R"(ok: "copied ✓")");

  EXPECT_EQ(run("plugin:opener|open_url", {{"url", "https://example.invalid/a"}}), "ok: null");
  EXPECT_EQ(run("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/a.txt"}}), "ok: null");
  // `path` takes one item and `paths` a list. Each listed item becomes a reveal call of its own,
  // so these two paths add two entries to the record.
  EXPECT_EQ(run("plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/b", "/tmp/c"}}}), "ok: null");
  // The backend's message becomes the command's error word for word. The fake records the call
  // even though it fails, which is why the file URL ends the list below.
  opener_->fail_with("Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(run("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            "error: Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(opener_->calls(),
            (std::vector<std::string>{"url:https://example.invalid/a", "reveal:/tmp/a.txt", "reveal:/tmp/b",
                                      "reveal:/tmp/c", "url:file:///etc/passwd"}));

  EXPECT_EQ(run("plugin:deep-link|get_current"), R"(ok: ["ombrelclient://now"])");
  options_.startup_links.clear();
  // The handler is built again from the changed options. With no startup links the answer is null,
  // not an empty array.
  handler_ = shell::gtk::extension_commands(options_);
  EXPECT_EQ(run("plugin:deep-link|get_current"), "ok: null");

  // Commands of other extensions, and those no page is given, are not taken.
  for (const char* other : {"plugin:window|show", "plugin:deep-link|register", "plugin:dialog|open",
                            "plugin:opener|open_path", "plugin:clipboard-manager|clear"}) {
    // "not taken" comes from the handler returning false, which is different from taking the
    // command and answering with an error.
    EXPECT_EQ(run(other), "not taken") << other;
  }
}

}  // namespace
