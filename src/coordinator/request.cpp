/*
 * Builds service requests, with every entry point ending in `service_request_url`, the one place
 * where the UI language header is added. Text URLs are parsed on the way there.
 */
#include "coordinator/request.h"

#include "coordinator/urls.h"

namespace coordinator {

http::RequestBuilder service_request_url(const http::Client& client, http::Method method,
                                         const base::Url& url) {
  auto builder = client.request(method, url);
  // A builder that already failed is returned untouched, with its error kept for the send.
  if (builder.ok() && account::is_service_host(url)) {
    for (const auto& [name, value] : ui_locale_header(ui_locale())) builder.header(name, value);
  }
  return builder;
}

http::RequestBuilder service_request_str(const http::Client& client, http::Method method,
                                         std::string_view url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) {
    // The parse error travels inside the builder, so callers handle a bad URL and a failed send in
    // one place.
    return http::RequestBuilder::failed(
        client, http::Error(http::ErrorKind::Builder, "builder error: " + parsed.error().message));
  }
  return service_request_url(client, method, *parsed);
}

http::RequestBuilder service_request(const http::Client& client, http::Method method, std::string url) {
  return service_request_str(client, method, url);
}

http::RequestBuilder service_get(const http::Client& client, std::string_view url) {
  return service_request_str(client, http::Method::Get, url);
}

}  // namespace coordinator
