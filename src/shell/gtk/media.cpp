#include "shell/gtk/media.h"

#include "base/log.h"
#include "shell/gtk/bridge.h"

namespace shell::gtk {
namespace {

// WebKit names no frame here: it answers frames of other origins itself (the microphone's
// permissions policy is 'self'), and a frame of our origin can use the top document anyway.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const bool our_page = GPOINTER_TO_INT(data) != 0;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    const MediaRequest asked{
        .page_uri = uri ? uri : "",
        .our_page = our_page,
        .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
        .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
        .display = webkit_user_media_permission_is_for_display_device(media) != FALSE,
    };
    if (microphone_granted(asked)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    base::log_line("media: refused a capture request from {}", asked.page_uri);
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

bool microphone_granted(const MediaRequest& request) {
  return request.our_page && is_own_uri(request.page_uri) && request.audio && !request.video &&
         !request.display;
}

void enable_media(WebKitWebView* view, bool our_page, bool automation) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, our_page);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // A no-op on a WebKit built without WebRTC; one built with it then offers it to our pages.
  webkit_settings_set_enable_webrtc(settings, our_page);
  webkit_settings_set_enable_mock_capture_devices(settings, automation && our_page);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), GINT_TO_POINTER(our_page));
}

}  // namespace shell::gtk
