/* Prints the moment (CLOCK_MONOTONIC seconds) a window titled TITLE is mapped on the X server:
 * the map notification of it or of the window manager's frame around it, with no polling. It
 * prints "ready" once it listens, so a program started after that line cannot map unseen.
 *   cc map_watch.c $(pkg-config --cflags --libs x11) -o map_watch
 *   map_watch TITLE */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int titled(Display* display, Window window, const char* title, Atom net_name, Atom utf8) {
  int found = 0;
  char* name = NULL;
  if (XFetchName(display, window, &name) && name) {
    found = strcmp(name, title) == 0;
    XFree(name);
  }
  if (!found) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &value) == Success &&
        value) {
      found = strcmp((const char*)value, title) == 0;
      XFree(value);
    }
  }
  return found;
}

/* The window or one of its children, two levels down (a frame holds the client, or a frame
 * of its own around it). */
static int holds(Display* display, Window window, const char* title, Atom net_name, Atom utf8,
                 int depth) {
  if (titled(display, window, title, net_name, utf8)) return 1;
  if (depth == 0) return 0;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  int found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; i++)
      found = holds(display, children[i], title, net_name, utf8, depth - 1);
    if (children) XFree(children);
  }
  return found;
}

static int ignore(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0; /* a window gone while looked at */
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: map_watch TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "map_watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify) continue;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (holds(display, event.xmap.window, argv[1], net_name, utf8, 2)) {
      printf("%.6f\n", (double)now.tv_sec + (double)now.tv_nsec / 1e9);
      fflush(stdout);
      return 0;
    }
  }
}
