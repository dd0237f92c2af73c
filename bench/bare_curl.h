// What a bare libcurl loop sets so that it makes the same exchange as http::Client: without these a
// "bare" figure measures something else, e.g. a loopback request sent through the proxy that the
// environment names (the client never proxies loopback), or a smaller receive buffer.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The client's own options for every handle (http/client.cpp ClientImpl::configure).
inline void set_client_options(CURL* easy) {
  static const std::string no_proxy = [] {
    const char* env = std::getenv("no_proxy");
    if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
    std::string list = env != nullptr ? env : "";
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.0/8,::1";
  }();
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
}

// The head's lines kept as they come, as the client keeps its fields.
inline size_t keep_header(char* data, size_t size, size_t count, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(data, size * count);
  return size * count;
}

inline void keep_headers(CURL* easy, std::vector<std::string>& lines) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &keep_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &lines);
}

}  // namespace bench
