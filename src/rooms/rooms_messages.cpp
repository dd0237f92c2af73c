/*
 * Turns each action inside a room into a POST. Most go through room_post(), which builds the
 * command, and run(), which sends it; report() and switch_room() are thin layers over these for
 * the flag reports and the bodiless switches. Stopping a turn takes another path: it fetches the
 * service context, builds the full address itself and sends the command straight to that address
 * with the context's token. That path checks the room id with refuse_dot_id() before building the
 * address.
 */
#include "rooms/rooms_messages.h"

#include <fmt/format.h>

#include <utility>

#include "base/url.h"
#include "coordinator/relay_command.h"
#include "coordinator/service_context.h"

namespace rooms {
namespace {

using coordinator::fixed_piece;
using coordinator::id_piece;
using coordinator::RelayAnswer;
using coordinator::RelayCommand;
using http::Method;

// Stands in only when no device id is given; a given but empty id is sent as it is.
constexpr char DEFAULT_DEVICE_ID[] = "ombrel-client";

// A POST under /rooms/{roomId}; a service that answers it with nothing has still done it, so an
// empty 2xx answer is null rather than a failure that would invite a second try.
RelayCommand room_post(std::string room_id, std::string tail, std::string label, base::Json body) {
  RelayCommand c;
  c.method = Method::Post;
  c.url.path = {fixed_piece("/rooms"), id_piece("roomId", std::move(room_id))};
  if (!tail.empty()) c.url.path.push_back(fixed_piece(std::move(tail)));
  c.body = std::move(body);
  // The label is copied here before the next line moves it away. In the other order
  // transport_label would be taken from a moved-from string.
  c.transport_label = label;
  c.label = std::move(label);
  c.answer = RelayAnswer::WriteJson;
  return c;
}

base::Result<base::Json> run(shell::App& app, const RelayCommand& command) {
  return coordinator::run_relay_command(app, command);
}

// The relay helper's own refusal, so that every room command words it the same way.
base::Result<void> refuse_dot_id(std::string key, std::string_view id) {
  // The probe is never sent. It holds just the one id piece, since only the check's verdict is
  // wanted.
  RelayCommand probe;
  probe.url.path = {id_piece(std::move(key), std::string(id))};
  return coordinator::refuse_dot_identifiers(probe);
}

// `word` names both the path and the label, `flag` the JSON key. Typing true with no device id
// posts {"device_id":"ombrel-client","typing":true} to /rooms/{roomId}/typing.
base::Result<base::Json> report(shell::App& app, std::string room_id, std::string word, const char* flag,
                                bool value, std::optional<std::string> device_id) {
  base::Json body = {{"device_id", device_id.value_or(DEFAULT_DEVICE_ID)}, {flag, value}};
  std::string tail = "/" + word;
  return run(app, room_post(std::move(room_id), std::move(tail), "room " + word, std::move(body)));
}

// `word` serves as the path tail and starts the label: "pause" gives "/pause" and "pause room".
// The body is an empty object.
base::Result<base::Json> switch_room(shell::App& app, std::string room_id, std::string_view word) {
  return run(app, room_post(std::move(room_id), fmt::format("/{}", word), fmt::format("{} room", word),
                            base::Json::object()));
}

}  // namespace

base::Result<RoomTurnCancel> room_turn_cancel_url(std::string_view base, std::string_view room_id,
                                                  std::uint64_t turn_seq, std::string speaker_id) {
  // Must come before the formatting: percent-encoding leaves dots as they are, and URL
  // normalization would fold a ".." segment into its parent, so the request would land on another
  // path.
  TRY(refuse_dot_id("roomId", room_id));
  // `base` is used as given, so it should not end in a slash. Room r1 and turn 7 give
  // {base}/rooms/r1/turns/7/cancel.
  std::string url = fmt::format("{}/rooms/{}/turns/{}/cancel", base,
                                base::percent_encode(room_id, base::EncodeSet::SpecialPathSegment), turn_seq);
  return RoomTurnCancel{std::move(url), base::Json{{"speaker_id", std::move(speaker_id)}}};
}

base::Result<base::Json> post_room_message(shell::App& app, std::string room_id, std::string text) {
  return run(app, room_post(std::move(room_id), "/message", "post room message",
                            base::Json{{"text", std::move(text)}}));
}

base::Result<base::Json> cancel_room_turn(shell::App& app, std::string room_id, std::uint64_t turn_seq,
                                          std::string speaker_id) {
  // The context is fetched first, so when it fails, that error is returned whatever the room id
  // is.
  coordinator::ServiceContext context = TRY(coordinator::service_context(app));
  TRY(refuse_dot_id("roomId", room_id));
  RoomTurnCancel turn = TRY(room_turn_cancel_url(context.base_url, room_id, turn_seq, std::move(speaker_id)));
  // The built URL is the whole address: it stands in for the base, with no pieces after it.
  RelayCommand c;
  c.method = Method::Post;
  c.body = std::move(turn.body);
  c.label = "stop room turn";
  c.transport_label = "stop room turn";
  c.answer = RelayAnswer::WriteJson;
  // Skips run() because the address and token are already in hand. The token can be moved out of
  // the context now, as base_url was last needed for building the URL.
  return coordinator::send_relay_command({std::move(turn.url), std::move(context.bearer_token)}, c);
}

base::Result<base::Json> update_room_obligation(shell::App& app, std::string room_id,
                                                std::string obligation_id, std::string action,
                                                std::optional<std::uint64_t> expected_version,
                                                std::optional<std::string> reason,
                                                std::optional<std::string> assignee_id) {
  // All four keys are always present. An absent assignee or reason becomes "", so the service
  // cannot tell it from an empty one; an absent version becomes null, which stays distinct from a
  // given 0.
  base::Json body = {
      {"action", std::move(action)},
      {"assignee_id", assignee_id.value_or("")},
      {"expected_version", expected_version ? base::Json(*expected_version) : base::Json(nullptr)},
      {"reason", reason.value_or("")},
  };
  RelayCommand c =
      room_post(std::move(room_id), "/contract/obligations", "update Room obligation", std::move(body));
  // Appended after the fixed tail, giving /rooms/{roomId}/contract/obligations/{obligationId}. It
  // is an id piece under its own key, not part of the tail, because the tail is passed on as fixed
  // text.
  c.url.path.push_back(id_piece("obligationId", std::move(obligation_id)));
  return run(app, c);
}

base::Result<base::Json> room_presence(shell::App& app, std::string room_id, bool focused,
                                       std::optional<std::string> device_id) {
  return report(app, std::move(room_id), "presence", "focused", focused, std::move(device_id));
}

base::Result<base::Json> room_typing(shell::App& app, std::string room_id, bool typing,
                                     std::optional<std::string> device_id) {
  return report(app, std::move(room_id), "typing", "typing", typing, std::move(device_id));
}

base::Result<base::Json> edit_room_members(shell::App& app, std::string room_id, std::vector<std::string> add,
                                           std::vector<std::string> remove) {
  // Both arrays exist from the start, so an empty list is sent as [] and not left out: adding a1
  // alone gives {"add":["a1"],"remove":[]}. Order and duplicates are kept, and an id in both lists
  // is sent in both.
  base::Json body = {{"add", base::Json::array()}, {"remove", base::Json::array()}};
  for (auto& id : add) body["add"].push_back(std::move(id));
  for (auto& id : remove) body["remove"].push_back(std::move(id));
  return run(app, room_post(std::move(room_id), "/members", "edit room members", std::move(body)));
}

// The counterpart of archive_room(), with the same empty object as its body.
base::Result<base::Json> unarchive_room(shell::App& app, std::string room_id) {
  return switch_room(app, std::move(room_id), "unarchive");
}

base::Result<base::Json> pause_room(shell::App& app, std::string room_id) {
  return switch_room(app, std::move(room_id), "pause");
}

base::Result<base::Json> unpause_room(shell::App& app, std::string room_id) {
  return switch_room(app, std::move(room_id), "unpause");
}

}  // namespace rooms
