// A clipboard manager for the tests: owns CLIPBOARD_MANAGER and, when a program asks it to save the
// clipboard (SAVE_TARGETS), takes the clipboard's text from its owner, writes it to OUT and answers.
//   vantor_ext_clipboard_manager FD OUT
//   writes "ready" and a newline to FD once it owns the selection; exit 0 once it saved a text
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Refuses a request it does not serve.
void refuse(Display* display, const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = None;
  reply.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantor_ext_clipboard_manager FD OUT\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
  Atom save_targets = XInternAtom(display, "SAVE_TARGETS", False);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom saved = XInternAtom(display, "VANTOR_SAVED", False);
  XSetSelectionOwner(display, manager, window, CurrentTime);
  if (XGetSelectionOwner(display, manager) != window) return 3;
  XSync(display, False);
  int fd = std::atoi(argv[1]);
  if (write(fd, "ready\n", 6) != 6) return 4;
  close(fd);

  XSelectionRequestEvent pending{};
  bool saving = false;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      if (request.selection == manager && request.target == save_targets && !saving) {
        pending = request;
        saving = true;
        XConvertSelection(display, clipboard, utf8, saved, window, request.time);
      } else {
        refuse(display, request);
      }
      XFlush(display);
    } else if (event.type == SelectionNotify && saving && event.xselection.selection == clipboard) {
      std::string text;
      if (event.xselection.property != None) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, saved, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
          text.assign(reinterpret_cast<const char*>(data), items);
          XFree(data);
        }
      }
      std::ofstream(argv[2], std::ios::binary) << text;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = pending.requestor;
      reply.xselection.selection = pending.selection;
      reply.xselection.target = pending.target;
      reply.xselection.property = pending.property;
      reply.xselection.time = pending.time;
      XSendEvent(display, pending.requestor, False, NoEventMask, &reply);
      XSync(display, False);
      return 0;
    }
  }
}
