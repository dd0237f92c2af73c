// Matching, threads, answers and faults of the dispatcher.
#include <condition_variable>
#include <expected>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "attach/commands.h"
#include "harness.h"
#include "ipc/answer_later.h"
#include "rt/rt.h"
#include "shell/fake/fake_main_loop.h"
#include "voice/commands.h"

namespace {

using ipc::Json;
using ipc_test::error_text;
using ipc_test::json_answer;
using namespace std::chrono_literals;

// Collects what reaches the panic hook while a test runs.
class PanicRecorder {
 public:
  // Takes the current hook out and keeps it to be put back later. The new hook holds `this`, so
  // the recorder has to outlive whatever may still report a panic.
  PanicRecorder() : previous_(rt::take_panic_hook()) {
    rt::set_panic_hook([this](const rt::PanicInfo& info) {
      // Task commands run on workers, so the hook can be called on another thread than the one
      // reading the messages.
      std::lock_guard lock(mu_);
      messages_.push_back(info.message);
    });
  }
  ~PanicRecorder() { rt::set_panic_hook(previous_); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  rt::PanicHook previous_;
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};

TEST(Dispatch, MatchesWholeNamesExactly) {
  ipc::Registry r;
  r.task(
      "get_job", [](std::string id) { return id; }, ipc::text("jobId"));
  // A registry dispatches nothing until it is frozen, so each test registers first, freezes, and
  // only then calls.
  ASSERT_TRUE(r.freeze());
  ipc_test::Shell shell;

  auto answer = shell.invoke(r, "get_job", Json{{"jobId", "j1"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(ipc_test::describe(*answer), ipc_test::describe(json_answer("j1")));

  const std::string long_name(34, 'a');
  for (std::string name :
       {"Get_job", "get_job ", " get_job", "get", "get_jo", "get_jobs", "get-job", long_name.c_str()}) {
    // Dispatch is called directly because Shell::invoke returns just an empty optional for a
    // declined name, while this test has to look at the call afterwards.
    auto box = std::make_shared<ipc_test::AnswerBox>();
    auto call = box->call(name, Json::object());
    EXPECT_FALSE(r.dispatch(std::move(call), shell.app, shell.states)) << name;
    // A declined call is left to the shell, which still holds its answer channel.
    ASSERT_TRUE(call.respond) << name;
    EXPECT_EQ(box->count(), 0u);
  }
  // The name is quoted as it came, so its trailing space and the one in the sentence make two.
  EXPECT_EQ(ipc::not_found_text("get_job "), "Command get_job  not found");
}

TEST(Dispatch, QuickRunsOnTheMainThreadAndTaskOnAWorker) {
  shell::FakeMainLoop loop;  // marks this thread as the event-loop thread
  struct Seen {
    std::mutex mu;
    bool on_main = false;
    std::thread::id thread;
  };
  auto quick_seen = std::make_shared<Seen>();
  auto task_seen = std::make_shared<Seen>();
  // Makes a handler that notes where it ran. The notes are shared, so the handler stored in the
  // registry and the test both keep them alive.
  auto record = [](std::shared_ptr<Seen> seen) {
    return [seen] {
      std::lock_guard lock(seen->mu);
      seen->on_main = rt::on_main_thread();
      seen->thread = std::this_thread::get_id();
    };
  };
  ipc::Registry r;
  r.quick("quick_cmd", record(quick_seen));
  r.task("task_cmd", record(task_seen));
  ASSERT_TRUE(r.freeze());
  ipc_test::Shell shell;

  auto quick_box = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(r.dispatch(quick_box->call("quick_cmd", Json::object()), shell.app, shell.states));
  EXPECT_EQ(quick_box->count(), 1u) << "a quick command is answered before dispatch returns";
  // No lock is needed to read these: the handler ran on this very thread, inside dispatch.
  EXPECT_TRUE(quick_seen->on_main);
  EXPECT_EQ(quick_seen->thread, std::this_thread::get_id());

  auto task_box = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(r.dispatch(task_box->call("task_cmd", Json::object()), shell.app, shell.states));
  auto answer = task_box->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ipc_test::describe(*answer), "json null");
  // The answer follows the handler's return, so the notes are filled by now. The lock pairs with
  // the one the worker took to write them.
  std::lock_guard lock(task_seen->mu);
  EXPECT_FALSE(task_seen->on_main);
  EXPECT_NE(task_seen->thread, std::this_thread::get_id());
}

TEST(Dispatch, CallsOfOneTaskCommandRunAtTheSameTime) {
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  ipc::Registry r;
  r.task(
      "send_message_stream",
      [meeting](std::string id) -> base::Result<std::string> {
        // The first call counts 1 and waits, which releases the lock and lets the second in. That
        // one counts 2, wakes the first and passes its own check at once. Run one after the other,
        // the first call would time out with "alone".
        std::unique_lock lock(meeting->mu);
        ++meeting->arrived;
        meeting->cv.notify_all();
        // Only a second call running alongside lets the first one finish in time.
        if (!meeting->cv.wait_for(lock, 10s, [&] { return meeting->arrived == 2; }))
          return base::fail("alone");
        return id;
      },
      ipc::text("agentId"));
  ASSERT_TRUE(r.freeze());
  ipc_test::Shell shell;
  auto a = std::make_shared<ipc_test::AnswerBox>();
  auto b = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(r.dispatch(a->call("send_message_stream", Json{{"agentId", "a"}}), shell.app, shell.states));
  ASSERT_TRUE(r.dispatch(b->call("send_message_stream", Json{{"agentId", "b"}}), shell.app, shell.states));
  // The bound is longer than the handler's own 10 seconds, so calls run in turn show up as the
  // answer "alone" and not as a missing one.
  auto answer_a = a->wait(20s);
  auto answer_b = b->wait(20s);
  ASSERT_TRUE(answer_a && answer_b);
  EXPECT_EQ(ipc_test::describe(*answer_a), ipc_test::describe(json_answer("a")));
  EXPECT_EQ(ipc_test::describe(*answer_b), ipc_test::describe(json_answer("b")));
}

TEST(Dispatch, AThrowingHandlerIsAnsweredAndReported) {
  // Declared first and so destroyed last, after the registry and the shell.
  PanicRecorder panics;
  ipc::Registry r;
  // The two handlers cover both kinds of throw: a std::exception, whose what() is passed on, and a
  // bare int, which has no text and becomes "unknown exception".
  r.quick("quick_boom", []() -> Json { throw std::runtime_error("boom"); });
  r.task(
      "task_boom", [](std::string) -> Json { throw 42; }, ipc::text("x"));
  ASSERT_TRUE(r.freeze());
  ipc_test::Shell shell;

  auto quick = shell.invoke(r, "quick_boom", Json::object());
  ASSERT_TRUE(quick);
  EXPECT_EQ(ipc_test::describe(*quick), ipc_test::describe(error_text("internal error in quick_boom: boom")));
  // The argument is there to be absent later: neither the answer nor the panic message may contain
  // "secret value", which the exact comparisons below ensure.
  auto task = shell.invoke(r, "task_boom", Json{{"x", "secret value"}});
  ASSERT_TRUE(task);
  EXPECT_EQ(ipc_test::describe(*task),
            ipc_test::describe(error_text("internal error in task_boom: unknown exception")));

  // The messages are read as soon as the task's answer is in, so the hook must be called before
  // the answer is sent. Each invoke waits for its answer, which fixes the order of the two.
  auto messages = panics.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "command quick_boom: boom");
  EXPECT_EQ(messages[1], "command task_boom: unknown exception");
}

TEST(Dispatch, ResultsBecomeAnswers) {
  ipc::Registry r;
  r.quick("void_cmd", [] {});
  r.quick("ok_void_cmd", []() -> base::Result<void> { return {}; });
  r.quick("failing_cmd", []() -> base::Result<void> { return base::fail("list jobs: timed out"); });
  r.quick("none_cmd", [] { return std::optional<std::string>(); });
  // ipc::Never stands for a success that cannot happen; the answer column for such a command is
  // just "error".
  r.task("refusing_cmd",
         []() -> base::Result<ipc::Never> { return base::fail("native drag tracking is macOS-only"); });
  // The byte 0xff never occurs in valid UTF-8, so nlohmann refuses to serialize the string and the
  // caller gets that exception's text as an error.
  r.quick("bad_utf8_cmd", [] { return std::string("\xff"); });
  r.task(
      "livekit_token",
      [](std::string agent) -> std::expected<Json, attach::DesktopError> {
        if (agent == "up")
          return std::unexpected(attach::DesktopError{"desktop_unavailable", "old", true, false});
        // The last field is optional. Here it is empty and its key is left out of the answer,
        // whereas the false given for "up" is written out.
        if (agent == "down")
          return std::unexpected(attach::DesktopError{"session_expired", "sign in", false, {}});
        return Json{{"token", "t"}};
      },
      ipc::text("agentId"));
  r.task(
      "recording_request_status",
      [](std::string op) -> std::expected<Json, voice::RecordingError> {
        if (op == "full")
          return std::unexpected(voice::RecordingError{"Access changed: x", 409, "recording.access_changed"});
        // With neither status nor code set, the error object has the message alone.
        return std::unexpected(voice::RecordingError{"offline", {}, {}});
      },
      ipc::text("operation"));
  ASSERT_TRUE(r.freeze());
  ipc_test::Shell shell;
  auto answer = [&](std::string command, Json payload = Json::object()) {
    auto a = shell.invoke(r, std::move(command), std::move(payload));
    return a ? ipc_test::describe(*a) : std::string("<none>");
  };

  EXPECT_EQ(answer("void_cmd"), "json null");
  EXPECT_EQ(answer("ok_void_cmd"), "json null");
  EXPECT_EQ(answer("failing_cmd"), "error \"list jobs: timed out\"");
  EXPECT_EQ(answer("none_cmd"), "json null");
  EXPECT_EQ(answer("refusing_cmd"), "error \"native drag tracking is macOS-only\"");
  EXPECT_TRUE(answer("bad_utf8_cmd").starts_with("error \"[json.exception.type_error.316]"));
  EXPECT_EQ(answer("livekit_token", {{"agentId", "a"}}), "json {\"token\":\"t\"}");
  EXPECT_EQ(
      answer("livekit_token", {{"agentId", "up"}}),
      "error "
      "{\"code\":\"desktop_unavailable\",\"reason\":\"old\",\"retryable\":true,\"upgrade_available\":false}");
  EXPECT_EQ(answer("livekit_token", {{"agentId", "down"}}),
            "error {\"code\":\"session_expired\",\"reason\":\"sign in\",\"retryable\":false}");
  // Argument failures stay texts, also for commands that reject with objects.
  EXPECT_EQ(answer("livekit_token"),
            "error \"invalid args `agentId` for command `livekit_token`: command livekit_token missing "
            "required key "
            "agentId\"");
  // Bodies are compared as text, so the key order counts: message, status, code is the order of
  // the struct's fields and not the alphabet's.
  EXPECT_EQ(answer("recording_request_status", {{"operation", "full"}}),
            "error {\"message\":\"Access changed: x\",\"status\":409,\"code\":\"recording.access_changed\"}");
  EXPECT_EQ(answer("recording_request_status", {{"operation", "list"}}), "error {\"message\":\"offline\"}");

  // The answer column is derived from the handler's return type: a Result<void> gives "null", and
  // an error type of its own is named after the bar.
  EXPECT_EQ(r.find("livekit_token")->answer, "json|DesktopError");
  EXPECT_EQ(r.find("failing_cmd")->answer, "null");
  EXPECT_EQ(r.find("refusing_cmd")->answer, "error");
}

TEST(Dispatch, ContextParametersComeFromTheShell) {
  struct Counter {
    int calls = 0;
  };
  ipc::Registry r;
  // The descriptors after the handler fill its parameters by position. Only `needs` is read from
  // the payload.
  r.quick(
      "tray_update",
      [](Counter& counter, shell::App& app, const ipc::CallingWindow& window, std::uint32_t needs) {
        app.emit("counted", {{"calls", ++counter.calls}, {"window", window.label}, {"needs", needs}});
      },
      ipc::state<Counter>("Counter"), ipc::app_handle, ipc::calling_window, ipc::u32("needs"));
  ASSERT_TRUE(r.freeze());
  // The app handle is passed to the handler but not listed as context, so the table has no entry
  // for it.
  EXPECT_EQ(r.find("tray_update")->context, (std::vector<std::string>{"Counter", "window"}));
  ipc_test::Shell shell;
  // The state has to be managed before the first call that asks for it.
  ASSERT_TRUE(shell.states.manage<Counter>());
  // Both calls get the same Counter, so the second event carries calls 2; a fresh one per call
  // would give 1 again.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(shell.invoke(r, "tray_update", Json{{"needs", 3}}, "badge-a-1"));
  auto events = shell.app.events_named("counted");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, (Json{{"calls", 2}, {"window", "badge-a-1"}, {"needs", 3}}));
}

TEST(Dispatch, RegistrationFaultsFailTheFreeze) {
  // Registering reports nothing by itself. The faults are gathered and freeze returns them in one
  // message, so one run names every bad registration.
  ipc::Registry r;
  r.quick("show_main_window", [] {});
  r.quick("show_main_window", [] {});
  r.quick("Show_main", [] {});
  r.quick("short", [] {});
  r.quick(std::string(34, 'a'), [] {});
  ipc_test::Shell shell;
  // The name is registered, yet the call is declined because the registry is still open.
  EXPECT_FALSE(r.dispatch(std::make_shared<ipc_test::AnswerBox>()->call("show_main_window", Json::object()),
                          shell.app, shell.states))
      << "nothing is dispatched before the freeze";
  auto frozen = r.freeze();
  ASSERT_FALSE(frozen);
  const std::string& text = frozen.error().message;
  EXPECT_NE(text.find("show_main_window registered twice"), std::string::npos) << text;
  EXPECT_NE(text.find("`Show_main` is not a command name"), std::string::npos) << text;
  EXPECT_NE(text.find("`short` is not a command name"), std::string::npos) << text;
  EXPECT_NE(text.find("`" + std::string(34, 'a') + "` is not a command name"), std::string::npos) << text;

  ipc::Registry late;
  ASSERT_TRUE(late.freeze());
  // Registering after a freeze adds nothing, so the size stays 0, but the attempt is remembered
  // and makes the next freeze fail.
  late.quick("show_main_window", [] {});
  EXPECT_EQ(late.size(), 0u);
  EXPECT_FALSE(late.freeze());
}

// A quick handler that keeps its answer channel returns at once; the call is answered later,
// once, with what the keeper sends, and meanwhile the loop answers other calls.
TEST(Dispatch, AQuickHandlerMayKeepItsAnswerForLater) {
  ipc::Registry r;
  std::vector<ipc::Responder> kept;
  r.quick(
      "start_file_drag",
      [&](ipc::AnswerLater& later, bool keep) -> base::Result<std::string> {
        // Returning before keep() is called leaves the answer with the dispatcher, which sends
        // this error at once.
        if (!keep) return base::fail("not kept");
        kept.push_back(later.keep());
        // Once the channel is kept the returned value is thrown away; this text would show up in
        // the box if it were not.
        return "not sent";
      },
      ipc::answer_later, ipc::flag("keep"));
  r.quick("app_build_info", [] { return 7; });
  ASSERT_TRUE(r.freeze());
  ASSERT_EQ(r.find("start_file_drag")->context, std::vector<std::string>{}) << "nothing the table lists";
  ipc_test::Shell shell;

  auto box = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(r.dispatch(box->call("start_file_drag", Json{{"keep", true}}), shell.app, shell.states));
  EXPECT_EQ(box->count(), 0u) << "the handler's own value is not the answer";
  auto other = shell.invoke(r, "app_build_info", Json::object());
  ASSERT_TRUE(other);
  EXPECT_EQ(ipc_test::describe(*other), "json 7");
  ASSERT_EQ(kept.size(), 1u);
  kept.front().json_text("null");
  // A responder that has answered ignores further values, so the box still holds one answer,
  // "null".
  kept.front().json_text("1");
  ASSERT_EQ(box->count(), 1u);
  EXPECT_EQ(ipc_test::describe(*box->wait()), "json null");

  auto refused = shell.invoke(r, "start_file_drag", Json{{"keep", false}});
  ASSERT_TRUE(refused) << "a handler that does not keep it answers at once";
  EXPECT_EQ(ipc_test::describe(*refused), ipc_test::describe(error_text("not kept")));

  auto dropped = std::make_shared<ipc_test::AnswerBox>();
  ASSERT_TRUE(r.dispatch(dropped->call("start_file_drag", Json{{"keep", true}}), shell.app, shell.states));
  // Two responders are destroyed here. The one from the first call has already answered and sends
  // nothing, while the second, still unanswered, sends the error.
  kept.clear();
  ASSERT_EQ(dropped->count(), 1u) << "a kept channel dropped unanswered still answers";
  EXPECT_EQ(
      ipc_test::describe(*dropped->wait()),
      ipc_test::describe(error_text("internal error in start_file_drag: the call ended without an answer")));
}

TEST(Responder, AnswersExactlyOnce) {
  std::vector<shell::IpcAnswer> answers;
  // Every responder below reports to this one list. The inner blocks end their lives one after
  // another, which gives the answers a fixed order.
  auto collect = [&](shell::IpcAnswer a) { answers.push_back(std::move(a)); };
  {
    ipc::Responder r("get_job", collect);
    r.json_text("1");
    r.json_text("2");
  }
  { ipc::Responder dropped("get_job", collect); }
  {
    ipc::Responder replaced("list_jobs", collect);
    // Assigning over an unanswered responder first ends its own call, so list_jobs gets the error
    // before get_job is taken over. The temporary moved from sends nothing.
    replaced = ipc::Responder("get_job", collect);
    replaced.bytes("x");
  }
  // One answer comes from the first block, one from the dropped responder and two from the
  // replaced one. The ignored json_text("2") adds none.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(ipc_test::describe(answers[0]), "json 1");
  EXPECT_EQ(ipc_test::describe(answers[1]),
            ipc_test::describe(error_text("internal error in get_job: the call ended without an answer")));
  EXPECT_EQ(ipc_test::describe(answers[2]),
            ipc_test::describe(error_text("internal error in list_jobs: the call ended without an answer")));
  EXPECT_EQ(ipc_test::describe(answers[3]), "bytes x");
}

}  // namespace
