/*
 * Stores named window arrangements in the settings and puts them back on screen. Saving cleans the
 * name, captures the visible windows and rewrites the whole list; applying finds the layout by
 * name, opens or closes windows to match it, and only then moves them. The default is kept as a
 * name under its own key, so saving and deleting have to keep that key in step with the list.
 * Stored JSON is checked field by field when it is read.
 */
#include "windows/layouts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "windows/builder.h"

namespace vd::windows {

namespace {

Result<double> read_number(const json& v) {
  if (!v.is_number()) return fail("expected a number");
  return v.get<double>();
}

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return fail("expected text");
  return v.get<std::string>();
}

// An object's member by name, or the array's element at `index`.
const json* field(const json& v, const char* key, std::size_t index) {
  if (v.is_object()) {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  }
  // at() throws on a short array, so callers must have passed shape_ok with the right field count
  // first.
  return &v.at(index);
}

// Both spellings of a record are accepted: an object with named members, or an array of exactly
// the right length, such as ["main", 0, 0, 550, 232] for a window. An object's missing members are
// caught later, one by one; extra ones are ignored.
bool shape_ok(const json& v, std::size_t fields) {
  return v.is_object() || (v.is_array() && v.size() == fields);
}

Result<Placed> read_placed(const json& v) {
  if (!shape_ok(v, 5)) return fail("expected a window");
  Placed p;
  const json* label = field(v, "label", 0);
  if (!label) return fail("missing label");
  auto text = read_text(*label);
  if (!text) return std::move(text).take_error();
  p.label = *text;
  double* numbers[] = {&p.x, &p.y, &p.w, &p.h};
  const char* keys[] = {"x", "y", "w", "h"};
  // The label takes array position 0, so number i sits at i + 1.
  for (std::size_t i = 0; i < 4; ++i) {
    const json* f = field(v, keys[i], i + 1);
    if (!f) return fail(std::string("missing ") + keys[i]);
    auto n = read_number(*f);
    if (!n) return std::move(n).take_error();
    *numbers[i] = *n;
  }
  return p;
}

Status store(Settings& settings, const char* key, json value) {
  return settings.set(key, std::move(value));
}

}  // namespace

std::string no_layout_text(std::string_view name) {
  return "There's no layout called " + std::string(name) + ".";
}

// Only A to Z are folded, byte by byte, so "Desk" equals "desk" but "É" and "é" stay different.
// Folding never changes the length, which makes the size check valid.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Splits at Unicode white space and joins the pieces with single spaces, so "  My \t desk "
// becomes "My desk". Malformed UTF-8 turns into replacement characters, so what is stored is valid
// text. Empty or all-blank input gives nullopt.
std::optional<std::string> clean_name(std::string_view text) {
  std::string joined, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += piece;
    piece.clear();
  };
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when that is malformed; start
    // still marks where the sequence began, for copying it unchanged.
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c))
      flush();
    else if (c < 0)
      piece += "\xEF\xBF\xBD";
    else
      piece.append(
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  flush();
  // Keep the first 40 scalar values.
  std::size_t bytes = 0, chars = 0;
  const auto* j = reinterpret_cast<const std::uint8_t*>(joined.data());
  int32_t jl = static_cast<int32_t>(joined.size());
  // The count is in code points while the cut is in bytes, and bytes is taken only after a
  // complete sequence, so a multi-byte character is never split.
  for (int32_t i = 0; i < jl && chars < NAME_CHARS; ++chars) {
    UChar32 c;
    U8_NEXT(j, i, jl, c);
    bytes = static_cast<std::size_t>(i);
  }
  joined.resize(bytes);
  if (joined.empty()) return std::nullopt;
  return joined;
}

json layout_json(const Layout& layout) {
  json windows = json::array();
  for (const auto& p : layout.windows)
    windows.push_back(json{{"label", p.label}, {"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}});
  return json{{"name", layout.name}, {"windows", std::move(windows)}};
}

Result<Layout> read_layout(const json& v) {
  if (!shape_ok(v, 2)) return fail("expected a layout");
  const json* name = field(v, "name", 0);
  const json* windows = field(v, "windows", 1);
  if (!name || !windows) return fail("missing field");
  auto text = read_text(*name);
  if (!text) return std::move(text).take_error();
  if (!windows->is_array()) return fail("expected a list of windows");
  Layout layout{*text, {}};
  for (const auto& w : *windows) {
    auto placed = read_placed(w);
    if (!placed) return std::move(placed).take_error();
    layout.windows.push_back(std::move(*placed));
  }
  return layout;
}

// All or nothing: one unreadable entry makes the result empty. A missing or non-array value also
// reads as no layouts.
std::vector<Layout> read_layouts(const Settings& settings) {
  json value = settings.get(LAYOUTS_KEY);
  std::vector<Layout> out;
  if (!value.is_array()) return out;
  for (const auto& v : value) {
    auto layout = read_layout(v);
    if (!layout) return {};
    out.push_back(std::move(*layout));
  }
  return out;
}

std::optional<std::string> read_default_layout(const Settings& settings) {
  json value = settings.get(DEFAULT_LAYOUT_KEY);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

ojson list_layouts(const Settings& settings) {
  ojson names = ojson::array();
  for (const auto& l : read_layouts(settings)) names.push_back(l.name);
  ojson out = ojson::object();
  out["names"] = std::move(names);
  auto chosen = read_default_layout(settings);
  out["default"] = chosen ? ojson(*chosen) : ojson(nullptr);
  return out;
}

Result<std::string> save_layout(shell::App& app, Settings& settings, std::string_view name) {
  auto cleaned = clean_name(name);
  if (!cleaned) return fail(NAME_NEEDED);
  auto layouts = read_layouts(settings);
  Layout layout{*cleaned, visible_placements(app)};
  auto same = std::find_if(layouts.begin(), layouts.end(),
                           [&](const Layout& l) { return same_name(l.name, *cleaned); });
  // A name differing only in letter case replaces the old layout at its place in the list and
  // brings its new spelling along.
  if (same != layouts.end())
    *same = std::move(layout);
  else
    layouts.push_back(std::move(layout));
  json list = json::array();
  for (const auto& l : layouts) list.push_back(layout_json(l));
  if (auto st = store(settings, LAYOUTS_KEY, std::move(list)); !st)
    return std::move(st).take_error();
  // The default refers to a layout by name, so it follows the new spelling: saving "desk" over a
  // default "Desk" stores "desk". The list is already written by now, so a failure here is
  // reported although the layout itself was saved.
  if (auto chosen = read_default_layout(settings); chosen && same_name(*chosen, *cleaned))
    if (auto st = store(settings, DEFAULT_LAYOUT_KEY, *cleaned); !st)
      return std::move(st).take_error();
  return *cleaned;
}

// An unknown name is no error: the same layouts are written back and the default is left alone.
Status delete_layout(Settings& settings, std::string_view name) {
  json list = json::array();
  for (const auto& l : read_layouts(settings))
    if (!same_name(l.name, name)) list.push_back(layout_json(l));
  if (auto st = store(settings, LAYOUTS_KEY, std::move(list)); !st) return st;
  // Clearing the default with its layout keeps the next start from looking for one that is gone.
  if (auto chosen = read_default_layout(settings); chosen && same_name(*chosen, name))
    return store(settings, DEFAULT_LAYOUT_KEY, nullptr);
  return {};
}

Status set_default_layout(Settings& settings, std::optional<std::string> name) {
  if (!name) return store(settings, DEFAULT_LAYOUT_KEY, nullptr);
  // The stored spelling is written, not the caller's, and a name without a layout is refused
  // before anything changes.
  for (const auto& l : read_layouts(settings))
    if (same_name(l.name, *name)) return store(settings, DEFAULT_LAYOUT_KEY, l.name);
  return fail(no_layout_text(*name));
}

Status apply_layout(shell::App& app, std::string_view name) {
  auto& settings = app.states().get<Settings>();
  auto layouts = read_layouts(settings);
  auto found = std::find_if(layouts.begin(), layouts.end(),
                            [&](const Layout& l) { return same_name(l.name, name); });
  if (found == layouts.end()) return fail(no_layout_text(name));
  Layout copy = *found;
  // Starts at 1 because entry 0 is main, for which opener_of has no opener; main is neither opened
  // nor closed here, only placed.
  for (std::size_t i = 1; i < WINDOW_LABELS.size(); ++i) {
    std::string label = WINDOW_LABELS[i];
    bool listed = std::any_of(copy.windows.begin(), copy.windows.end(),
                              [&](const Placed& p) { return p.label == label; });
    if (listed) {
      // A failing opener ends the call before any window is placed; windows opened or closed by
      // earlier rounds stay that way.
      if (auto st = opener_of(label)(app); !st) return st;
    } else if (auto window = find_window(app, label)) {
      (void)window->close();
    }
  }
  // Has to come after the loop, since place_windows skips labels that have no open window.
  place_windows(app, copy.windows);
  return {};
}

void place_windows(shell::App& app, const std::vector<Placed>& placements) {
  auto monitors = monitor_areas(app);
  for (const auto& p : placements) {
    auto window = find_window(app, p.label);
    if (!window) continue;
    Rect r = fit_to_monitors(Rect{p.x, p.y, p.w, p.h}, monitors);
    if (auto minimized = window->is_minimized(); minimized && *minimized)
      (void)window->unminimize();
    // A window that is not resizable, or cannot say whether it is, keeps its size and is only
    // moved.
    if (auto resizable = window->is_resizable(); resizable && *resizable)
      (void)window->set_size(r.w, r.h);
    (void)window->set_position(r.x, r.y);
  }
}

// Leaves a rectangle alone if enough of its top edge can be reached on some monitor: 20 pixels in
// height and 40 in width. On a 1920-wide monitor at 0, a 550-wide window at x = 1880 stays, while
// at 1881 it is pulled back to 1920 - 550 = 1370. The size never changes.
Rect fit_to_monitors(const Rect& rect, const std::vector<Rect>& monitors) {
  if (monitors.empty()) return rect;
  const double x = rect.x, y = rect.y, w = rect.w;
  for (const Rect& m : monitors)
    if (y >= m.y && y + 20 <= m.bottom() && x + w - 40 >= m.x && x + 40 <= m.right()) return rect;
  const Rect* target = &monitors.front();
  double best = -1;
  for (const Rect& m : monitors) {
    // Distance from the rectangle's top-left corner to the monitor, 0 on an axis where the corner
    // is within its range. Squares are enough for comparing.
    double dx = std::max({m.x - x, 0.0, x - m.right()});
    double dy = std::max({m.y - y, 0.0, y - m.bottom()});
    double d = dx * dx + dy * dy;
    if (best < 0 || d < best) best = d, target = &m;
  }
  const Rect& m = *target;
  Rect out = rect;
  // The max comes last so that the left and top edges win when the window is larger than the
  // monitor.
  out.x = std::max(std::min(x, m.right() - rect.w), m.x);
  out.y = std::max(std::min(y, m.bottom() - rect.h), m.y);
  return out;
}

}  // namespace vd::windows
