// The shell's own commands: window operations, pop-up menus and dialogs of the calling window.
// GTK dialogs answer through their "response" signal; nothing runs a nested main loop.

#include <map>

#include "commands/dispatch.h"
#include "shell/helpers.h"
#include "shell/tooltips.h"
#include "shell/window.h"

namespace vd::shell {

namespace {

using commands::Reply;
using Respond = std::function<void(Reply)>;
using Op = void (*)(Window&, const json&, const Respond&);

// A missing key, a value of another type and args that are no object all give the fallback, so a
// "title" of 5 reads as the default title. An empty string that is present is kept.
std::string text_arg(const json& args, const char* key, const std::string& fallback = {}) {
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a real JSON boolean counts: 1 or "true" gives the fallback.
bool bool_arg(const json& args, const char* key, bool fallback = false) {
  auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A window not yet realized has no GdkWindow. It reads as having no state flags, so the queries
// below answer false instead of failing.
GdkWindowState state_of(Window& w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  if (kind == "question") return GTK_MESSAGE_QUESTION;
  return GTK_MESSAGE_INFO;
}

// "mp3" -> "*.[mM][pP]3": GTK patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Without this case "*" would become "*.*", which misses names that have no dot.
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    // Only ASCII letters get a bracket pair. Digits and the bytes of UTF-8 characters go through
    // unchanged.
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Expects `args` to be an object, which run_shell_command ensures. Malformed entries are skipped
// one by one, so a bad filter does not cost the page its dialog.
void add_filters(GtkFileChooser* chooser, const json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name", "Files").c_str());
    auto ext = f.find("extensions");
    if (ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string())
          gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
    // The new filter's reference is floating and the chooser takes it over, so nothing is released
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Allocated for one dialog and handed to its "response" handler, which deletes it.
struct DialogPending {
  Respond respond;
  bool question;
};

// Only the yes button counts as agreement: closing a question with Escape or by its title bar
// arrives here with another id and answers false. A plain message answers without a value
// whichever way it was closed.
void on_dialog_response(GtkDialog* d, gint id, gpointer data) {
  auto* p = static_cast<DialogPending*>(data);
  p->respond(p->question ? Reply::ok(id == GTK_RESPONSE_YES) : Reply::ok());
  delete p;
  gtk_widget_destroy(GTK_WIDGET(d));
}

// `yes` and `no` are the default button labels, which the page may replace through the arguments
// of the same names. A null `no` makes a message with one button; otherwise the dialog is a
// question and its answer a boolean. The function returns at once, and the reply follows from
// on_dialog_response.
void dialog(Window& w, const json& args, const Respond& respond, const char* yes, const char* no) {
  std::string kind = text_arg(args, "kind", no ? "question" : "info");
  // The page's text is passed as an argument of "%s", not as the format itself, so a percent sign
  // in it is shown as it stands.
  GtkWidget* d =
      gtk_message_dialog_new(w.gtk_window(), GTK_DIALOG_DESTROY_WITH_PARENT, message_type(kind),
                             GTK_BUTTONS_NONE, "%s", text_arg(args, "text").c_str());
  gtk_window_set_title(GTK_WINDOW(d), text_arg(args, "title", "Varno Durav").c_str());
  if (no) gtk_dialog_add_button(GTK_DIALOG(d), text_arg(args, "no", no).c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(d), text_arg(args, "yes", yes).c_str(), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  g_signal_connect(d, "response", G_CALLBACK(on_dialog_response),
                   (new DialogPending{respond, no != nullptr}));
  gtk_widget_show_all(d);
}

struct FilePending {
  Respond respond;
  bool multiple;
};

// The answer's shape follows the request: an array of paths when several were allowed, otherwise
// one path. Cancelling gives null in both cases, and so does a single choice for which GTK has no
// local file name.
void on_file_response(GtkNativeDialog* d, gint id, gpointer data) {
  auto* p = static_cast<FilePending*>(data);
  ojson answer = nullptr;
  if (id == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    ojson list = ojson::array();
    for (GSList* f = files; f; f = f->next) {
      // File names may hold any bytes, while JSON text has to be UTF-8. The name itself belongs to
      // this loop and is freed once it has been copied; the list's nodes are freed after the loop.
      list.push_back(valid_utf8(static_cast<char*>(f->data)));
      g_free(f->data);
    }
    g_slist_free(files);
    if (p->multiple)
      answer = std::move(list);
    else if (!list.empty())
      answer = list[0];
  }
  p->respond(Reply::ok(std::move(answer)));
  delete p;
  // A native chooser is a plain object and no widget, so no parent owns it. The reference from its
  // creation is kept while the dialog is open and given up here.
  g_object_unref(d);
}

// Saving wins over the other options: with `save` set, "directory" and "multiple" have no effect.
void file_dialog(Window& w, const json& args, const Respond& respond, bool save) {
  bool directory = bool_arg(args, "directory");
  bool multiple = !save && bool_arg(args, "multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* d =
      gtk_file_chooser_native_new(text_arg(args, "title", save ? "Save" : "Open").c_str(),
                                  w.gtk_window(), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // A suggested file name only has a meaning when saving, so "defaultName" is not read for the
  // open dialogs.
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string name = text_arg(args, "defaultName");
    if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  std::string folder = text_arg(args, "folder");
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  add_filters(chooser, args);
  g_signal_connect(d, "response", G_CALLBACK(on_file_response),
                   (new FilePending{respond, multiple}));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

// The reply of one open menu. Both the chosen item and the closing of the menu call answer(), and
// the first call wins. The top-level menu owns this object and deletes it when it is finalized.
struct MenuState {
  Respond respond;
  std::vector<ojson> ids;
  bool answered = false;
  void answer(ojson value) {
    if (answered) return;
    answered = true;
    respond(Reply::ok(std::move(value)));
  }
};

// Appends `items` to `menu`; an item with "items" of its own becomes a submenu. Activations
// answer through the state kept on the top-level menu.
void fill_menu(GtkWidget* menu, GtkWidget* top, const json& items, MenuState* state) {
  // `ids` grows only for entries that can be chosen, in the order they are visited, submenus
  // included. For A, B with the children C and D, then E, it holds the ids of A, C, D and E, and
  // those entries carry the indices 1 to 4.
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    if (bool_arg(item, "separator")) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    std::string label = text_arg(item, "label");
    // The key's presence makes a check item, not its value: "checked": false gives an unticked
    // one.
    bool check = item.contains("checked");
    GtkWidget* entry = check ? gtk_check_menu_item_new_with_label(label.c_str())
                             : gtk_menu_item_new_with_label(label.c_str());
    // Has to come before "activate" is connected below: setting the tick emits that signal, which
    // would answer the menu before the user has chosen.
    if (check)
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), bool_arg(item, "checked"));
    gtk_widget_set_sensitive(entry, bool_arg(item, "enabled", true));
    auto sub = item.find("items");
    if (sub != item.end() && sub->is_array()) {
      GtkWidget* submenu = gtk_menu_new();
      // The same `top` and `state` go down, so an entry at any depth finds the one shared reply.
      // The entry that opens the submenu gets no id and no handler of its own.
      fill_menu(submenu, top, *sub, state);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), submenu);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
      continue;
    }
    auto id = item.find("id");
    // The id may be any JSON value and returns to the page as it came; dumping and parsing turns
    // it into the ordered JSON type of replies. An entry without an id answers null, which the
    // page cannot tell from nothing chosen.
    state->ids.push_back(id == item.end() ? ojson(nullptr) : ojson::parse(id->dump()));
    // Stored after the push and so counted from 1: a 0 would be a null pointer, the same as no
    // data at all. The first entry stores 1 and reads ids[0].
    g_object_set_data(G_OBJECT(entry), "dorv-index", GSIZE_TO_POINTER(state->ids.size()));
    g_signal_connect(
        entry, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer menu) {
          auto* s = static_cast<MenuState*>(g_object_get_data(G_OBJECT(menu), "dorv-menu"));
          auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "dorv-index"));
          if (s && index) s->answer(s->ids[index - 1]);
        }),
        top);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
}

// Returns while the menu is still open. The reply comes from an entry's handler or, when none was
// chosen, from the idle callback queued as the menu closes.
void popup_menu(Window& w, const json& args, const Respond& respond) {
  auto items = args.find("items");
  if (items == args.end() || !items->is_array() || items->empty())
    return respond(Reply::fail("a menu needs items"));
  GtkWidget* menu = gtk_menu_new();
  auto* state = new MenuState{respond, {}, false};
  // Attached before fill_menu runs, since the entries' handlers look the state up on this menu.
  g_object_set_data_full(G_OBJECT(menu), "dorv-menu", state,
                         [](gpointer p) { delete static_cast<MenuState*>(p); });
  fill_menu(menu, menu, *items, state);
  // The menu closes before its item activates: answer "nothing chosen" a moment later.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* menu, gpointer) {
                     g_idle_add(
                         [](gpointer m) -> gboolean {
                           auto* s =
                               static_cast<MenuState*>(g_object_get_data(G_OBJECT(m), "dorv-menu"));
                           // Does nothing when an entry has already answered. The reference taken
                           // when the callback was queued keeps the menu, and with it the state,
                           // alive until here; it is released after the destroy.
                           if (s) s->answer(nullptr);
                           gtk_widget_destroy(GTK_WIDGET(m));
                           g_object_unref(m);
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(menu));
                   }),
                   nullptr);
  gtk_widget_show_all(menu);
  GtkWidget* view = GTK_WIDGET(w.view());
  gtk_menu_attach_to_widget(GTK_MENU(menu), view, nullptr);
  // A rectangle of one pixel at the page's point, relative to the view's window. A missing or
  // non-numeric coordinate stays 0 and fractions are cut, so x 120.6 and y 40 give (120, 40). The
  // menu's top left corner is placed on that of the rectangle.
  GdkRectangle at{0, 0, 1, 1};
  auto x = args.find("x");
  auto y = args.find("y");
  if (x != args.end() && x->is_number()) at.x = static_cast<int>(x->get<double>());
  if (y != args.end() && y->is_number()) at.y = static_cast<int>(y->get<double>());
  GdkWindow* target = gtk_widget_get_window(view);
  // An unrealized view has no window to open the menu over. The menu then never closes either, so
  // no "deactivate" would bring the answer. Answer before destroying, as the state may go with the
  // menu.
  if (!target) {
    state->answer(nullptr);
    gtk_widget_destroy(menu);
    return;
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), target, &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

// The table is built at the first call and then shared. Its lambdas capture nothing, which lets
// them convert to plain function pointers; all they need comes in as the window, the arguments and
// the reply.
const std::map<std::string, Op, std::less<>>& ops() {
  static const std::map<std::string, Op, std::less<>> table = {
      {"shell:minimize",
       [](Window& w, const json&, const Respond& r) {
         gtk_window_iconify(w.gtk_window());
         r(Reply::ok());
       }},
      {"shell:unminimize",
       [](Window& w, const json&, const Respond& r) {
         gtk_window_deiconify(w.gtk_window());
         gtk_window_present(w.gtk_window());
         r(Reply::ok());
       }},
      {"shell:close",
       [](Window& w, const json&, const Respond& r) {
         // Answered first, while the window and its page are still there to receive it.
         r(Reply::ok());
         gtk_window_close(w.gtk_window());
       }},
      {"shell:toggle_maximize",
       [](Window& w, const json&, const Respond& r) {
         // A maximized window can be restored even when it is not maximizable; only the way up is
         // barred. The page gets a plain success in either case.
         if (state_of(w) & GDK_WINDOW_STATE_MAXIMIZED)
           gtk_window_unmaximize(w.gtk_window());
         else if (w.maximizable())
           gtk_window_maximize(w.gtk_window());
         r(Reply::ok());
       }},
      {"shell:is_maximized",
       [](Window& w, const json&, const Respond& r) {
         // The flag is what the window system last reported, so a query straight after a toggle
         // may still give the old state.
         r(Reply::ok(bool(state_of(w) & GDK_WINDOW_STATE_MAXIMIZED)));
       }},
      {"shell:is_minimized",
       [](Window& w, const json&, const Respond& r) {
         r(Reply::ok(bool(state_of(w) & GDK_WINDOW_STATE_ICONIFIED)));
       }},
      {"shell:is_fullscreen",
       [](Window& w, const json&, const Respond& r) {
         r(Reply::ok(bool(state_of(w) & GDK_WINDOW_STATE_FULLSCREEN)));
       }},
      {"shell:set_fullscreen",
       [](Window& w, const json& a, const Respond& r) {
         // Without a boolean "on" the window leaves fullscreen.
         if (bool_arg(a, "on"))
           gtk_window_fullscreen(w.gtk_window());
         else
           gtk_window_unfullscreen(w.gtk_window());
         r(Reply::ok());
       }},
      {"shell:set_always_on_top",
       [](Window& w, const json& a, const Respond& r) {
         gtk_window_set_keep_above(w.gtk_window(), bool_arg(a, "on"));
         // Without a window manager the state never reports "above": remember the request.
         g_object_set_data(G_OBJECT(w.gtk_window()), "dorv-above",
                           GINT_TO_POINTER(bool_arg(a, "on")));
         r(Reply::ok());
       }},
      {"shell:is_always_on_top",
       [](Window& w, const json&, const Respond& r) {
         bool above = state_of(w) & GDK_WINDOW_STATE_ABOVE;
         // The stored request is a flag in pointer form: switching off stores null, which reads as
         // false here. Either source is enough for a yes.
         r(Reply::ok(above || g_object_get_data(G_OBJECT(w.gtk_window()), "dorv-above")));
       }},
      {"shell:start_dragging",
       [](Window& w, const json&, const Respond& r) {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
         GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
         gint x = 0, y = 0;
         if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
         // Hands the move to the window manager as a drag with the primary button, starting at the
         // pointer's place on the screen. The page's call carries no GDK event, so the current
         // time stands in for an event's. Without a pointer device the start is (0, 0).
         gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
         r(Reply::ok());
       }},
      {"shell:pointer",
       [](Window& w, const json&, const Respond& r) {
         // The root window's pointer: right while the window under it moves, unlike the
         // screen positions of the page's own events.
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
         GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
         // No made-up position is given here: a page computing with it would take (0, 0) for a
         // real place.
         if (!pointer) return r(Reply::fail("no pointer"));
         gint x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         ojson at = ojson::object();
         at["x"] = x;
         at["y"] = y;
         r(Reply::ok(std::move(at)));
       }},
      {"shell:mini_vis",
       [](Window& w, const json& a, const Respond& r) {
         auto look = mini_vis_look(a);
         // Refused before mini_vis() is called, since that call creates the native area on first
         // use.
         if (!look) return r(Reply::fail(look.error()));
         w.mini_vis().set(*look);
         r(Reply::ok());
       }},
      {"shell:menu", popup_menu},
      {"shell:tooltips",
       [](Window& w, const json& a, const Respond& r) {
         // Note the reversal: "on" speaks of showing tooltips, the function of holding them back.
         // Only an explicit false holds them; a missing "on" lets them show.
         hold_tooltips(GTK_WIDGET(w.view()), !bool_arg(a, "on", true));
         r(Reply::ok());
       }},
      {"shell:message",
       [](Window& w, const json& a, const Respond& r) { dialog(w, a, r, "OK", nullptr); }},
      {"shell:ask",
       [](Window& w, const json& a, const Respond& r) { dialog(w, a, r, "Yes", "No"); }},
      {"shell:confirm",
       [](Window& w, const json& a, const Respond& r) { dialog(w, a, r, "OK", "Cancel"); }},
      {"shell:open",
       [](Window& w, const json& a, const Respond& r) { file_dialog(w, a, r, false); }},
      {"shell:save",
       [](Window& w, const json& a, const Respond& r) { file_dialog(w, a, r, true); }},
  };
  return table;
}

}  // namespace

// Called by Window::on_message for names that begin with "shell:", after the page's address was
// checked. An operation may copy `respond` and answer long after this returns, as the dialogs and
// menus do. If the last copy goes unused, the Answer behind it sends an error to the page.
void run_shell_command(Window& window, const std::string& name, const json& args,
                       std::function<void(commands::Reply)> respond) {
  auto it = ops().find(name);
  if (it == ops().end()) return respond(Reply::fail(commands::not_found_text(name)));
  // The operations call find() and compare with end() without checking the type, so anything but
  // an object is replaced by an empty one. It is static because they receive it by reference.
  static const json empty = json::object();
  it->second(window, args.is_object() ? args : empty, respond);
}

}  // namespace vd::shell
