// The chat commands that are one request to the account's cell route each: presence and typing,
// the inbox, live and resumable turns, UI-drive offers and steps, and archived threads. Writes
// answered 2xx with an empty body give null; reads hand on the service's JSON unchanged.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/session.h"
#include "base/json.h"
#include "base/result.h"

namespace chat {

inline constexpr std::chrono::seconds INBOX_TIMEOUT{20};
inline constexpr std::string_view INVALID_SETUP_PRESENCE = "Invalid connection setup presence";
inline constexpr std::string_view INVALID_OFFER_ANSWER = "Invalid offer answer";
inline constexpr std::string_view INVALID_SESSION = "Invalid session";
inline constexpr std::string_view INVALID_ANSWER = "Invalid answer";

// 1 to 64 ASCII letters, digits, "-" and "_": ids that stand in a path segment unchanged.
bool is_ui_drive_id(std::string_view id);

base::Result<base::Json> me_presence(const account::AppHandle& app, std::string device_id, bool focused,
                                     std::optional<std::string> agent, std::optional<std::string> context_id,
                                     std::optional<std::string> platform, std::optional<std::string> view,
                                     std::optional<base::Json> setup);
base::Result<base::Json> me_typing(const account::AppHandle& app, std::string device_id, std::string agent,
                                   bool typing, std::optional<std::string> context_id);

base::Result<base::Json> fetch_inbox(const account::AppHandle& app,
                                     std::chrono::milliseconds timeout = INBOX_TIMEOUT);
base::Result<base::Json> mark_inbox_read(const account::AppHandle& app, std::optional<std::string> agent,
                                         std::optional<std::string> room_id);

base::Result<base::Json> chat_live_turns(const account::AppHandle& app, std::optional<std::string> agent);
base::Result<void> stop_chat_turn(const account::AppHandle& app, std::string agent, std::string context_id,
                                  std::string message_id);
base::Result<base::Json> chat_resumable(const account::AppHandle& app, std::string agent);

base::Result<base::Json> ui_drive_offers(const account::AppHandle& app);
base::Result<base::Json> ui_drive_offer_answer(const account::AppHandle& app, std::string offer_id,
                                               std::string how);
base::Result<base::Json> ui_drive_stop(const account::AppHandle& app, std::string session,
                                       std::string device_id);
base::Result<base::Json> ui_drive_answer(const account::AppHandle& app, std::string session, std::string step,
                                         base::Json answer, std::string device_id);

base::Result<base::Json> list_archived_threads(const account::AppHandle& app,
                                               std::optional<std::string> agent);
base::Result<base::Json> archive_thread(const account::AppHandle& app, std::string agent,
                                        std::string session_id);
base::Result<base::Json> unarchive_thread(const account::AppHandle& app, std::string agent,
                                          std::string session_id);

}  // namespace chat
