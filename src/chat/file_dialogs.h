// The native file dialogs of chat: picking files to attach, and the save dialog of a download
// (the recording download uses it too), with the rule that turns an outside name into the name
// the save dialog suggests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/grants.h"
#include "base/json.h"
#include "base/result.h"
#include "ipc/args.h"
#include "shell/extensions.h"
#include "shell/shell.h"

namespace chat {

inline constexpr std::size_t SUGGESTED_NAME_MAX_CHARS = 200;

// The last part of `name` after "/" or "\", without control characters, cut to 200 characters
// and trimmed of white space; "download" when that leaves "", "." or "..".
std::string sanitize_download_name(std::string_view name);

// Shows the save dialog over the window labelled `parent` and waits, without a limit, for the
// person: the chosen path, none when they cancelled (or the dialog went unanswered), or
// "save location: {}" for an answer that names no local file.
base::Result<std::optional<std::filesystem::path>> save_location_dialog(shell::App& app,
                                                                        std::optional<std::string> parent,
                                                                        std::string_view suggested_name);

// "pick_attachments": the picked files that could be granted, as the dialog named them, in its
// order; [] on cancel. Expired grants go either way.
base::Result<base::Json> pick_attachments(shell::App& app, const ipc::CallingWindow& window,
                                          attach::AttachmentGrants& grants);

namespace detail {
// Blocks until `show` has answered through its callback, or dropped it uncalled (none).
std::optional<std::vector<shell::ChosenFile>> wait_for_files(
    const std::function<void(shell::FilesAnswer)>& show);
}  // namespace detail

}  // namespace chat
