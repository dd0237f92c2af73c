// Quick handlers that answer after they have returned, once something they started on the main
// loop is over (a drag of files out of a window). The handler takes ipc::answer_later as
// ipc::AnswerLater&:
//
//   r.quick("start_file_drag", &start_file_drag, ipc::app_handle, ipc::answer_later, ...);
//
// keep() takes the call's answer channel over; what the handler then returns is not sent. The
// kept Responder answers once, whenever its owner answers, or with the "ended without an answer"
// text when it is dropped unanswered. The handler still returns at once, so the main loop neither
// blocks nor nests, and other calls are answered in the meantime.
#pragma once

#include <optional>
#include <utility>

#include "ipc/registry.h"

namespace ipc {

struct LaterParam {};
inline constexpr LaterParam answer_later{};

class AnswerLater {
 public:
  explicit AnswerLater(Responder& responder) : responder_(&responder) {}
  Responder keep() { return std::move(*responder_); }

 private:
  Responder* responder_;
};

namespace detail {

template <>
struct Slot<LaterParam> {
  std::optional<AnswerLater> later;
  bool load(const LaterParam&, Call&, Responder& r) {
    later.emplace(r);
    return true;
  }
  AnswerLater& get() { return *later; }
};

// Nothing the command table lists: the answer channel is every call's.
template <>
inline void describe_param<LaterParam>(const LaterParam&, CommandInfo&) {}

}  // namespace detail
}  // namespace ipc
