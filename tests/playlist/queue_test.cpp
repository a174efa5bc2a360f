/*
 * Tests the play queue: a list of entries in display order, each with an id of its own, and beside
 * it the order used under shuffle. Edits raise the version, by which others can notice a change.
 * Removed entries leave a record of what followed them, so playback can still step on from a track
 * that is gone. Small tables check the single operations, and a long run of random edits checks
 * the rules that must hold after each of them.
 */
#include "playlist/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vd::playlist {
namespace {

using Ids = std::vector<std::uint64_t>;

// The title comes from the file name, so file("A") has the path /m/A.mp3 and the title A.
Track file(const std::string& name) { return track_from_path("/m/" + name + ".mp3"); }

std::vector<Track> files(std::initializer_list<const char*> names) {
  std::vector<Track> out;
  for (const char* n : names) out.push_back(file(n));
  return out;
}

// Fills a new queue in one insert, so the entries get the ids 1, 2, 3 and so on in the order
// given, and the version is 1. Many tests below rely on these ids.
Queue queue_of(std::initializer_list<const char*> names) {
  Queue q;
  q.insert(files(names), std::nullopt, 0);
  return q;
}

std::vector<std::string> titles(const Queue& q) {
  std::vector<std::string> out;
  for (const auto& e : q.entries()) out.push_back(e.track->title);
  return out;
}

Ids ids(const Queue& q) {
  Ids out;
  for (const auto& e : q.entries()) out.push_back(e.id);
  return out;
}

TEST(Queue, InsertGivesFreshIdsAndPositions) {
  Queue q = queue_of({"A", "B"});
  EXPECT_EQ(ids(q), (Ids{1, 2}));
  EXPECT_EQ(q.version, 1u);
  q.insert({}, 0, 0);
  EXPECT_EQ(q.version, 1u);  // nothing given, nothing changes
  q.insert(files({"C"}), 0, 0);
  EXPECT_EQ(titles(q), (std::vector<std::string>{"C", "A", "B"}));
  q.insert(files({"D"}), 3, 0);  // equal to the size: appends
  q.insert(files({"E"}), 99, 0);
  EXPECT_EQ(titles(q), (std::vector<std::string>{"C", "A", "B", "D", "E"}));
  // The ids 1 to 5 went to A, B, C, D and E, so F gets 6. An old id can therefore not come to mean
  // a new entry.
  q.replace(files({"F"}), 0);
  EXPECT_EQ(ids(q), (Ids{6}));  // the counter survives a replace
}

TEST(Queue, ReplaceWithNothingStillCountsTheDroppedList) {
  Queue q = queue_of({"A"});
  auto v = q.version;
  q.replace({}, 0);
  EXPECT_TRUE(q.entries().empty());
  EXPECT_EQ(q.version, v + 1);
  q.replace({}, 0);
  EXPECT_EQ(q.version, v + 1);  // already empty: no change
}

// One row of the step table: the queue A, B, C after some removals, and the entry expected when
// stepping count places from the entry named in from, which may itself have been removed.
struct StepCase {
  const char* name;
  std::vector<const char*> removed;  // titles removed in turn
  Repeat repeat;
  const char* from;
  int count;
  const char* expected;  // nullptr: none
};

TEST(Queue, StepTable) {
  const StepCase cases[] = {
      {"end, off", {}, Repeat::off, "C", 1, nullptr},
      {"end, all", {}, Repeat::all, "C", 1, "A"},
      {"start back, all", {}, Repeat::all, "A", -1, "C"},
      {"start back, off", {}, Repeat::off, "A", -1, nullptr},
      {"middle", {}, Repeat::off, "A", 2, "C"},
      {"one behaves like off", {}, Repeat::one, "C", 1, nullptr},
      {"removed playing, forward", {"B"}, Repeat::off, "B", 1, "C"},
      {"removed playing, back", {"B"}, Repeat::off, "B", -1, "A"},
      {"removed last, off", {"C"}, Repeat::off, "C", 1, nullptr},
      {"removed last, all", {"C"}, Repeat::all, "C", 1, "A"},
      {"removed last, back", {"C"}, Repeat::off, "C", -1, "B"},
      {"chain of removals", {"B", "C"}, Repeat::off, "B", 1, nullptr},
      {"chain back", {"B", "C"}, Repeat::off, "B", -1, "A"},
  };
  for (const auto& c : cases) {
    Queue q = queue_of({"A", "B", "C"});
    // Turns a title into the id that queue_of gave it: 'C' - 'A' + 1 is 3.
    auto id_of = [](const char* t) -> std::uint64_t {
      return static_cast<std::uint64_t>(t[0] - 'A' + 1);
    };
    // Removing one at a time tests that the records stay linked. After B is removed its next entry
    // is C; once C goes too, a step forward from B must find nothing, and a step back must still
    // reach A.
    for (const char* r : c.removed) q.remove({id_of(r)});
    q.repeat = c.repeat;
    auto got = q.step(id_of(c.from), c.count);
    if (c.expected)
      EXPECT_EQ(got, std::optional<std::uint64_t>(id_of(c.expected))) << c.name;
    else
      EXPECT_EQ(got, std::nullopt) << c.name;
  }
}

TEST(Queue, StepFromNothingAndOnEmpty) {
  Queue q;
  EXPECT_EQ(q.step(0, 1), std::nullopt);
  q = queue_of({"A", "B", "C"});
  // With no known starting point, the step gives the first entry, whatever the count or its sign.
  EXPECT_EQ(q.step(0, 3), 1u);
  EXPECT_EQ(q.step(999, -1), 1u);
}

TEST(Queue, RemovedLastThenInsertStepsIntoTheNewEntries) {
  Queue q = queue_of({"A", "B", "C"});
  q.remove({3});
  // When entry 3 was removed nothing came after it. Entries added at the end must fill that gap in
  // its record, so that playback goes on from the removed track into D, which has id 4.
  q.insert(files({"D", "E"}), std::nullopt, 3);
  EXPECT_EQ(q.step(3, 1), 4u);
  EXPECT_EQ(q.removed.at(3).next, 4u);
}

TEST(Queue, ClearRemembersEveryEntry) {
  Queue q = queue_of({"A", "B", "C"});
  auto v = q.version;
  // The set given to clear holds the ids to keep, so an empty set drops all entries.
  q.clear({});
  EXPECT_TRUE(q.entries().empty());
  EXPECT_EQ(q.removed.size(), 3u);
  EXPECT_EQ(q.version, v + 1);
  EXPECT_EQ(q.step(2, 1), std::nullopt);
  // A track can still be looked up after its entry is gone, for example to show the title of what
  // is playing.
  ASSERT_NE(q.locate(2), nullptr);
  EXPECT_EQ(q.locate(2)->title, "B");

  Queue crop = queue_of({"A", "B", "C"});
  crop.clear({2});
  EXPECT_EQ(titles(crop), (std::vector<std::string>{"B"}));
  // B is the only entry kept, so it follows the removed A, while nothing follows the removed C.
  EXPECT_EQ(crop.removed.at(1).next, 2u);
  EXPECT_EQ(crop.removed.at(3).next, std::nullopt);
}

TEST(Queue, RemoveIgnoresUnknownIdsButCounts) {
  Queue q = queue_of({"A"});
  auto v = q.version;
  q.remove({42});
  EXPECT_EQ(q.entries().size(), 1u);
  EXPECT_TRUE(q.removed.empty());
  // The version goes up even though no entry was dropped, unlike an insert of no tracks.
  EXPECT_EQ(q.version, v + 1);
}

TEST(Queue, MoveToTable) {
  // The target is a position in the list as it was before the move. Moving A to 3 in A, B, C, D
  // puts it in front of D, not at the end. Entries moved together keep their order, a target past
  // the end appends, and an unknown id moves nothing.
  struct Case {
    IdSet moved;
    std::size_t to;
    std::vector<std::string> expected;
  } cases[] = {
      {{1}, 3, {"B", "C", "A", "D"}},    {{1}, 0, {"A", "B", "C", "D"}},
      {{4}, 0, {"D", "A", "B", "C"}},    {{1, 3}, 99, {"B", "D", "A", "C"}},
      {{2, 4}, 1, {"A", "B", "D", "C"}}, {{9}, 1, {"A", "B", "C", "D"}},
  };
  for (const auto& c : cases) {
    Queue q = queue_of({"A", "B", "C", "D"});
    q.move_to(c.moved, c.to);
    EXPECT_EQ(titles(q), c.expected) << c.to;
  }
}

TEST(Queue, SortTable) {
  // Titles are compared without regard to case and with numbers by value, so Track 2 comes before
  // Track 10. Apple comes ahead of apple although it was added later. Reverse turns the present
  // order round and does not sort at all.
  struct Case {
    SortBy by;
    std::vector<std::string> expected;
  } cases[] = {
      {SortBy::title, {"Apple", "apple", "Banana", "Track 2", "Track 10"}},
      {SortBy::reverse, {"Apple", "Banana", "Track 2", "apple", "Track 10"}},
      {SortBy::path, {"Apple", "apple", "Banana", "Track 2", "Track 10"}},
  };
  for (const auto& c : cases) {
    Queue q = queue_of({"Track 10", "apple", "Track 2", "Banana", "Apple"});
    q.sort(c.by);
    EXPECT_EQ(titles(q), c.expected) << sort_by_text(c.by);
  }
}

TEST(Queue, SortIsStableAndByArtistThenTitle) {
  Queue q;
  std::vector<Track> t = files({"y - b", "x - z", "y - a", "x - z"});
  t[3].duration = 1.0;  // tells the two equal entries apart
  q.insert(t, std::nullopt, 0);
  auto order = q.order;
  q.sort(SortBy::artist);
  // Entries 2 and 4 have the same artist and title and keep their order. Among the y entries, a
  // (3) comes before b (1).
  EXPECT_EQ(ids(q), (Ids{2, 4, 3, 1}));
  // Sorting changes the display order only and leaves the shuffle order as it was.
  EXPECT_EQ(q.order, order);
}

TEST(Queue, RemoveDuplicatesKeepsTheFirstByBytes) {
  Queue q = queue_of({"A", "B"});
  std::vector<Track> more;
  more.push_back(file("A"));
  more.push_back(track_from_url("", "http://127.0.0.1/s"));
  // Same address under another name: streams are compared by address, so this entry, id 5, goes as
  // a duplicate of id 4.
  more.push_back(track_from_url("other name", "http://127.0.0.1/s"));
  // Two byte paths that read as the same lossy text are different files.
  more.push_back(track_from_path("/m/\xFF.mp3"));
  more.push_back(track_from_path("/m/\xFE.mp3"));
  q.insert(more, std::nullopt, 0);
  q.remove_duplicates();
  EXPECT_EQ(ids(q), (Ids{1, 2, 4, 6, 7}));
  EXPECT_EQ(q.removed.count(3), 1u);
}

TEST(Queue, ShuffleKeepsPlayedPartAndStartsWithCurrent) {
  Queue q;
  std::vector<Track> many;
  for (int i = 0; i < 20; ++i) many.push_back(file("T" + std::to_string(i)));
  q.insert(many, std::nullopt, 0);
  auto v = q.version;
  // The current entry 5 is put at the front of the shuffle order, so the other 19 are all still to
  // come.
  q.set_shuffle(true, 5);
  EXPECT_EQ(q.version, v + 1);
  EXPECT_EQ(q.order.front(), 5u);
  Ids sorted = q.order;
  std::sort(sorted.begin(), sorted.end());
  // The display order is still 1 to 20, so a sorted shuffle order equal to it shows that no entry
  // is lost or doubled.
  EXPECT_EQ(sorted, ids(q));

  Ids played(q.order.begin(), q.order.begin() + 4);
  // The fourth entry in shuffle order is current here, so the four up to it count as played. New
  // tracks may be mixed in only behind them.
  q.insert(files({"N1", "N2"}), std::nullopt, q.order[3]);
  EXPECT_TRUE(std::equal(played.begin(), played.end(), q.order.begin()));
  EXPECT_EQ(q.order.size(), 22u);
  sorted = q.order;
  std::sort(sorted.begin(), sorted.end());
  Ids all = ids(q);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(sorted, all);
  // Steps follow the shuffle order.
  EXPECT_EQ(q.step(q.order[3], 1), q.order[4]);
  // Turning it off plays display order again.
  q.set_shuffle(false, 0);
  EXPECT_EQ(q.step(1, 1), 2u);
}

TEST(Queue, ReplaceUnderShuffleStartsWithTheIndex) {
  Queue q;
  q.shuffle = true;
  // Index 3 means D, and that entry must start the shuffle order.
  q.replace(files({"A", "B", "C", "D", "E"}), 3);
  EXPECT_EQ(q.order.front(), q.entries()[3].id);
  // An index past the end must not upset the order, which holds just the two new entries and none
  // of the old ones.
  q.replace(files({"F", "G"}), 9);
  EXPECT_EQ(q.order.size(), 2u);
}

TEST(Queue, ShuffleIdsIsAPermutationAndVaries) {
  Ids base(50);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = i + 1;
  Ids a = base, b = base;
  shuffle_ids(a);
  shuffle_ids(b);
  // Two shuffles of 50 ids could be equal by chance, but with 50! possible orders that does not
  // happen in practice.
  EXPECT_NE(a, b);  // each call gets another seed
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, base);
  Ids one{7};
  shuffle_ids(one);
  EXPECT_EQ(one, Ids{7});
}

TEST(Queue, SetLocationRelocatesRelatedMissingFiles) {
  vd::test::TempDir dir;
  // The new files have to exist on disk, because related entries are moved only when a file of the
  // same name is found in the new folder. c.mp3 is left out to show the other case.
  dir.write("new/a.mp3", "x");
  dir.write("new/b.mp3", "x");
  const std::string old_dir = (dir / "old").string();
  const std::string new_a = (dir / "new/a.mp3").string();
  Queue q;
  std::vector<Track> t = {
      track_from_path(old_dir + "/a.mp3"), track_from_path(old_dir + "/b.mp3"),
      track_from_path(old_dir + "/c.mp3"), track_from_path(old_dir + "//a.mp3"),
      track_from_path("/elsewhere/b.mp3"), track_from_url("", "http://127.0.0.1/")};
  // Marks all of them missing, since a related entry is a candidate for the move only while its
  // file cannot be found. The stream is put back to not missing.
  for (auto& x : t) x.missing = true;
  t[5].missing = false;
  q.insert(t, std::nullopt, 0);
  auto v = q.version;
  q.set_location(6, new_a);  // a stream: nothing
  q.set_location(99, new_a);
  EXPECT_EQ(q.version, v);
  // Giving entry 1 its new place also moves the others that lay in the same old folder. All of
  // this counts as one change of the version.
  q.set_location(1, new_a);
  EXPECT_EQ(q.version, v + 1);
  EXPECT_EQ(*q.entries()[0].track->path(), new_a);
  EXPECT_FALSE(q.entries()[0].track->missing);
  EXPECT_EQ(*q.entries()[1].track->path(), (dir / "new/b.mp3").string());
  EXPECT_FALSE(q.entries()[1].track->missing);
  EXPECT_EQ(*q.entries()[2].track->path(), old_dir + "/c.mp3");  // no such file: unchanged
  EXPECT_TRUE(q.entries()[2].track->missing);
  EXPECT_EQ(*q.entries()[3].track->path(), new_a);  // the same path, written differently
  EXPECT_EQ(*q.entries()[4].track->path(), "/elsewhere/b.mp3");  // another folder
  EXPECT_TRUE(q.entries()[4].track->missing);
  // Details now find the entries under their new paths only.
  q.update_track({{old_dir + "/a.mp3", TrackUpdate{"Old", "", 1.0}},
                  {(dir / "new//b.mp3").string(), TrackUpdate{"New", "", 1.0}}});
  EXPECT_EQ(titles(q), (std::vector<std::string>{"a", "New", "c", "a", "b", "http://127.0.0.1/"}));
}

TEST(Queue, UpdateTrackTouchesFilesOnly) {
  Queue q;
  q.insert(
      {track_from_path("/m/a.mp3"), track_from_path("/m/b.mp3"), track_from_url("", "/m/a.mp3")},
      std::nullopt, 0);
  // The third entry is a stream whose address reads like the path given here. It must keep its
  // title, which is its address because it was given no name.
  q.update_track({{"/m/a.mp3", TrackUpdate{"T", "A", 3.0}}});
  EXPECT_EQ(q.entries()[0].track->title, "T");
  EXPECT_EQ(q.entries()[0].track->artist, "A");
  EXPECT_EQ(q.entries()[0].track->duration, 3.0);
  EXPECT_EQ(q.entries()[1].track->title, "b");
  EXPECT_EQ(q.entries()[2].track->title, "/m/a.mp3");
}

// A batch of details rewrites only its own entries, and a read-out copied before it keeps what
// it showed: the tracks are shared, never changed in place.
TEST(Queue, DetailsReplaceOnlyTheirEntriesRecords) {
  constexpr std::size_t N = 50000;
  std::vector<Track> many;
  for (std::size_t i = 0; i < N; ++i) many.push_back(file(std::to_string(i)));
  Queue q;
  q.insert(std::move(many), std::nullopt, 0);
  // Copying the entries copies shared pointers to the tracks, not the tracks. The titles seen
  // through this copy would change if the update wrote into a track in place.
  const std::vector<QueueEntry> before = q.entries();
  std::map<std::string, TrackUpdate> batch;
  for (std::size_t i = 1000; i < 1100; ++i)
    batch["/m/" + std::to_string(i) + ".mp3"] = {"T", "A", 2.0};
  q.update_track(batch);
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const bool in_batch = i >= 1000 && i < 1100;
    EXPECT_EQ(q.entries()[i].track->title, in_batch ? "T" : std::to_string(i));
    EXPECT_EQ(before[i].track->title, std::to_string(i));
    // Compares the pointers, not the contents: an entry counts as rewritten when it now points to
    // another record.
    if (q.entries()[i].track != before[i].track) ++rewritten;
  }
  EXPECT_EQ(rewritten, 100u);
}

TEST(Queue, ReadOutsInDisplayOrder) {
  Queue q = queue_of({"A", "B"});
  q.set_shuffle(true, 2);
  // Shuffle is on and starts with B, and B is then moved to the front of the display. The
  // read-outs must follow the display order B, A.
  q.move_to({2}, 0);
  auto tracks_of = [](const Queue& queue) {
    JsonArrayParts rows;
    write_queue_tracks(queue.entries(), rows);
    return *parse_json(rows.finish());
  };
  auto list = tracks_of(q);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 2);
  EXPECT_EQ(list[1]["title"], "A");
  auto tracks = queue_to_paths(q.entries());
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].title, "B");
  // An empty queue must still give a valid empty JSON array.
  EXPECT_EQ(tracks_of(Queue{}), json::array());
}

// Random edits keep the invariants: ids unique, the shuffle order a permutation of the
// entries, and steps land on live entries.
TEST(Queue, RandomOperationsKeepInvariants) {
  // The fixed seed gives the same random numbers on each run.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 30; ++round) {
    Queue q;
    std::uint64_t current = 0;
    std::uint64_t last_version = 0;
    for (int op = 0; op < 200; ++op) {
      // Gives the id of a random entry, or 0 when the queue is empty; no entry has that id, since
      // ids start at 1.
      auto pick = [&]() -> std::uint64_t {
        return q.entries().empty() ? 0 : q.entries()[rng() % q.entries().size()].id;
      };
      switch (rng() % 10) {
        case 0: {
          std::vector<Track> t;
          // Adds up to three tracks from only ten names, and about a third of them are spelled
          // with a doubled slash. This gives remove_duplicates and the details update entries that
          // are the same file under different spellings.
          for (int i = static_cast<int>(rng() % 4); i > 0; --i)
            t.push_back(rng() % 3 ? file(std::to_string(rng() % 10))
                                  : track_from_path("/m//" + std::to_string(rng() % 10) + ".mp3"));
          q.insert(t, rng() % 2 ? std::optional<std::size_t>(rng() % 10) : std::nullopt, current);
          break;
        }
        case 1:
          // Both picks may give the same id, and on an empty queue both are 0, so the set can hold
          // one id or an unknown one.
          q.remove({pick(), pick()});
          break;
        case 2:
          q.move_to({pick()}, rng() % 10);
          break;
        case 3:
          q.sort(static_cast<SortBy>(rng() % 4));
          break;
        case 4:
          q.set_shuffle(rng() % 2, current);
          break;
        case 5:
          q.remove_duplicates();
          break;
        case 6:
          q.set_repeat(static_cast<Repeat>(rng() % 3));
          break;
        case 7:
          // Runs in only one of eight such turns, which lets longer queues build up in between.
          // The index can be 2, just past the two tracks.
          if (rng() % 8 == 0) q.replace(files({"R1", "R2"}), rng() % 3);
          break;
        case 8:
          // Keeps the one entry picked and drops the rest.
          q.clear({pick()});
          break;
        case 9: {
          // Details reach exactly the entries of that file, however its path is spelled.
          const std::string path = "/m/" + std::to_string(rng() % 10) + ".mp3";
          const std::string title = "U" + std::to_string(op);
          std::vector<std::string> expected;
          // Worked out before the update, from the titles at that moment. Reading the path without
          // a check is fine here because this test adds files only, no streams.
          for (const auto& e : q.entries())
            expected.push_back(same_path(*e.track->path(), path) ? title : e.track->title);
          q.update_track({{path, TrackUpdate{title, "", 1.0}}});
          ASSERT_EQ(titles(q), expected);
          break;
        }
      }
      EXPECT_GE(q.version, last_version);
      last_version = q.version;
      Ids all = ids(q);
      Ids sorted = all;
      std::sort(sorted.begin(), sorted.end());
      // In the sorted ids two equal ones would stand side by side, so finding no such pair proves
      // that each id is unique.
      ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
      // The order is compared only while shuffle is on.
      if (q.shuffle) {
        Ids order = q.order;
        std::sort(order.begin(), order.end());
        ASSERT_EQ(order, sorted);
      }
      for (int c : {-2, -1, 1, 2}) {
        // The current entry may have been removed by the edit just made, so this also tests
        // stepping from a removed one. A step may find nothing, but what it finds must still be in
        // the queue.
        auto s = q.step(current, c);
        if (s) {
          ASSERT_NE(q.find(*s), nullptr);
        }
      }
      auto s = q.step(current, 1);
      // Moves on as playback would, and starts from a random entry when there is no next one.
      current = s ? *s : pick();
    }
  }
}

}  // namespace
}  // namespace vd::playlist
