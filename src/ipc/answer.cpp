#include "ipc/answer.h"

#include <fmt/format.h>

#include "base/json_write.h"
#include "rt/rt.h"

namespace ipc {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // An unanswered call must not vanish because its responder was replaced.
    Responder old(std::move(*this));
    command_ = std::move(other.command_);
    respond_ = std::exchange(other.respond_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (!respond_) return;
  try {
    error_text(fmt::format("internal error in {}: the call ended without an answer", command_));
  } catch (...) {
    // Out of memory while answering: nothing more can be done for this call.
  }
}

void Responder::send(shell::IpcAnswer answer) {
  Respond respond = std::exchange(respond_, nullptr);
  if (!respond) return;
  try {
    respond(std::move(answer));
  } catch (const std::exception& e) {
    rt::report_panic({fmt::format("answering {}: {}", command_, e.what()), {}, {}});
  } catch (...) {
    rt::report_panic({fmt::format("answering {}: unknown exception", command_), {}, {}});
  }
}

void Responder::error_text(std::string_view message) {
  // Replacing invalid UTF-8 keeps the error itself from failing to serialise.
  send({shell::IpcAnswer::Kind::error, base::compact_json(nlohmann::json(std::string(message)))});
}

}  // namespace ipc
