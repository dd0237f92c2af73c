/*
 * Compiles a WebKit content filter that confines top-level document loads to the application's own
 * origin, and hands it to whoever asks. The constructor starts an asynchronous load from the
 * filter store; if that yields nothing, the rules are compiled and saved, and either way the state
 * is finished once. Requests made earlier wait in a list, later ones are answered at once. The
 * callbacks hold weak references, so the lock may be destroyed while an operation is running.
 */
#include "shell/gtk/navigation_lock.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/log.h"
#include "shell/gtk/bridge.h"

namespace shell::gtk {

namespace {

const std::string& rules_text() {
  // Content rules apply in order; the later one lifts the block for our own pages.
  static const std::string text = fmt::format(
      R"([{{"trigger":{{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]}},)"
      R"("action":{{"type":"block"}}}},)"
      R"({{"trigger":{{"url-filter":"^{}/","resource-type":["document"],"load-context":["top-frame"]}},)"
      R"("action":{{"type":"ignore-previous-rules"}}}}])",
      OWN_ORIGIN);
  return text;
}

}  // namespace

bool stopped_by_navigation_lock(const GError* error) {
  // WebKit fails a load its content rules blocked with this policy error, which its public
  // header does not name.
  constexpr int BLOCKED_BY_CONTENT_RULES = 104;
  // Error codes are unique only within their domain, so both must match.
  return error && error->domain == WEBKIT_POLICY_ERROR && error->code == BLOCKED_BY_CONTENT_RULES;
}

struct NavigationLock::State {
  WebKitUserContentFilterStore* store = nullptr;
  std::string identifier;
  std::optional<std::string> own_dir;  // the private folder, removed with the state
  bool done = false;
  WebKitUserContentFilter* filter = nullptr;
  std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;

  ~State() {
    // The filter and the store are released before their folder is deleted. The error code
    // overload keeps a failed removal from throwing out of the destructor.
    if (filter) webkit_user_content_filter_unref(filter);
    if (store) g_object_unref(store);
    if (own_dir) {
      std::error_code ec;
      std::filesystem::remove_all(*own_dir, ec);
    }
  }

  // Takes over the caller's reference to the filter; null means there is none, and the waiting
  // callbacks are told so. `done` is set and the list moved out before they run, so a callback
  // that calls when_ready is answered directly instead of changing the list being walked.
  void finish(WebKitUserContentFilter* made) {
    filter = made;
    done = true;
    auto callbacks = std::move(waiting);
    waiting.clear();
    for (auto& then : callbacks) then(filter);
  }
};

namespace {

using StateRef = std::weak_ptr<NavigationLock::State>;

void on_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
  if (!filter) {
    base::log_line("the navigation lock could not be compiled: {}",
                   error ? error->message : "no reason given");
  }
  if (error) g_error_free(error);
  // The strong reference also keeps the state alive through finish, even if a callback destroys
  // the lock.
  auto state = ref->lock();
  if (!state) {
    // With the state gone nobody else owns the finished filter, so it is released here.
    if (filter) webkit_user_content_filter_unref(filter);
    return;
  }
  state->finish(filter);
}

void on_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(store, result, nullptr);
  auto state = ref->lock();
  if (!state) {
    if (filter) webkit_user_content_filter_unref(filter);
    return;
  }
  if (filter) return state->finish(filter);
  // Not compiled here yet, or by another WebKit: compile it now.
  const std::string& text = rules_text();
  // The bytes are not copied, which is sound because the rules text is a function static that
  // outlives the save.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  // The weak reference passes on to on_saved, which frees it; without the release it would be
  // deleted when this function returns.
  webkit_user_content_filter_store_save(store, state->identifier.c_str(), bytes, nullptr, on_saved,
                                        ref.release());
  g_bytes_unref(bytes);
}

}  // namespace

NavigationLock::NavigationLock(const std::string& store_dir) : state_(std::make_shared<State>()) {
  std::string dir = store_dir;
  if (dir.empty()) {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("vantor-navigation-lock-XXXXXX", &error);
    if (!made) {
      base::log_line("the navigation lock has no folder: {}", error ? error->message : "cannot make one");
      if (error) g_error_free(error);
      // Without a folder the state is finished with no filter, so when_ready answers null instead
      // of waiting for a load that was not started.
      state_->done = true;
      return;
    }
    dir = made;
    // Recorded only for a folder made here, so a directory given by the caller is not deleted with
    // the state.
    state_->own_dir = dir;
    g_free(made);
  }
  // The rules' digest names them, so a changed rule list is compiled anew, never read stale.
  state_->identifier = "navigation-lock-" + base::sha256_hex(rules_text()).substr(0, 16);
  state_->store = webkit_user_content_filter_store_new(dir.c_str());
  // The heap-allocated weak reference belongs to the callback, which deletes it or passes it on.
  webkit_user_content_filter_store_load(state_->store, state_->identifier.c_str(), nullptr, on_loaded,
                                        new StateRef(state_));
}

NavigationLock::~NavigationLock() = default;

// May call `then` before returning, or later from the load or save callback. Callbacks still
// waiting when the lock goes away are dropped uncalled.
void NavigationLock::when_ready(std::function<void(WebKitUserContentFilter*)> then) {
  if (state_->done) return then(state_->filter);
  state_->waiting.push_back(std::move(then));
}

}  // namespace shell::gtk
