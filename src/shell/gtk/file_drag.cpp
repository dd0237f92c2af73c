/*
 * Turns GTK's drag signals on a webview into the enter, over, leave and drop payloads a page
 * hears. The static GtkWindowImpl handlers pass the drag context to FileDrag as a bare identity,
 * and motion, data or drop with a new one resets the state through start(). A drop needs both a
 * position and a URI list, which can come in either order; whichever comes second calls finish().
 * That turns the URIs into local paths, lets drop_ choose the granted ones and delivers just
 * those.
 */
#include "shell/gtk/file_drag.h"

#include <glib.h>

#include "base/json_write.h"
#include "shell/gtk/core.h"

namespace shell::gtk {

namespace {

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

bool offers_uris(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

void FileDrag::start(const void* drag) {
  drag_ = drag;
  files_ = false;
  uris_.clear();
  dropped_at_.reset();
}

nlohmann::json FileDrag::payload(const char* type, const std::vector<std::string>& paths,
                                 const std::optional<Point>& at) {
  return {{"type", type},
          {"paths", paths},
          {"position", at ? nlohmann::json{{"x", at->x}, {"y", at->y}} : nlohmann::json()}};
}

void FileDrag::motion(const void* drag, bool files, double x, double y) {
  if (drag != drag_) start(drag);
  if (!files) return;
  // files_ still holds the state before this motion, so the first one with files says "enter" and
  // later ones "over"; set it only afterwards.
  deliver_(payload(files_ ? "over" : "enter", {}, Point{x, y}));
  files_ = true;
}

void FileDrag::leave(const void* drag) {
  // A drop follows its leave, so what the drag carries is kept until then.
  if (drag != drag_ || !files_) return;
  // Only files_ is cleared: if the same drag comes back, the page hears "enter" again.
  files_ = false;
  deliver_(payload("leave", {}, std::nullopt));
}

void FileDrag::data(const void* drag, std::vector<std::string> uris) {
  if (drag != drag_) start(drag);
  uris_ = std::move(uris);
  if (dropped_at_) finish();
}

void FileDrag::drop(const void* drag, double x, double y) {
  if (drag != drag_) start(drag);
  dropped_at_ = Point{x, y};
  // The data usually arrived during the motion; if not, it comes right after the drop.
  if (!uris_.empty()) finish();
}

void FileDrag::finish() {
  std::vector<std::string> paths = local_paths(uris_);
  Point at = dropped_at_.value_or(Point{});
  // Cleared before the callbacks run, hence the copies above. Data that comes again for the same
  // context then finds no drop position and cannot finish the drop twice.
  start(nullptr);
  if (paths.empty()) return;
  std::vector<std::string> granted = drop_(std::move(paths));
  if (granted.empty()) return;
  deliver_(payload("drop", granted, at));
}

// ---------------------------------------------------------------- the webview's signals

gboolean GtkWindowImpl::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                       gpointer self) {
  static_cast<GtkWindowImpl*>(self)->file_drag_.motion(context, offers_uris(context), x, y);
  return FALSE;  // WebKit goes on with the drag
}

void GtkWindowImpl::on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->file_drag_.leave(context);
}

void GtkWindowImpl::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                 guint, guint, gpointer self) {
  gchar** uris = gtk_selection_data_get_uris(data);
  // Null when the selection holds no URI list, as with dragged text; nothing is recorded then.
  if (!uris) return;
  std::vector<std::string> list;
  for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  static_cast<GtkWindowImpl*>(self)->file_drag_.data(context, std::move(list));
}

gboolean GtkWindowImpl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                     gpointer self) {
  static_cast<GtkWindowImpl*>(self)->file_drag_.drop(context, x, y);
  return FALSE;  // the page gets its drop too
}

FileDrag GtkWindowImpl::make_file_drag() {
  // The window outlives its webview's signals, which are the only callers.
  return FileDrag(
      [this](const nlohmann::json& payload) {
        if (auto core = core_.lock()) {
          core->post(Outgoing{.kind = Outgoing::Kind::event,
                              .label = label_,
                              .event = FILE_DRAG_EVENT,
                              .text = base::compact_json(payload)});
        }
      },
      [this](std::vector<std::string> paths) {
        // The handlers of the event may shorten event.paths; what is left in it is taken as
        // granted.
        WindowEvent event{WindowEvent::Kind::files_dropped, std::move(paths), false};
        raise_event(event);
        return std::move(event.paths);
      });
}

}  // namespace shell::gtk
