// The command registry and dispatcher. Each owning module registers its commands with their
// parameter lists; the command surface freezes the registry, and the shell then hands it every
// IPC call. A quick command runs to its end on the calling (event-loop) thread; a task command is
// moved into a task on rt::TaskPool::global() and reads its arguments there.
//
//   r.task("get_room_messages", &rooms::get_room_messages,
//          ipc::text("roomId"), ipc::opt_i64("before"), ipc::opt_u32("limit"));
//
// The handler takes one parameter per descriptor, in the same order: arguments by value (read
// from the payload by key), ipc::calling_window as const CallingWindow&, ipc::state<T>("T") as T&,
// ipc::raw_request as const RawRequest&, ipc::app_handle as shell::App&. It returns a value, a
// base::Result<T> or a std::expected<T, E> with an ipc::ErrorObject E; void and Result<void>
// answer null, ipc::Bytes answers raw bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/answer.h"
#include "ipc/args.h"
#include "shell/shell.h"
#include "shell/states.h"

namespace ipc {

enum class Kind { quick, task };

inline constexpr std::size_t MIN_NAME_LENGTH = 7;
inline constexpr std::size_t MAX_NAME_LENGTH = 33;

// One command as the command table describes it.
struct CommandInfo {
  std::string name;
  Kind kind = Kind::task;
  std::vector<std::string> arguments;  // "key:type", "?" marking an optional one, in reading order
  std::vector<std::string> context;    // "window", "raw" and state names, in parameter order
  std::string answer;                  // null, json, bytes or error; "|Name" for an error object
  std::string owner;                   // the module that registered it
};

// ---- parameter descriptors --------------------------------------------------------------------

template <class T>
struct Arg {
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}
constexpr Arg<std::string> text(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::string>> opt_text(std::string_view key) { return {key}; }
constexpr Arg<bool> flag(std::string_view key) { return {key}; }
constexpr Arg<std::optional<bool>> opt_flag(std::string_view key) { return {key}; }
constexpr Arg<std::uint32_t> u32(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::uint32_t>> opt_u32(std::string_view key) { return {key}; }
constexpr Arg<std::uint64_t> u64(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::uint64_t>> opt_u64(std::string_view key) { return {key}; }
constexpr Arg<std::int64_t> i64(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::int64_t>> opt_i64(std::string_view key) { return {key}; }
constexpr Arg<double> number(std::string_view key) { return {key}; }
constexpr Arg<std::optional<double>> opt_number(std::string_view key) { return {key}; }
constexpr Arg<Json> json_value(std::string_view key) { return {key}; }
constexpr Arg<std::optional<Json>> opt_json_value(std::string_view key) { return {key}; }
constexpr Arg<std::vector<std::string>> text_list(std::string_view key) { return {key}; }
constexpr Arg<std::map<std::string, std::string>> text_map(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::pair<double, double>>> opt_pair(std::string_view key) { return {key}; }
constexpr Arg<Channel> channel(std::string_view key) { return {key}; }
template <Record R>
constexpr Arg<R> record(std::string_view key) {
  return {key};
}
template <Record R>
constexpr Arg<std::vector<R>> record_list(std::string_view key) {
  return {key};
}

struct WindowParam {};
inline constexpr WindowParam calling_window{};

struct RawParam {};
inline constexpr RawParam raw_request{};

// Every handler may have the application handle; the command table does not list it.
struct AppParam {};
inline constexpr AppParam app_handle{};

// A managed state, by type. The name is the one the command table uses.
template <class S>
struct StateParam {
  std::string_view name;
};
template <class S>
constexpr StateParam<S> state(std::string_view name) {
  return {name};
}

// "Command {name} not found": the shell's answer when dispatch() declines a call.
std::string not_found_text(std::string_view name);
// "{command}: state {state} is not registered yet": a command called before its state exists.
std::string unregistered_state_text(std::string_view command, std::string_view state);

namespace detail {

template <class P>
struct Slot;

template <class T>
struct Slot<Arg<T>> {
  std::optional<T> value;
  bool load(const Arg<T>& d, Call& call, Responder& r) {
    auto v = read_arg<T>(call, d.key);
    if (!v) {
      r.error_text(v.error().message);
      return false;
    }
    value.emplace(std::move(*v));
    return true;
  }
  T&& get() { return std::move(*value); }
};

template <>
struct Slot<WindowParam> {
  CallingWindow window;
  bool load(const WindowParam&, Call& call, Responder&) {
    window.label = call.window_label;
    return true;
  }
  const CallingWindow& get() const { return window; }
};

template <>
struct Slot<RawParam> {
  RawRequest raw;
  bool load(const RawParam&, Call& call, Responder&) {
    if (auto* body = std::get_if<std::string>(&call.payload)) raw.body = std::move(*body);
    raw.headers = std::move(call.headers);
    return true;
  }
  const RawRequest& get() const { return raw; }
};

template <>
struct Slot<AppParam> {
  shell::App* app = nullptr;
  bool load(const AppParam&, Call& call, Responder&) {
    app = call.app;
    return true;
  }
  shell::App& get() const { return *app; }
};

template <class S>
struct Slot<StateParam<S>> {
  S* state = nullptr;
  // A page can call before start-up has registered every state: that is an answer, not a crash.
  bool load(const StateParam<S>& d, Call& call, Responder& r) {
    // Instantiated only for a real handler, so until then S may be merely declared.
    state = call.states ? call.states->template find<S>() : nullptr;
    if (!state) {
      r.error_text(unregistered_state_text(call.command, d.name));
      return false;
    }
    return true;
  }
  S& get() const { return *state; }
};

template <class P>
struct ArgOf {
  static constexpr bool is_arg = false;
};
template <class T>
struct ArgOf<Arg<T>> {
  static constexpr bool is_arg = true;
  using type = T;
};

template <class P>
void describe_param(const P& p, CommandInfo& info) {
  if constexpr (ArgOf<P>::is_arg) {
    info.arguments.push_back(fmt::format("{}:{}", p.key, arg_token<typename ArgOf<P>::type>()));
  } else if constexpr (std::is_same_v<P, WindowParam>) {
    info.context.emplace_back("window");
  } else if constexpr (std::is_same_v<P, RawParam>) {
    info.context.emplace_back("raw");
  } else if constexpr (std::is_same_v<P, AppParam>) {
  } else {
    info.context.emplace_back(p.name);
  }
}

}  // namespace detail

class Registry {
 public:
  using Runner = std::function<void(Call&, Responder&)>;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The module that later registrations belong to.
  void set_owner(std::string_view module) { owner_ = module; }

  template <class F, class... P>
  void quick(std::string_view name, F handler, P... params) {
    add(Kind::quick, name, std::move(handler), params...);
  }
  template <class F, class... P>
  void task(std::string_view name, F handler, P... params) {
    add(Kind::task, name, std::move(handler), params...);
  }

  // Ends registration. Fails, naming every fault, on a bad or repeated name or a registration
  // after freezing; dispatch() answers nothing before this succeeded.
  base::Result<void> freeze();
  bool frozen() const { return frozen_; }

  std::size_t size() const { return entries_.size(); }
  // In registration order.
  std::vector<CommandInfo> describe() const;
  const CommandInfo* find(std::string_view name) const;

  // The shell's IPC handler. False, leaving `call` untouched, for a name that is not a command;
  // otherwise true once the call is answered (quick) or handed to its task.
  bool dispatch(shell::IpcCall&& call, shell::App& app, shell::States& states) const;

 private:
  struct Entry {
    CommandInfo info;
    Runner run;
  };

  template <class F, class... P>
  void add(Kind kind, std::string_view name, F handler, P... params);
  void insert(CommandInfo info, Runner run);
  std::shared_ptr<const Entry> lookup(std::string_view name) const;

  std::vector<std::shared_ptr<const Entry>> entries_;
  std::array<std::vector<std::shared_ptr<const Entry>>, MAX_NAME_LENGTH + 1> by_length_;
  std::vector<std::string> faults_;
  std::string owner_;
  bool frozen_ = false;
};

// dispatch() bound to one shell, as shell::IpcHandler.
shell::IpcHandler make_ipc_handler(std::shared_ptr<const Registry> registry, shell::App& app,
                                   shell::States& states);

template <class F, class... P>
void Registry::add(Kind kind, std::string_view name, F handler, P... params) {
  CommandInfo info;
  info.name = std::string(name);
  info.kind = kind;
  info.owner = owner_;
  (detail::describe_param(params, info), ...);

  using R = std::invoke_result_t<const F&, decltype(std::declval<detail::Slot<P>&>().get())...>;
  info.answer = answer_kind<R>();
  Runner run = [handler = std::move(handler), params...](Call& call, Responder& r) {
    std::tuple<detail::Slot<P>...> slots;
    bool loaded = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (std::get<I>(slots).load(params, call, r) && ...);
    }
    (std::index_sequence_for<P...>{});
    if (!loaded) return;
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
      return std::invoke(handler, std::get<I>(slots).get()...);
    };
    if constexpr (std::is_void_v<R>) {
      invoke(std::index_sequence_for<P...>{});
      r.json_text("null");
    } else {
      answer_result(r, invoke(std::index_sequence_for<P...>{}));
    }
  };
  insert(std::move(info), std::move(run));
}

}  // namespace ipc
