/*
 * Builds one JSON file part per attachment, choosing by size between embedding the bytes and
 * sending them to the agent with a PUT first. Both kinds of part have the same shape and differ
 * only in carrying "bytes" or "uri". Parts gather in a local vector, so a failure on a later
 * attachment discards those already built.
 */
#include "a2a/upload.h"

#include <fmt/format.h>

#include <memory>

#include "a2a/auth.h"
#include "base/encoding.h"
#include "coordinator/readers.h"
#include "coordinator/sender.h"
#include "http/status.h"

namespace a2a {

namespace {

Json inline_part(const OutgoingAttachment& attachment) {
  return Json{{"file", Json{{"bytes", base::base64_encode(attachment.bytes)}, {"name", attachment.name}}},
              {"kind", "file"}};
}

// A base of "h/x//" loses both slashes and gives "h/x/a2a/upload?name=...", with no empty path
// segment.
std::string upload_url(std::string_view base_url, std::string_view name) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return fmt::format("{}/a2a/upload?name={}", base_url, form_urlencode(name));
}

Result<Json> uploaded_part(const AgentConnection& connection, const OutgoingAttachment& attachment,
                           const std::stop_token& stop) {
  auto request = connection.client.request(
      http::Method::Put, base::Url::parse(upload_url(connection.base_url, attachment.name)));
  // The request shares ownership of its own copy of the bytes, so a large file is in memory twice
  // during the upload.
  request.body(std::make_shared<const std::string>(attachment.bytes));
  const auto token = TRY(get_agent_token(connection, std::nullopt, stop));
  // Having no token is not an error: the PUT then goes out without bearer authorization.
  if (token) request.bearer_auth(*token);

  auto response = coordinator::send_service_request(std::move(request), stop);
  if (!response) return base::failf("upload send: {}", response.error().message);
  const std::uint16_t status = response->status();
  // A failed read is held back until the status is judged, so a refusal is still reported as its
  // HTTP status, with empty body text.
  auto body = response->read_all(stop);
  if (!http::is_2xx(status)) {
    return base::failf("upload failed (HTTP {}): {}", coordinator::status_text(status),
                       body ? coordinator::body_text(*body) : std::string());
  }
  if (!body) return base::failf("upload read: {}", body.error().message);
  auto answer = base::parse_json(coordinator::body_text(*body));
  if (!answer) return base::failf("upload parse: {}", answer.error().message);
  auto uri = answer->is_object() ? answer->find("uri") : answer->end();
  // The object test comes first, so `uri` is dereferenced only when it points at a real member.
  if (!answer->is_object() || uri == answer->end() || !uri->is_string()) {
    return base::fail("upload response missing 'uri'");
  }
  return Json{{"file", Json{{"name", attachment.name}, {"uri", *uri}}}, {"kind", "file"}};
}

}  // namespace

Result<std::vector<Json>> upload_attachments(const AgentConnection& connection,
                                             const std::vector<OutgoingAttachment>& attachments,
                                             std::stop_token stop) {
  std::vector<Json> parts;
  parts.reserve(attachments.size());
  for (const OutgoingAttachment& attachment : attachments) {
    // Exactly 5242880 bytes still goes inline, as about 7 million base64 characters; one byte more
    // is uploaded.
    if (attachment.bytes.size() <= INLINE_ATTACHMENT_MAX) {
      parts.push_back(inline_part(attachment));
    } else {
      parts.push_back(TRY(uploaded_part(connection, attachment, stop)));
    }
  }
  return parts;
}

}  // namespace a2a
