// Keeps the main frame of a window that shows our page on our own pages before any request
// leaves: a content rule that blocks every top-frame document load but ours, checked in the web
// process ahead of the network. WebKit's own navigation decision cannot tell the main frame from
// a subframe, and its response decision comes after the request went out.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace shell::gtk {

// Whether a failed main-frame load is one that the lock stopped.
bool stopped_by_navigation_lock(const GError* error);

// The compiled rule list, made once per process. Main thread only.
class NavigationLock {
 public:
  // Starts compiling into `store_dir`, reusing what an earlier run compiled there; with an empty
  // folder, into a private one that goes with this object.
  explicit NavigationLock(const std::string& store_dir);
  ~NavigationLock();
  NavigationLock(const NavigationLock&) = delete;
  NavigationLock& operator=(const NavigationLock&) = delete;

  // Runs `then` with the filter once it is ready, at once when it is; with nullptr when it could
  // not be made (the cause is logged).
  void when_ready(std::function<void(WebKitUserContentFilter*)> then);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace shell::gtk
