// Calls into a registry as the shell makes them, and the answers that come back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/registry.h"
#include "shell/fake/fake_app.h"
#include "shell/shell.h"
#include "shell/states.h"

namespace ipc_test {

// Every answer one call received, with the thread it came from.
class AnswerBox : public std::enable_shared_from_this<AnswerBox> {
 public:
  // The call keeps the box alive, so a late answer from a task never outlives it.
  shell::IpcCall call(std::string command, std::variant<nlohmann::json, std::string> payload,
                      std::string label = "main") {
    shell::IpcCall c;
    c.command = std::move(command);
    c.window_label = std::move(label);
    c.payload = std::move(payload);
    c.respond = [self = shared_from_this()](shell::IpcAnswer a) {
      std::lock_guard lock(self->mu_);
      self->answers_.push_back(std::move(a));
      self->threads_.push_back(std::this_thread::get_id());
      self->cv_.notify_all();
    };
    return c;
  }

  // The first answer, waiting for it up to a generous bound: only a handler that never answers
  // should meet it, and a sanitizer build on a loaded machine can take many seconds over a large
  // body.
  std::optional<shell::IpcAnswer> wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

  std::size_t count() const {
    std::lock_guard lock(mu_);
    return answers_.size();
  }
  std::thread::id answer_thread() const {
    std::lock_guard lock(mu_);
    return threads_.empty() ? std::thread::id() : threads_.front();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<shell::IpcAnswer> answers_;
  std::vector<std::thread::id> threads_;
};

struct Shell {
  shell::FakeApp app;
  shell::States states;

  // Dispatches one call and waits for its answer; none when the registry declined the name.
  std::optional<shell::IpcAnswer> invoke(const ipc::Registry& registry, std::string command,
                                         std::variant<nlohmann::json, std::string> payload,
                                         std::string label = "main") {
    auto box = std::make_shared<AnswerBox>();
    if (!registry.dispatch(box->call(std::move(command), std::move(payload), std::move(label)), app,
                           states)) {
      return std::nullopt;
    }
    auto answer = box->wait();
    if (!answer) ADD_FAILURE() << "no answer within the bound";
    return answer;
  }
};

// One module's commands in a frozen registry, built once for the test binary.
template <auto Register>
const ipc::Registry& registry_of() {
  static const ipc::Registry* r = [] {
    auto* out = new ipc::Registry();
    Register(*out);
    EXPECT_TRUE(out->freeze());
    return out;
  }();
  return *r;
}

inline shell::IpcAnswer error_text(const std::string& message) {
  return {shell::IpcAnswer::Kind::error, nlohmann::json(message).dump()};
}
inline shell::IpcAnswer json_answer(const nlohmann::json& value) {
  return {shell::IpcAnswer::Kind::json, value.dump()};
}

inline std::string describe(const shell::IpcAnswer& a) {
  const char* kind = a.kind == shell::IpcAnswer::Kind::json    ? "json"
                     : a.kind == shell::IpcAnswer::Kind::bytes ? "bytes"
                                                               : "error";
  return std::string(kind) + " " + a.body;
}

// One call as the shell makes it, and its answer; a declined name or a missing answer fails the
// test and gives an empty answer.
inline shell::IpcAnswer call_and_wait(const ipc::Registry& registry, shell::App& app, shell::States& states,
                                      std::string_view command, nlohmann::json args) {
  auto box = std::make_shared<AnswerBox>();
  bool taken = registry.dispatch(box->call(std::string(command), std::move(args)), app, states);
  EXPECT_TRUE(taken) << command;
  auto answer = box->wait();
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return {};
  }
  return *answer;
}

// The error's message, or what came instead, so that a comparison with a message fails telling it.
inline std::string error_message(const shell::IpcAnswer& answer) {
  if (answer.kind != shell::IpcAnswer::Kind::error) return "(not an error) " + describe(answer);
  return nlohmann::json::parse(answer.body).get<std::string>();
}

// The answer's JSON; anything else fails the test.
inline std::optional<nlohmann::json> json_body(std::string_view command, const shell::IpcAnswer& answer) {
  if (answer.kind != shell::IpcAnswer::Kind::json) {
    ADD_FAILURE() << command << ": " << describe(answer);
    return std::nullopt;
  }
  return nlohmann::json::parse(answer.body);
}

}  // namespace ipc_test
