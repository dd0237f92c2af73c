/*
 * Runs the same checks over the different ways of building a service request. A table of builders
 * gives them one signature, and the tests send through each in turn to a registered and an
 * unregistered fake server, or hand them URLs that cannot be used. The registered hosts and the
 * interface locale are process-wide, so the locale is cleared again before the test ends.
 */
#include "coordinator/request.h"

#include "coordinator/client.h"
#include "coordinator/urls.h"
#include "fakes/fake_server.h"

namespace {

using fakes::Answer;
using fakes::FakeServer;
using http::Method;

// Every builder, each given the same URL its own way.
const std::vector<std::pair<std::string, std::function<http::RequestBuilder(const std::string&)>>>&
builders() {
  // The order counts: recorded requests are matched to builders by index, and entry 0 sends the
  // request made after the locale is cleared.
  static const std::vector<std::pair<std::string, std::function<http::RequestBuilder(const std::string&)>>>
      ALL = {
          {"service_get",
           [](const std::string& url) {
             return coordinator::service_get(coordinator::shared_http_client(), url);
           }},
          {"service_request_url",
           [](const std::string& url) {
             auto parsed = base::Url::parse(url);
             // The check does not stop the function and the next line dereferences the result, so
             // callers must pass a URL that parses.
             EXPECT_TRUE(parsed);
             return coordinator::service_request_url(coordinator::shared_http_client(), Method::Get, *parsed);
           }},
          {"service_request",
           [](const std::string& url) {
             return coordinator::service_request(coordinator::shared_http_client(), Method::Get,
                                                 std::string(url));
           }},
          {"service_request_str",
           [](const std::string& url) {
             return coordinator::service_request_str(coordinator::shared_http_client(), Method::Get, url);
           }},
      };
  return ALL;
}

TEST(ServiceRequest, LocaleHeaderGoesOnlyToRegisteredOrigins) {
  FakeServer service, stranger;
  for (auto* s : {&service, &stranger}) s->set_handler([](const auto&) { return Answer::reply(200); });
  account::register_service_host(service.base_url());
  coordinator::set_ui_locale_value("de-CH");
  for (const auto& [name, build] : builders()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(build(service.url("/v1/x?q=1")).send());
    ASSERT_TRUE(build(stranger.url("/v1/x?q=1")).send());
  }
  // Clearing the locale keeps it out of later tests and sets up the last request, which must carry
  // no locale header.
  coordinator::set_ui_locale_value(std::nullopt);
  ASSERT_TRUE(builders()[0].second(service.url("/cleared")).send());

  auto to_service = service.requests();
  // One request from each of the four builders plus the one sent after clearing makes five.
  ASSERT_EQ(to_service.size(), builders().size() + 1);
  for (std::size_t i = 0; i < builders().size(); ++i) {
    SCOPED_TRACE(builders()[i].first);
    EXPECT_EQ(to_service[i].target, "/v1/x?q=1");
    EXPECT_EQ(to_service[i].header("x-a2a-ui-locale"), "de-CH");
    EXPECT_EQ(to_service[i].count("authorization"), 0u);
    EXPECT_TRUE(to_service[i].header("x-vantor-client-version"));
  }
  EXPECT_EQ(to_service.back().count("x-a2a-ui-locale"), 0u);
  for (const auto& r : stranger.requests()) {
    EXPECT_EQ(r.count("x-a2a-ui-locale"), 0u);
    EXPECT_TRUE(r.header("x-vantor-client-platform")) << "identity headers go to everybody";
  }
}

TEST(ServiceRequest, UnusableUrlGivesAnErrorBuilder) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/hosts", "127.0.0.1:9/no-scheme", "http://"}) {
    for (const auto& [name, build] : builders()) {
      // This builder takes an already parsed URL, so text that does not parse cannot reach it. The
      // others take the text and must hold the failure until the send.
      if (name == "service_request_url" && !base::Url::parse(url)) continue;
      SCOPED_TRACE(name + " " + url);
      auto builder = build(url);
      EXPECT_FALSE(builder.ok());
      auto sent = std::move(builder).send();
      ASSERT_FALSE(sent);
      // The Builder kind separates a request that could not be built from one that failed on the
      // network.
      EXPECT_EQ(sent.error().kind, http::ErrorKind::Builder);
    }
  }
}

}  // namespace
