// The libcurl-based HTTP/1.1 client: blocking calls from task threads, streamed response bodies,
// cancellation through std::stop_token, connection reuse across calls.
//
// A send returns as soon as the response head has arrived; the body is then read chunk by chunk
// by whoever holds the Response. Only http and https are spoken, also across redirects, which the
// client follows itself (at most MAX_REDIRECTS) so that it can drop credentials when the origin
// changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/error.h"
#include "http/headers.h"
#include "rt/rt.h"

namespace http {

inline constexpr std::size_t MAX_REDIRECTS = 10;

enum class Method { Get, Head, Post, Put, Patch, Delete };
std::string_view method_name(Method method);

// Fills `buffer` with the next bytes of a streamed request body; 0 ends the body.
using BodySource = std::function<Result<std::size_t>(std::span<char> buffer)>;

struct Request {
  Method method = Method::Get;
  base::Url url;  // absolute http or https
  Headers headers;
  std::shared_ptr<const std::string> bytes;  // body of bytes; a duplicate shares it
  BodySource stream;                         // streamed body; such a request cannot be duplicated
  std::optional<std::uint64_t> stream_length;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included

  bool has_body() const { return bytes != nullptr || static_cast<bool>(stream); }
  // None for a streamed body, which can be read only once.
  std::optional<Request> try_clone() const;
};

struct ClientConfig {
  std::optional<std::chrono::milliseconds> connect_timeout;
  Headers default_headers;               // put on every request that does not carry the name itself
  std::string user_agent;                // no User-Agent header when empty
  std::size_t body_buffer = 256 * 1024;  // bytes held per response before its transfer pauses
};

namespace detail {
struct ClientImpl;
struct Transfer;
}  // namespace detail

class RequestBuilder;
class Response;

// A handle: copies share one connection pool and one configuration.
class Client {
 public:
  // A client without libcurl behind it; every request fails. build() is the way to a real one.
  Client() = default;
  static Result<Client> build(ClientConfig config = {});

  RequestBuilder request(Method method, std::string_view url) const;
  RequestBuilder request(Method method, const base::Url& url) const;
  RequestBuilder get(std::string_view url) const;

  // Sends and returns once the response head has arrived. A stop ends the transfer at once and
  // closes its connection.
  Result<Response> execute(Request request, std::stop_token stop = {}) const;

  const ClientConfig& config() const;
  bool same_as(const Client& other) const { return impl_ == other.impl_; }

 private:
  std::shared_ptr<detail::ClientImpl> impl_;
};

// A request under construction, or the error that building it met; an error builder sends nothing.
class RequestBuilder {
 public:
  RequestBuilder(Client client, Result<Request> request);
  static RequestBuilder failed(Client client, Error error);

  RequestBuilder& header(std::string_view name, std::string_view value) &;
  RequestBuilder&& header(std::string_view name, std::string_view value) && {
    return std::move(header(name, value));
  }
  RequestBuilder& headers(const Headers& fields) &;
  RequestBuilder&& headers(const Headers& fields) && { return std::move(headers(fields)); }
  RequestBuilder& bearer_auth(std::string_view token) &;
  RequestBuilder&& bearer_auth(std::string_view token) && { return std::move(bearer_auth(token)); }
  RequestBuilder& body(std::string bytes) &;
  RequestBuilder&& body(std::string bytes) && { return std::move(body(std::move(bytes))); }
  RequestBuilder& body(std::shared_ptr<const std::string> bytes) &;
  RequestBuilder&& body(std::shared_ptr<const std::string> bytes) && {
    return std::move(body(std::move(bytes)));
  }
  // Compact JSON with "content-type: application/json" unless one is set already.
  RequestBuilder& json(const nlohmann::json& value) &;
  RequestBuilder&& json(const nlohmann::json& value) && { return std::move(json(value)); }
  RequestBuilder& stream(BodySource source, std::optional<std::uint64_t> length = std::nullopt) &;
  RequestBuilder&& stream(BodySource source, std::optional<std::uint64_t> length = std::nullopt) && {
    return std::move(stream(std::move(source), length));
  }
  RequestBuilder& timeout(std::chrono::milliseconds limit) &;
  RequestBuilder&& timeout(std::chrono::milliseconds limit) && { return std::move(timeout(limit)); }

  bool ok() const { return request_.has_value(); }
  const Error* error() const { return request_ ? nullptr : &request_.error(); }
  const Request* request() const { return request_ ? &*request_ : nullptr; }
  const Client& client() const { return client_; }

  // None when the request cannot be duplicated (a streamed body). An error builder clones.
  std::optional<RequestBuilder> try_clone() const;

  Result<Request> build() &&;
  Result<Response> send(std::stop_token stop = {}) &&;

 private:
  Client client_;
  Result<Request> request_;
};

// A response whose head has arrived. Dropping it before its body is read ends the transfer.
class Response {
 public:
  // A response that never touched the network, with its whole body at hand.
  static Response canned(std::uint16_t status, Headers headers, std::string url, std::string body = {});

  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const Headers& headers() const { return headers_; }
  // The URL that answered: the request's own, or the last one a redirect led to.
  const std::string& url() const { return url_; }
  std::size_t redirects() const { return redirects_; }

  // The next bytes of the body as they arrive; none once the body has ended. When `until` passes
  // first the error is ErrorKind::Deadline and the transfer stays as it was.
  Result<std::optional<std::string>> read_chunk(std::stop_token stop = {},
                                                rt::Deadline until = rt::Deadline::never());
  // The same into `chunk`, whose storage the next reads reuse; false once the body has ended.
  Result<bool> read_chunk_into(std::string& chunk, std::stop_token stop = {},
                               rt::Deadline until = rt::Deadline::never());
  // The rest of the body; more than `limit` bytes is an error.
  Result<std::string> read_all(std::stop_token stop = {}, std::size_t limit = SIZE_MAX);

 private:
  friend class Client;
  Response();

  std::uint16_t status_ = 0;
  std::string reason_;
  Headers headers_;
  std::string url_;
  std::size_t redirects_ = 0;
  std::optional<std::string> canned_body_;
  std::unique_ptr<detail::Transfer> transfer_;
};

}  // namespace http
