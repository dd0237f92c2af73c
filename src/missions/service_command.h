// The road of the mission, Job, app package and needs-you commands to the account's cell: one
// described request over the cell-relay helper, its answer read with `read_service_json`. The
// request carries the route's bearer token, a compact JSON body whose object members go out in
// byte order of their keys (or none: a write then says "Content-Length: 0" and has no content
// type), and no time-out unless the command sets one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "coordinator/relay_command.h"
#include "coordinator/service_context.h"
#include "http/client.h"
#include "shell/shell.h"

namespace missions {

using coordinator::RelayCommand;
using coordinator::RelayPiece;

// A literal piece of the path, written as it is ("/missions", "/state").
inline RelayPiece path(std::string text) { return coordinator::fixed_piece(std::move(text)); }
// A caller's value as exactly one path segment, "/" and the value percent-encoded. The caller has
// refused "." and ".." before: no path can hold them as a segment.
inline RelayPiece segment(std::string value) { return coordinator::id_piece({}, std::move(value)); }

// Exactly "." or "..".
bool is_dot_segment(std::string_view id);

// 1 to 200 bytes of ASCII letters, digits, ".", "_", ":" and "-", and neither "." nor "..".
bool is_mission_id(std::string_view id);

// "native:" and a fresh random version-4 UUID: the key that makes a repeated write one write.
base::Result<std::string> native_reference();

// `method` to the base URL and `pieces`; answers read under `label`, and a transport failure
// reads "{label}: {client error}" unless the caller sets another `transport_label`.
RelayCommand service_command(http::Method method, std::vector<RelayPiece> pieces, std::string label,
                             std::optional<base::Json> body = std::nullopt);
// The same command, whose failed answer also shows a "detail" object's "message" as the error.
RelayCommand with_detail_message(RelayCommand command);

// The account's service context; its failure text ("not signed in") is the answer, unsent.
base::Result<coordinator::ServiceContext> service_context_of(shell::App& app);

// The service context, the command's own check (when it has one), then the one request.
base::Result<base::Json> run_service_command(shell::App& app, const RelayCommand& command);

}  // namespace missions
