/*
 * Runs a table of media requests through microphone_granted and compares each verdict with the
 * expected one. The function needs no display or window, as a request is plain data.
 */
#include "shell/gtk/media.h"

#include <gtest/gtest.h>

namespace {

using shell::gtk::MediaRequest;

TEST(Media, OnlyTheMicrophoneOfOurOwnPage) {
  struct Case {
    const char* what;
    MediaRequest request;
    bool granted;
  };
  // After the URL come the window's bridge flag and then the microphone, camera and screen flags.
  // A grant needs our own page, the bridge and the microphone alone: adding the camera to a
  // granted row turns it into a refusal.
  const Case cases[] = {
      {"our page, microphone", {"vantor://localhost/index.html", true, true, false, false}, true},
      {"our page with a fragment", {"vantor://localhost/index.html#/chat", true, true, false, false}, true},
      {"camera too", {"vantor://localhost/index.html", true, true, true, false}, false},
      {"camera only", {"vantor://localhost/index.html", true, false, true, false}, false},
      {"screen", {"vantor://localhost/index.html", true, false, false, true}, false},
      {"nothing named", {"vantor://localhost/index.html", true, false, false, false}, false},
      {"an outside page", {"https://example.com/", true, true, false, false}, false},
      {"a look-alike host", {"vantor://localhost.example.com/", true, true, false, false}, false},
      {"a window without the bridge", {"vantor://localhost/index.html", false, true, false, false}, false},
      {"no page yet", {"", true, true, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::microphone_granted(c.request), c.granted) << c.what;
}

}  // namespace
