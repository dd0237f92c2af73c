// Attachments of one send turned into A2A file parts: small files inline as base64, larger ones
// uploaded to the agent first and referred to by the address it answers with.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "a2a/connection.h"
#include "base/json.h"
#include "base/result.h"

namespace a2a {

// A file of at most this many bytes goes inline; a larger one is uploaded.
inline constexpr std::size_t INLINE_ATTACHMENT_MAX = 5242880;

// One file of a send, after the attachment-grant check; nothing here checks it again.
struct OutgoingAttachment {
  std::string name;   // shown to the agent as it is
  std::string bytes;  // the whole content
};

// The file parts in the order of the attachments. Uploads run one after another, each a PUT of
// the raw bytes to base_url (trailing "/" removed) + "/a2a/upload?name={form-encoded name}" with
// the agent token; the first failure ends the whole call ("upload send: {}", "upload failed
// (HTTP {status}): {body}", "upload read: {}", "upload parse: {}", "upload response missing
// 'uri'", or the token error as it is). Files already uploaded stay on the agent.
Result<std::vector<Json>> upload_attachments(const AgentConnection& connection,
                                             const std::vector<OutgoingAttachment>& attachments,
                                             std::stop_token stop = {});

}  // namespace a2a
