// Microphone capture for our pages: media streams on, and WebKit's permission requests
// answered here. Nothing is remembered: each process decides afresh.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::gtk {

struct MediaRequest {
  std::string_view page_uri;  // the webview's top document
  bool our_page = false;      // a window with the bridge, so the page is ours by construction
  bool audio = false;
  bool video = false;
  bool display = false;
};

// Only the microphone, only for our own page.
bool microphone_granted(const MediaRequest& request);

// Turns media streams (and WebRTC, for our pages) on for a view; under automation WebKit's mock
// capture devices stand in for hardware.
void enable_media(WebKitWebView* view, bool our_page, bool automation);

}  // namespace shell::gtk
