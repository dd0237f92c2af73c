// Requests and their builder: what a request holds before the client sends it.
#include <charconv>
#include <nlohmann/json.hpp>

#include "http/client.h"

namespace http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Head:
      return "HEAD";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Patch:
      return "PATCH";
    case Method::Delete:
      return "DELETE";
  }
  // Reached only when method holds a value that matches none of the cases above; such a value
  // reads as GET.
  return "GET";
}

// Gives none for a request with a stream, since its source is not duplicated. A byte body is not
// duplicated either: both requests point at the same constant buffer, while the headers are copied
// and can then differ.
std::optional<Request> Request::try_clone() const {
  if (stream) return std::nullopt;
  Request copy;
  copy.method = method;
  copy.url = url;
  copy.headers = headers;
  copy.bytes = bytes;
  copy.timeout = timeout;
  return copy;
}

// --- RequestBuilder ------------------------------------------------------------------------------------

RequestBuilder::RequestBuilder(Client client, Result<Request> request)
    : client_(std::move(client)), request_(std::move(request)) {}

// Stores the error where the request would be, so the setters change nothing and build() hands
// this error back.
RequestBuilder RequestBuilder::failed(Client client, Error error) {
  return RequestBuilder(std::move(client), std::unexpected(std::move(error)));
}

// Appends, so a repeated name keeps its earlier values. A bad field replaces the whole request
// with an error, and later setters return early, so the first error is the one build() reports.
RequestBuilder& RequestBuilder::header(std::string_view name, std::string_view value) & {
  if (!request_) return *this;
  if (!is_token(name)) {
    request_ = fail(ErrorKind::Builder, "builder error: invalid header name");
  } else if (!is_valid_header_value(value)) {
    // The name has passed is_token by now and can be quoted; the value is left out of the message.
    request_ = fail(ErrorKind::Builder, fmt::format("builder error: invalid value for header {}", name));
  } else {
    request_->headers.add(std::string(name), std::string(value));
  }
  return *this;
}

RequestBuilder& RequestBuilder::headers(const Headers& fields) & {
  // Going through header() checks each field. After the first bad one the remaining calls do
  // nothing.
  for (const auto& [name, value] : fields) header(name, value);
  return *this;
}

RequestBuilder& RequestBuilder::bearer_auth(std::string_view token) & {
  if (!request_) return *this;
  if (!is_valid_header_value(token)) {
    request_ = fail(ErrorKind::Builder, "builder error: invalid value for header Authorization");
    return *this;
  }
  // set rather than add: a second call, or an Authorization field added before, leaves one value
  // and not two.
  request_->headers.set("Authorization", fmt::format("Bearer {}", token));
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes) & {
  return body(std::make_shared<const std::string>(std::move(bytes)));
}

RequestBuilder& RequestBuilder::body(std::shared_ptr<const std::string> bytes) & {
  if (!request_) return *this;
  // A request carries either bytes or a stream, so setting one drops the other; stream() does the
  // reverse.
  request_->stream = nullptr;
  request_->stream_length.reset();
  request_->bytes = std::move(bytes);
  return *this;
}

RequestBuilder& RequestBuilder::json(const nlohmann::json& value) & {
  if (!request_) return *this;
  std::string text;
  // dump() throws when a string in the value is not valid UTF-8; the exception becomes the
  // builder's error here.
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    request_ = fail(ErrorKind::Builder, fmt::format("builder error: JSON body: {}", e.what()));
    return *this;
  }
  // A content type set earlier is kept, in whatever case its name was written. One given through
  // header() after this call is appended as a second field, so it has to come first.
  if (!request_->headers.contains("content-type")) request_->headers.add("content-type", "application/json");
  return body(std::move(text));
}

// Without a length the size stays unknown until build(), which can take it from a content-length
// field.
RequestBuilder& RequestBuilder::stream(BodySource source, std::optional<std::uint64_t> length) & {
  if (!request_) return *this;
  request_->bytes = nullptr;
  request_->stream = std::move(source);
  request_->stream_length = length;
  return *this;
}

RequestBuilder& RequestBuilder::timeout(std::chrono::milliseconds limit) & {
  if (request_) request_->timeout = limit;
  return *this;
}

std::optional<RequestBuilder> RequestBuilder::try_clone() const {
  // A failed builder still clones, error included; none is returned only when the request holds a
  // stream.
  if (!request_) return RequestBuilder(client_, request_);
  auto copy = request_->try_clone();
  if (!copy) return std::nullopt;
  return RequestBuilder(client_, std::move(*copy));
}

Result<Request> RequestBuilder::build() && {
  if (!request_) return std::move(request_);
  // A stated length must be the true one; libcurl writes the field from the body itself.
  if (auto stated = request_->headers.get("content-length")) {
    // No body at all counts as 0 bytes, so a stated "0" agrees with it.
    std::uint64_t have = request_->bytes ? request_->bytes->size() : 0;
    bool known = !request_->stream || request_->stream_length;
    if (request_->stream && request_->stream_length) have = *request_->stream_length;
    // Compared as text: for the 5-byte body "hello" the field "5" passes, while "6" and "05" are
    // both refused.
    if (known && *stated != std::to_string(have)) {
      return fail(ErrorKind::Builder, "builder error: content-length does not match the body");
    }
    if (request_->stream && !request_->stream_length) {
      std::uint64_t n = 0;
      auto r = std::from_chars(stated->data(), stated->data() + stated->size(), n);
      // The whole field must be one number that fits: "12a" stops before the end, and an empty or
      // too large value sets ec.
      if (r.ec != std::errc() || r.ptr != stated->data() + stated->size()) {
        return fail(ErrorKind::Builder, "builder error: invalid content-length");
      }
      request_->stream_length = n;
    }
  }
  return std::move(request_);
}

// Uses the builder up. A builder error is returned from here and execute is not reached.
Result<Response> RequestBuilder::send(std::stop_token stop) && {
  auto client = client_;
  auto request = TRY(std::move(*this).build());
  return client.execute(std::move(request), std::move(stop));
}

}  // namespace http
