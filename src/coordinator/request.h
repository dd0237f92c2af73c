// The request builders of every coordinator and cell request. They add the UI language toward the
// service's own origins and nothing else: no authorization, no identity headers (the client puts
// those on every request).
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "http/client.h"

namespace coordinator {

http::RequestBuilder service_get(const http::Client& client, std::string_view url);
// A URL already built by the segment builders.
http::RequestBuilder service_request_url(const http::Client& client, http::Method method,
                                         const base::Url& url);
// URL text that the caller formatted and hands over.
http::RequestBuilder service_request(const http::Client& client, http::Method method, std::string url);
// URL text that stays the caller's.
http::RequestBuilder service_request_str(const http::Client& client, http::Method method,
                                         std::string_view url);

}  // namespace coordinator
