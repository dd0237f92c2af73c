// The extension commands of pages and the page scripts that use them.
#include "base/log.h"
#include "rt/rt.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/core.h"
#include "shell/gtk/extensions.h"
#include "shell/gtk/plugin_args.h"

namespace shell::gtk {

namespace {

using nlohmann::json;

// Links that would open inside the page or a new window go to the default application instead:
// a primary click on a link whose target (its own, else the page's base target) is "_blank",
// and a ctrl- or shift-click on any link. Clicks the page handled, and those with meta or alt,
// are left alone.
constexpr const char* LINK_SCRIPT = R"JS((function () {
  'use strict';
  const V = window.__VANTOR__;
  if (!V || window.top !== window) return;
  const invoke = V.invoke;
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) return node;
    }
    return null;
  }
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = linkOf(event);
    if (!link) return;
    let url;
    try { url = new URL(link.href); } catch (e) { return; }
    if (!SCHEMES.includes(url.protocol)) return;
    const base = document.querySelector('base[target]');
    const target = link.getAttribute('target') || (base ? base.getAttribute('target') : '') || '';
    if (target.toLowerCase() !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";

// alert and confirm as native message boxes; confirm answers with a promise.
constexpr const char* DIALOG_SCRIPT = R"JS((function () {
  'use strict';
  const V = window.__VANTOR__;
  if (!V) return;
  const invoke = V.invoke;
  const text = (value) => (value === undefined ? '' : String(value));
  window.alert = function alert(message) {
    invoke('plugin:dialog|message', { message: text(message), title: null, kind: 'info', buttons: 'ok' }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return invoke('plugin:dialog|message', { message: text(message), title: null, kind: 'info', buttons: 'ok-cancel' })
      .then((button) => button === 'Ok');
  };
})();
)JS";

// The page's Notification interface as desktop notifications; permission is granted.
constexpr const char* NOTIFICATION_SCRIPT = R"JS((function () {
  'use strict';
  const V = window.__VANTOR__;
  if (!V) return;
  const invoke = V.invoke;
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required");
      const o = options == null ? {} : options;
      this.title = String(title);
      this.body = o.body == null ? '' : String(o.body);
      this.tag = o.tag == null ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;
      const fire = (type) => {
        const event = new Event(type);
        this.dispatchEvent(event);
        const handler = this['on' + type];
        if (typeof handler === 'function') handler.call(this, event);
      };
      invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } })
        .then(() => fire('show'), () => fire('error'));
    }
    close() {}
    static get permission() { return 'granted'; }
    static get maxActions() { return 0; }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();
)JS";

// Turns a command's result into its response: the value as JSON on success, otherwise only the
// error's message.
void answer(IpcCall& call, const base::Result<json>& r) {
  call.respond(r ? json_answer(*r) : error_answer(r.error().message));
}

// Builds the dialog from the call's arguments and stops at the first bad one, so a dialog is never
// shown from half-read input. Only message is required; a kind or buttons left out keeps the
// default of MessageDialog.
base::Result<MessageDialog> read_dialog(const Args& args) {
  MessageDialog d;
  d.message = TRY(args.text("message"));
  d.title = TRY(args.opt_text("title"));
  if (auto kind = TRY(args.opt_text("kind"))) {
    if (*kind == "info") {
      d.kind = DialogKind::info;
    } else if (*kind == "warning") {
      d.kind = DialogKind::warning;
    } else if (*kind == "error") {
      d.kind = DialogKind::error;
    } else {
      return args.invalid("kind", "expected one of `info`, `warning`, `error`");
    }
  }
  const json* buttons = TRY(args.value("buttons"));
  if (!buttons) return d;
  // Shared by two failures: a string that names no known set, and a value that is neither a string
  // nor a map.
  constexpr std::string_view EXPECTED =
      "expected `ok`, `ok-cancel`, `yes-no` or a map with `ok` and an optional `cancel` label";
  if (buttons->is_string()) {
    const auto& b = buttons->get_ref<const std::string&>();
    if (b == "ok") {
      d.buttons.set = DialogButtons::Set::ok;
    } else if (b == "ok-cancel") {
      d.buttons.set = DialogButtons::Set::ok_cancel;
    } else if (b == "yes-no") {
      d.buttons.set = DialogButtons::Set::yes_no;
    } else {
      return args.invalid("buttons", EXPECTED);
    }
    return d;
  }
  if (!buttons->is_object()) return args.invalid("buttons", EXPECTED);
  // A map gives custom labels: {"ok": "Save"} yields the custom set with one button, and adding
  // "cancel" yields two. Both results are checked before they are dereferenced below, and a bad ok
  // is reported ahead of a bad cancel.
  auto ok = base::req_text(*buttons, "ok");
  auto cancel = base::opt_text(*buttons, "cancel");
  if (!ok) return args.invalid("buttons", ok.error().message);
  if (!cancel) return args.invalid("buttons", cancel.error().message);
  d.buttons = {DialogButtons::Set::custom, std::move(*ok), std::move(*cancel)};
  return d;
}

// Reads the nested options map that NOTIFICATION_SCRIPT sends. Errors inside it are reported
// against options, the argument the caller passed; a missing body becomes an empty string, while a
// missing title fails.
base::Result<Notification> read_notification(const Args& args) {
  const json* options = TRY(args.value("options"));
  if (!options) return args.invalid("options", "missing required key options");
  if (!options->is_object())
    return args.invalid("options", base::json_invalid_type(*options, "a map").message);
  auto title = base::req_text(*options, "title");
  if (!title) return args.invalid("options", title.error().message);
  auto body = base::opt_text(*options, "body");
  if (!body) return args.invalid("options", body.error().message);
  return Notification{std::move(*title), body->value_or("")};
}

// Accepts either one path or a list in paths, and path wins when both are given. With path
// "/tmp/a" the result is a list of one, so the caller has a single loop for both forms. When
// neither is there the error names path.
base::Result<std::vector<std::string>> read_paths(const Args& args) {
  if (auto path = TRY(args.opt_text("path"))) return std::vector<std::string>{*path};
  const json* paths = TRY(args.value("paths"));
  if (!paths) return args.invalid("path", "missing required key path");
  auto list = base::as_strings(*paths);
  if (!list) return args.invalid("paths", list.error().message);
  return std::move(*list);
}

}  // namespace

// The returned handler keeps its own copy of the options. It returns true when it has taken the
// call, even if the answer is an error, and false when the command is not one of its own.
IpcHandler extension_commands(const ExtensionOptions& options) {
  return [o = options](IpcCall&& incoming) -> bool {
    // This refers into incoming, so no branch may read cmd once it has moved incoming into call.
    const std::string& cmd = incoming.command;
    if (cmd == "plugin:opener|open_url") {
      IpcCall call = std::move(incoming);
      Args args(call);
      // The lambda is called on the spot so that TRY has a function to return from: a failed step
      // ends the lambda, and its error becomes the answer instead of leaving the handler.
      answer(call, [&]() -> base::Result<json> {
        auto url = TRY(args.text("url"));
        TRY(o.opener->open_url(url));
        // An empty json is null, the answer of commands that succeed without a value.
        return json();
      }());
      return true;
    }
    if (cmd == "plugin:opener|reveal_item_in_dir") {
      IpcCall call = std::move(incoming);
      Args args(call);
      answer(call, [&]() -> base::Result<json> {
        // Paths are revealed in order and the first failure ends the loop. If the second of three
        // fails, the first has already been revealed, the third is not tried, and the page gets
        // the error.
        for (const auto& path : TRY(read_paths(args))) TRY(o.opener->reveal_item_in_dir(path));
        return json();
      }());
      return true;
    }
    if (cmd == "plugin:dialog|message") {
      IpcCall call = std::move(incoming);
      auto dialog = read_dialog(Args(call));
      if (!dialog) {
        call.respond(error_answer(dialog.error().message));
        return true;
      }
      // The dialog's parent is the window whose page made the call, found again by this label when
      // the dialog is built.
      std::string parent = call.window_label;
      o.dialogs->message(
          std::move(*dialog), std::move(parent),
          [respond = call.respond](DialogChoice choice) { respond(json_answer(choice.button)); });
      return true;
    }
    if (cmd == "plugin:deep-link|get_current") {
      // Without startup links the answer is null, not an empty list. The links are not used up, so
      // a repeated call gets the same answer.
      incoming.respond(json_answer(o.startup_links.empty() ? json() : json(o.startup_links)));
      return true;
    }
    if (cmd == "plugin:notification|is_permission_granted") {
      incoming.respond(json_answer(true));
      return true;
    }
    // Both commands answer the same word that NOTIFICATION_SCRIPT gives for
    // Notification.permission; nobody is asked.
    if (cmd == "plugin:notification|request_permission" || cmd == "plugin:notification|permission_state") {
      incoming.respond(json_answer("granted"));
      return true;
    }
    if (cmd == "plugin:notification|notify") {
      IpcCall call = std::move(incoming);
      auto n = read_notification(Args(call));
      if (!n) {
        call.respond(error_answer(n.error().message));
        return true;
      }
      // The notification service is a bus call away: never on the main thread.
      rt::TaskPool::global().spawn(
          [notifier = o.notifier, n = std::move(*n), respond = call.respond](std::stop_token) {
            // This runs on a pool thread after the handler may have returned, which is why
            // notifier, text and respond are all captured by value. The response is sent from that
            // thread too.
            auto shown = notifier->notify(n);
            respond(shown ? json_answer(json()) : error_answer(shown.error().message));
          });
      return true;
    }
    if (cmd == "plugin:clipboard-manager|read_text") {
      // Only respond is needed later, so it is copied and the rest of the call is left where it
      // is.
      o.clipboard->read_text([respond = incoming.respond](base::Result<std::string> text) {
        respond(text ? json_answer(*text) : error_answer(text.error().message));
      });
      return true;
    }
    if (cmd == "plugin:clipboard-manager|write_text") {
      IpcCall call = std::move(incoming);
      Args args(call);
      answer(call, [&]() -> base::Result<json> {
        // A missing text returns before the clipboard is touched; a text that write_text rejects
        // becomes the error answer.
        TRY(o.clipboard->write_text(TRY(args.text("text"))));
        return json();
      }());
      return true;
    }
    // No branch has moved incoming at this point, so the next handler receives it whole.
    return false;
  };
}

// Each script does nothing when window.__VANTOR__ is missing, so that object has to exist before
// they run.
std::vector<std::string> extension_page_scripts() {
  return {LINK_SCRIPT, DIALOG_SCRIPT, NOTIFICATION_SCRIPT};
}

// Fills in the backends the caller left unset, then hooks them into app_options, which is changed
// in place. A backend supplied by the caller is kept.
std::shared_ptr<Extensions> Extensions::install(ExtensionOptions options, GtkAppOptions& app_options) {
  // The defaults have to be made before options is moved below, since they read on_shortcut and
  // app_name from it.
  if (!options.hotkeys) options.hotkeys = make_hotkeys(options.on_shortcut);
  if (!options.opener) options.opener = make_opener();
  if (!options.dialogs) options.dialogs = make_dialogs();
  if (!options.notifier) options.notifier = make_notifier(options.app_name);
  if (!options.clipboard) options.clipboard = make_clipboard();
  auto ext = std::make_shared<Extensions>(std::move(options));

  // The handler copies the options and not ext, so it does not depend on the returned object
  // staying alive.
  IpcHandler mine = extension_commands(ext->options_);
  // The handler already installed is moved out before its slot is overwritten, then called from
  // the new one. For a command both know, ours wins.
  IpcHandler theirs = std::move(app_options.plugins);
  app_options.plugins = [mine = std::move(mine), theirs = std::move(theirs)](IpcCall&& call) {
    // Ours moves the call only when it takes it.
    if (mine(std::move(call))) return true;
    // An empty earlier handler counts as not taking the call.
    return theirs && theirs(std::move(call));
  };
  for (auto& script : extension_page_scripts()) app_options.page_scripts.push_back(std::move(script));
  // Set even if the caller had put something here, unlike open_external below, which is filled
  // only when unset.
  app_options.dialogs = ext->options_.dialogs;
  if (!app_options.open_external) {
    app_options.open_external = [opener = ext->options_.opener](const std::string& url) {
      // The callback has no way to return an error, so a failure is only logged.
      if (auto opened = opener->open_url(url); !opened) {
        base::log_line("open a link in its default application: {}", opened.error().message);
      }
    };
  }
  return ext;
}

}  // namespace shell::gtk
