// The one gate between the paths the UI names and the files a send may read: a file goes out only
// while it holds a live attachment grant, and only the granted file is ever opened for reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "a2a/upload.h"
#include "attach/grants.h"
#include "base/json.h"
#include "base/result.h"

namespace chat {

// Name and content of one file, ready for the agent.
using ResolvedAttachment = a2a::OutgoingAttachment;

inline constexpr std::string_view PICTURE_REFUSED = "That picture can't be sent.";

// The final component of `path` as written (trailing separators ignored); "file" when there is
// none, when it is "..", or when it is not valid UTF-8.
std::string attachment_display_name(std::string_view path);

// One attachment per path, in order. Errors: "read {name}: {os message}" for a path that does not
// resolve or a file that cannot be read (also one that is not a regular file), "{name} can't be
// sent. Attach it again." for a path without a live grant. The first failure ends the call.
base::Result<std::vector<ResolvedAttachment>> resolve_attachment_grants(
    const attach::AttachmentGrants& grants, const std::vector<std::string>& paths);

// The staged view frame as one inline file part {"file": {"bytes", "name"}, "kind": "file"}; an
// empty list without a frame. The grant and the read come before the name rule, which fails with
// PICTURE_REFUSED.
base::Result<std::vector<base::Json>> resolve_view_frame_grant(const attach::AttachmentGrants& grants,
                                                               const std::optional<std::string>& view_frame);

}  // namespace chat
