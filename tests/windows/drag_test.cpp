/*
 * Checks how windows follow a drag. start_drag records the window, and for the player also its
 * docked group; move_drag only queues a task, so a test has to call drain before it reads new
 * places; end_drag drops the drag. The Drags state in the app holds one drag at a time.
 */
#include "dock/drag.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace vd::dock {
namespace {

using test::WindowsFixture;
using windows::Rect;

Rect at(WindowsFixture& f, const std::string& label) {
  auto w = f.system.window(label);
  return {w->x, w->y, w->w, w->h};
}

// The player, equalizer and playlist are stacked edge to edge at 432 and 664, so they dock. The
// library is 350 px to the right of them and stays out.
struct Group : WindowsFixture {
  Group() {
    system.add("main", 300, 200, 550, 232);
    system.add("eq", 300, 432, 550, 232);
    system.add("playlist", 300, 664, 550, 348);
    system.add("library", 1200, 100, 600, 400);
  }
};

TEST(Drag, ThePlayerTakesItsDockedGroupAlong) {
  Group f;
  start_drag(f.app, "main");
  move_drag(f.app, 100, -50);
  EXPECT_EQ(at(f, "main").x, 300);  // nothing moves before the event loop runs the task
  EXPECT_EQ(f.system.drain(), 1u);
  EXPECT_EQ(at(f, "main"), (Rect{400, 150, 550, 232}));
  EXPECT_EQ(at(f, "eq"), (Rect{400, 382, 550, 232}));
  EXPECT_EQ(at(f, "playlist"), (Rect{400, 614, 550, 348}));
  EXPECT_EQ(at(f, "library"), (Rect{1200, 100, 600, 400}));

  // Offsets count from the start, not from the last move.
  move_drag(f.app, 150, -50);
  f.system.drain();
  EXPECT_EQ(at(f, "main").x, 450);
}

// Only the equalizer moves, from 432 to 532, though the player and the playlist touch it above and
// below.
TEST(Drag, AnyOtherWindowLeavesItsGroup) {
  Group f;
  start_drag(f.app, "eq");
  move_drag(f.app, 0, 100);
  f.system.drain();
  EXPECT_EQ(at(f, "eq").y, 532);
  EXPECT_EQ(at(f, "main").y, 200);
  EXPECT_EQ(at(f, "playlist").y, 664);
}

TEST(Drag, SnapsToTheWorkAreaAndLeavesItAgain) {
  Group f;
  start_drag(f.app, "main");
  move_drag(f.app, -290, 0);  // left edge at 10: within 12 of the area's left edge
  f.system.drain();
  EXPECT_EQ(at(f, "main").x, 0);
  EXPECT_EQ(at(f, "eq").x, 0);
  EXPECT_EQ(at(f, "playlist").x, 0);
  // Counted from the start at 300 and not from the snapped 0, so a snapped window can come loose
  // again.
  move_drag(f.app, -287, 0);  // 13 px away: no snap
  f.system.drain();
  EXPECT_EQ(at(f, "main").x, 13);
  // Left edge at 12: the limit itself still snaps.
  move_drag(f.app, -300 + 12, 0);
  f.system.drain();
  EXPECT_EQ(at(f, "main").x, 0);
}

TEST(Drag, ZeroMoveSnapsOnlyWhatIsAlreadyNear) {
  WindowsFixture f;
  f.system.add("main", 300, 200, 550, 232);
  f.system.add("durav", 860, 205, 500, 400);  // 10 px right of the player, 5 px lower
  start_drag(f.app, "durav");
  // Each axis snaps by its own distance: the left edge goes from 860 to the player's right edge at
  // 850, the top from 205 to 200.
  move_drag(f.app, 0, 0);
  f.system.drain();
  EXPECT_EQ(at(f, "durav").x, 850);
  EXPECT_EQ(at(f, "durav").y, 200);
}

TEST(Drag, EndedOrReplacedDrags) {
  Group f;
  move_drag(f.app, 10, 10);  // no drag: nothing
  EXPECT_EQ(f.system.drain(), 0u);
  start_drag(f.app, "main");
  start_drag(f.app, "library");  // replaces the first
  EXPECT_EQ(f.app.states().get<Drags>().window(), "library");
  move_drag(f.app, -100, 0);
  f.system.drain();
  EXPECT_EQ(at(f, "library").x, 1100);
  EXPECT_EQ(at(f, "main").x, 300);
  end_drag(f.app);
  move_drag(f.app, -300, 0);
  // After end_drag a move does not even queue a task.
  EXPECT_EQ(f.system.drain(), 0u);
  EXPECT_EQ(at(f, "library").x, 1100);
}

// The group is fixed at start_drag: the playlist still follows, although the equalizer that linked
// it to the player is gone.
TEST(Drag, AClosedWindowDoesNotStopTheOthers) {
  Group f;
  start_drag(f.app, "main");
  ASSERT_TRUE(f.system.window("eq")->close());
  move_drag(f.app, 50, 0);
  f.system.drain();
  EXPECT_EQ(at(f, "main").x, 350);
  EXPECT_EQ(at(f, "playlist").x, 350);
}

TEST(Drag, AnUnreadableWindowStartsNoDrag) {
  Group f;
  start_drag(f.app, "main");
  f.system.window("library")->failing.insert("position");
  start_drag(f.app, "library");  // not collected: the player's drag stays
  EXPECT_EQ(f.app.states().get<Drags>().window(), "main");
}

}  // namespace
}  // namespace vd::dock
