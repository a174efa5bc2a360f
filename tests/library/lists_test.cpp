// Saved playlists and found playlist files: the statements over a real database file, then the
// nine list commands through the command table.

#include <sys/stat.h>

#include <thread>

#include "library/lists.h"
#include "library/tracks_db.h"
#include "store_rig.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using test::must;

// Decoding keeps the two kinds of reference apart by JSON type and never converts. The largest
// signed 64-bit value passes even when JSON holds it as unsigned, one more is refused rather than
// wrapped to a negative id, and 1e3 is refused because it parses as a floating-point number
// although it equals 1000. An empty string still counts as a file name here.
TEST(ListRefReading, IntegersNameSavedListsAndStringsNameFiles) {
  struct Case {
    json value;
    bool ok;
    std::variant<std::int64_t, std::string> expected;
  };
  const Case cases[] = {
      {json(7), true, std::int64_t{7}},
      {json(-3), true, std::int64_t{-3}},
      {json(std::uint64_t{9223372036854775807u}), true, std::int64_t{9223372036854775807}},
      {json("/a/b.m3u"), true, std::string("/a/b.m3u")},
      {json(""), true, std::string()},
      {json(std::uint64_t{9223372036854775808u}), false, {}},
      {json(7.5), false, {}},
      {json::parse("1e3"), false, {}},
      {json(nullptr), false, {}},
      {json(true), false, {}},
      {json::array({1}), false, {}},
      {json::object({{"id", 1}}), false, {}},
  };
  for (const auto& c : cases) {
    auto r = commands::decode<ListRef>(c.value);
    // Fatal on purpose: the branches below read either the value or the error, and the wrong one
    // would be touched if the outcome differed.
    ASSERT_EQ(r.ok(), c.ok) << c.value.dump();
    if (c.ok) {
      EXPECT_EQ(r->value, c.expected) << c.value.dump();
    } else {
      EXPECT_EQ(r.error(), LIST_REF_MISMATCH) << c.value.dump();
    }
  }
}

// Sets the title after track_from_path so that tests can tell entries apart by title whatever the
// path would have given.
Track file(const std::string& path, const std::string& title) {
  Track t = playlist::track_from_path(path);
  t.title = title;
  return t;
}

std::vector<std::string> titles(const std::vector<Track>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.title);
  return out;
}

// Member order matters: the directory must exist before the database opens in it, and the
// connection closes before the directory goes. Asking for the queue id makes the queue's row, so
// each test starts with one row in playlists that is not a saved list.
class ListStatements : public ::testing::Test {
protected:
  test::TempDir dir;
  Db db = must(open_library_db(dir / "dorv.db"));
  std::int64_t queue_id = must(db::queue_playlist_id(db));
  std::int64_t count(const char* sql) { return must(db.query_int64(sql)); }
};

// Without an id the call creates a list under the trimmed name. With an id it adds after the
// existing entries and ignores the name, so "Road" survives the second call.
TEST_F(ListStatements, AppendCreatesOrExtendsSavedListsOnly) {
  ASSERT_TRUE(db::append_to_list(db, std::nullopt, "  Road  ", {file("/m/a", "A")}).ok());
  auto lists = must(db::saved_playlists(db));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, "Road");
  std::int64_t id = lists[0].id;
  ASSERT_TRUE(db::append_to_list(db, id, "ignored", {file("/m/b", "B"), file("/m/c", "C")}).ok());
  EXPECT_EQ(titles(must(db::saved_list_items(db, id))), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(must(db::saved_playlists(db))[0].name, "Road");

  // A missing id and the saved queue's row fail alike, and nothing is stored.
  for (std::int64_t bad : {id + 100, queue_id}) {
    // The queue's row does exist in playlists, so a plain insert with its id would satisfy the
    // foreign key. The equal error shows that the append accepts the id of a saved list only.
    auto r = db::append_to_list(db, bad, "x", {file("/m/d", "D")});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "library database: FOREIGN KEY constraint failed");
  }
  // Three entries are A, B and C; the two playlists rows are "Road" and the queue.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists"), 2);
  // A failed append must end its transaction, or the next one on this connection could not begin.
  EXPECT_FALSE(db.in_transaction());
}

// A save under a matching name replaces the entries and keeps the spelling of the first save: "
// mIX " finds "Mix", whose count goes from 1 to 2 rather than 3.
TEST_F(ListStatements, SaveMatchesNamesIgnoringAsciiCaseAndSpaces) {
  ASSERT_TRUE(db::save_list(db, "Mix", {file("/m/a", "A")}).ok());
  ASSERT_TRUE(db::save_list(db, "  mIX ", {file("/m/b", "B"), file("/m/c", "C")}).ok());
  auto lists = must(db::saved_playlists(db));
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, "Mix");
  EXPECT_EQ(lists[0].count, 2);
  // Only A-Z fold: É and é are different names.
  ASSERT_TRUE(db::save_list(db, "Été", {}).ok());
  // The t and T would match, but É against é does not, so this makes a second list.
  ASSERT_TRUE(db::save_list(db, "éTÉ", {}).ok());
  ASSERT_TRUE(db::save_list(db, "   ", {}).ok());
  lists = must(db::saved_playlists(db));
  // The four are "Mix", "Été", "éTÉ" and the one whose name of three spaces was trimmed to
  // nothing. A blank list name is allowed and sorts first.
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0].name, "");
  // An empty save over an existing list empties it.
  ASSERT_TRUE(db::save_list(db, "MIX", {}).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 0);
}

// Puts entries in both the queue and a saved list, so that a statement reaching too far would show
// up in the other one's rows.
TEST_F(ListStatements, RemoveRenameAndDeleteLeaveTheQueueAlone) {
  ASSERT_TRUE(
      db::replace_playlist_items(db, queue_id, {file("/q/1", "Q1"), file("/q/2", "Q2")}).ok());
  ASSERT_TRUE(db::append_to_list(db, std::nullopt, "L",
                                 {file("/m/a", "A"), file("/m/b", "B"), file("/m/c", "C")})
                  .ok());
  std::int64_t id = must(db::saved_playlists(db))[0].id;
  // Positions refer to the list as it was before the call. The repeated 0 removes A once and does
  // not go on to take B, and 5 is past the end and ignored.
  ASSERT_TRUE(db::remove_list_entries(db, id, {0, 0, 5}).ok());
  EXPECT_EQ(titles(must(db::saved_list_items(db, id))), (std::vector<std::string>{"B", "C"}));
  // B and C must be renumbered to 0 and 1; without closing the gap the highest position would
  // still be 2. The queue is excluded because its own two entries also end at 1.
  EXPECT_EQ(count("SELECT MAX(position) FROM playlist_items WHERE playlist_id != "
                  "(SELECT id FROM playlists WHERE kind = 'queue')"),
            1);

  // Given the queue's id, these three succeed without changing anything. They touch saved lists
  // only, and matching no row is no error.
  ASSERT_TRUE(db::remove_list_entries(db, queue_id, {0}).ok());
  ASSERT_TRUE(db::rename_list(db, queue_id, "hijacked").ok());
  ASSERT_TRUE(db::delete_list(db, queue_id).ok());
  // The two readers differ: saved_list_items treats the queue's id as an empty list, while
  // playlist_items returns the entries of the queue as well.
  EXPECT_TRUE(must(db::saved_list_items(db, queue_id)).empty());
  EXPECT_EQ(titles(must(db::playlist_items(db, queue_id))), (std::vector<std::string>{"Q1", "Q2"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists WHERE kind = 'queue' AND name = ''"), 1);

  ASSERT_TRUE(db::rename_list(db, id, "  ").ok());
  EXPECT_EQ(must(db::saved_playlists(db))[0].name, "");
  ASSERT_TRUE(db::delete_list(db, id).ok());
  // Deleting an id that is already gone succeeds too, so a repeated request does no harm.
  ASSERT_TRUE(db::delete_list(db, id).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlists WHERE kind = 'saved'"), 0);
  // The list's entries went with it; the two left are Q1 and Q2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_items"), 2);
}

// Runs the commands with two library tracks backed by real files, so that neither is reported as
// missing. Helpers read results back through the commands or from the engine channel, the way a
// client or the engine would see them.
class ListCommands : public test::StoreRig {
protected:
  std::int64_t a_id = 0, b_id = 0;
  std::string a_path, b_path;

  void SetUp() override {
    StoreRig::SetUp();
    a_path = dir.write("music/a.mp3", "a").string();
    b_path = dir.write("music/b.mp3", "b").string();
    auto connection = db();
    ScannedTrack a, b;
    a.path = a_path, a.title = "Alpha", a.artist = "Ann", a.duration = 2.0;
    // Every track has a duration, so no background tag reading sends edits of its own.
    b.path = b_path, b.title = "Beta", b.duration = 3.0;
    ASSERT_TRUE(db::upsert_tracks(connection, {a, b}).ok());
    // The ids are looked up by title because the tests need the ones the database gave out.
    a_id = *connection.query_int64("SELECT id FROM tracks WHERE title = 'Alpha'");
    b_id = *connection.query_int64("SELECT id FROM tracks WHERE title = 'Beta'");
  }
  // Takes the name as stored, so already trimmed and in the stored letter case. An unknown name
  // records a failure and returns -1, since the fatal assertions cannot be used in a function that
  // returns a value.
  std::int64_t saved_id(const std::string& name) {
    auto lists = ok("lists");
    for (const auto& s : lists["saved"])
      if (s["name"] == name) return s["id"].get<std::int64_t>();
    ADD_FAILURE() << "no list " << name;
    return -1;
  }
  // The list is passed as JSON because list_songs accepts a number for a saved list and a string
  // for a file.
  std::vector<std::string> song_titles(const json& list) {
    std::vector<std::string> out;
    auto songs = ok("list_songs", {{"list", list}});
    for (const auto& s : songs) out.push_back(s["title"]);
    return out;
  }
  // Applies the next engine message (an EditQueue) to an empty queue.
  std::vector<std::string> appended_titles() {
    // Does not wait, so the command must have sent its message before it replied. The bracketed
    // texts keep "nothing sent" and "wrong message" apart from an edit that adds no entries, which
    // gives an empty vector.
    auto sent = engine_channel->try_receive();
    if (!sent) return {"<nothing sent>"};
    auto* edit = std::get_if<audio::cmd::EditQueue>(&*sent);
    if (!edit) return {"<not an edit>"};
    playlist::Queue q;
    // The message carries a function that changes a queue. Run on an empty one, it leaves exactly
    // the entries it would have appended.
    edit->edit(q, 0);
    std::vector<std::string> out;
    for (const auto& e : q.entries()) out.push_back(e.track->title);
    return out;
  }
};

// Compares whole dumps, so the order of keys is checked too. Leaving out the id and sending null
// both create a list. Saved lists sort without regard to case, "A" before "b" although it was
// added second, while found files sort by byte, which puts "/m/B.pls" before "/m/a.m3u8".
TEST_F(ListCommands, ListsOnAFreshDatabaseAndWithFoundFiles) {
  EXPECT_EQ(ok("lists").dump(), R"({"saved":[],"found":[]})");
  {
    auto connection = db();
    ASSERT_TRUE(
        db::replace_found_playlists(connection, {"/m/z.m3u", "/m/B.pls", "/m/a.m3u8"}).ok());
  }
  ok("list_add", {{"name", "b"}, {"tracks", {a_id}}});
  ok("list_add", {{"id", nullptr}, {"name", "A"}, {"tracks", json::array()}});
  EXPECT_EQ(ok("lists").dump(), R"({"saved":[{"id":2,"name":"A","count":0},{"id":1,"name":"b",)"
                                R"("count":1}],"found":["/m/B.pls","/m/a.m3u8","/m/z.m3u"]})");
}

// Covers the three sorts of entry. The title saved for the library track gives way to the
// library's "Alpha", a station is never marked missing, and an entry's id is its position in the
// list.
TEST_F(ListCommands, SongsOfASavedListWithAStationAndAMissingFile) {
  std::string gone = dir.write("music/gone.mp3", "g").string();
  {
    auto connection = db();
    ASSERT_TRUE(db::save_list(connection, "Mixed",
                              {file(a_path, "old title"),
                               playlist::track_from_url("Radio One", "http://127.0.0.1:1/s"),
                               file(gone, "Gone")})
                    .ok());
  }
  // Removed only after saving, so the missing mark must come from a look at the disk when the list
  // is read.
  fs::remove(gone);
  auto songs = ok("list_songs", {{"list", saved_id("Mixed")}});
  ASSERT_EQ(songs.size(), 3u);
  EXPECT_EQ(songs[0].dump(), R"({"id":0,"title":"Alpha","artist":"Ann","duration":2.0,)"
                             R"("radio":false,"missing":false,"location":")" +
                                 a_path + R"("})");
  EXPECT_EQ(songs[1]["id"], 1);
  EXPECT_EQ(songs[1]["radio"], true);
  EXPECT_EQ(songs[1]["missing"], false);
  EXPECT_EQ(songs[1]["location"], "http://127.0.0.1:1/s");
  EXPECT_EQ(songs[2]["missing"], true);

  // An id that no list has gives an empty array, whereas a value of the wrong type is an error.
  EXPECT_EQ(ok("list_songs", {{"list", 7}}), ojson::array());
  for (json bad : {json(7.5), json(true), json(nullptr)}) {
    EXPECT_EQ(error("list_songs", {{"list", bad}}),
              "invalid args `list` for command `list_songs`: " + std::string(LIST_REF_MISMATCH));
  }
  // An absent key is reported differently from a null one: this text names the missing key, the
  // null above gets the type mismatch.
  EXPECT_EQ(error("list_songs"),
            "invalid args `list` for command `list_songs`: command list_songs missing required "
            "key list");
}

// The queue shares its tables with the saved lists, so its id can reach every list command.
// Reading gives nothing, adding fails, and the rest succeed without effect.
TEST_F(ListCommands, TheSavedQueueIsNoList) {
  ASSERT_TRUE(save_queue(data(), {file(a_path, "queued")}).ok());
  std::int64_t queue_id = *db().query_int64("SELECT id FROM playlists WHERE kind = 'queue'");
  EXPECT_EQ(ok("list_songs", {{"list", queue_id}}), ojson::array());
  auto before = lists_counter();
  EXPECT_EQ(error("list_add", {{"id", queue_id}, {"name", "x"}, {"tracks", {b_id}}}),
            "library database: FOREIGN KEY constraint failed");
  EXPECT_EQ(error("list_add", {{"id", 999}, {"name", "x"}, {"tracks", {b_id}}}),
            "library database: FOREIGN KEY constraint failed");
  // Neither failed add may raise the counter, because nothing was stored.
  EXPECT_EQ(lists_counter(), before);
  ok("list_rename", {{"id", queue_id}, {"name", "mine"}});
  ok("list_remove", {{"id", queue_id}, {"positions", {0}}});
  ok("list_delete", {{"id", queue_id}});
  auto queue = must(load_saved_queue(data()));
  ASSERT_EQ(queue.size(), 1u);
  // The entry was saved as "queued"; loading replaces that with the library's title for the same
  // path.
  EXPECT_EQ(queue[0].title, "Alpha");
  EXPECT_EQ(ok("lists")["saved"], ojson::array());
}

// The relative entry is resolved against the folder of the playlist file, lists/../music/a.mp3,
// and must then match the library's path for the tags to be found. It gets "Alpha" and 2.0 in
// place of the file's "Wrong - Name" and 5. The second path is not in the library and keeps the
// title from its #EXTINF line.
TEST_F(ListCommands, SongsOfAPlaylistFileTakeTheLibrarysTags) {
  auto list = dir.write("lists/mine.m3u",
                        "#EXTM3U\n#EXTINF:5,Wrong - Name\n../music/a.mp3\n"
                        "#EXTINF:7,Elsewhere\n/nowhere/x.mp3\n");
  auto songs = ok("list_songs", {{"list", list.string()}});
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0]["title"], "Alpha");
  EXPECT_EQ(songs[0]["artist"], "Ann");
  EXPECT_EQ(songs[0]["duration"], 2.0);
  EXPECT_EQ(songs[1]["title"], "Elsewhere");
  EXPECT_EQ(songs[1]["id"], 1);

  // The message names only the last part of the path.
  EXPECT_EQ(error("list_songs", {{"list", (dir / "lists/none.m3u").string()}}),
            "none.m3u: No such file or directory");
  // A FIFO is refused at once instead of waiting for a writer.
  auto fifo = dir / "lists/pipe.m3u";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error("list_songs", {{"list", fifo.string()}}), "pipe.m3u: not a regular file");
  EXPECT_EQ(error("list_play", {{"list", "/dev/zero"}, {"start", 0}}), "zero: not a regular file");
  // The refused list_play must not have sent anything either.
  EXPECT_FALSE(engine_channel->try_receive());
}

// The stored list is Alpha, Beta, Alpha. Positions may repeat when enqueuing, unlike when
// removing: {2, 0, 2, 99} gives three entries, with only 99 dropped.
TEST_F(ListCommands, PlayAndEnqueueHandCopiesToTheEngine) {
  ok("list_add", {{"name", "Three"}, {"tracks", {a_id, b_id, a_id}}});
  std::int64_t id = saved_id("Three");
  ok("list_rename", {{"id", id}, {"name", "Three"}});
  ok("list_enqueue", {{"list", id}, {"positions", {2, 0, 2, 99}}});
  EXPECT_EQ(appended_titles(), (std::vector<std::string>{"Alpha", "Alpha", "Alpha"}));
  ok("list_remove", {{"id", id}, {"positions", {0}}});
  // A null and an absent "positions" both mean the whole list.
  ok("list_enqueue", {{"list", id}, {"positions", nullptr}});
  EXPECT_EQ(appended_titles(), (std::vector<std::string>{"Beta", "Alpha"}));
  ok("list_enqueue", {{"list", id}});
  EXPECT_EQ(appended_titles(), (std::vector<std::string>{"Beta", "Alpha"}));
  ok("list_enqueue", {{"list", id}, {"positions", {5}}});
  // With every position out of range an edit is still sent, and it adds nothing. A negative
  // position, in contrast, is refused as an argument.
  EXPECT_EQ(appended_titles(), std::vector<std::string>{});
  EXPECT_NE(error("list_enqueue", {{"list", id}, {"positions", {-1}}}), "");

  ok("list_play", {{"list", id}, {"start", 1}});
  auto sent = engine_channel->try_receive();
  ASSERT_TRUE(sent);
  auto* play = std::get_if<audio::cmd::PlayTracks>(&*sent);
  ASSERT_NE(play, nullptr);
  // Play hands over the whole list along with the starting index; the entries before the start are
  // not cut off.
  EXPECT_EQ(titles(play->tracks), (std::vector<std::string>{"Beta", "Alpha"}));
  EXPECT_EQ(play->start, 1u);

  ok("list_add", {{"name", "Empty"}, {"tracks", json::array()}});
  // Playing an empty list is not an error: the engine gets the message with no tracks and start 0.
  ok("list_play", {{"list", saved_id("Empty")}, {"start", 0}});
  sent = engine_channel->try_receive();
  ASSERT_TRUE(sent);
  play = std::get_if<audio::cmd::PlayTracks>(&*sent);
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->tracks.empty());
  EXPECT_EQ(play->start, 0u);
}

TEST_F(ListCommands, SaveTheQueueAsAList) {
  {
    // The queue is shared state guarded by this lock. The block releases it before list_save runs
    // and takes its entries from that queue.
    std::lock_guard lock(engine_shared->state_lock);
    engine_shared->state.queue.replace(
        {playlist::track_from_url("Station", "http://127.0.0.1:1/live"), file(a_path, "A here"),
         file(b_path, "B here")},
        0);
  }
  ok("list_save", {{"name", "Evening"}});
  // The event carries the new counter value, so a receiver can compare it with what it last saw.
  EXPECT_EQ(last_event_lists(), static_cast<std::int64_t>(lists_counter()));
  auto before = lists_counter();
  ok("list_save", {{"name", "  EVENING "}});
  EXPECT_EQ(lists_counter(), before + 1);
  EXPECT_EQ(last_event_lists(), static_cast<std::int64_t>(before + 1));
  auto lists = ok("lists")["saved"];
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["name"], "Evening");
  // The query names no list, which works while only one exists. Three rows rather than six show
  // that the second save replaced the first one's entries, and "A here" shows that the queue's own
  // titles are stored and not the library's.
  auto stmt = must(db().prepare("SELECT kind, ref, title FROM playlist_items ORDER BY position"));
  std::vector<std::string> rows;
  while (*stmt.step()) rows.push_back(stmt.text(0) + " " + stmt.text(1) + " " + stmt.text(2));
  EXPECT_EQ(rows, (std::vector<std::string>{"url http://127.0.0.1:1/live Station",
                                            "track " + a_path + " A here",
                                            "track " + b_path + " B here"}));
  ok("list_save", {{"name", "Morning"}});
  EXPECT_EQ(ok("lists")["saved"].size(), 2u);
}

TEST_F(ListCommands, AddRemoveRenameDeleteRaiseTheCounter) {
  // Each successful command must raise the counter by exactly one and announce that value. This
  // holds below even where no row changes, as with id 999 or the second delete.
  auto step = [&](const std::string& name, json args) {
    auto before = lists_counter();
    ok(name, std::move(args));
    EXPECT_EQ(lists_counter(), before + 1) << name;
    EXPECT_EQ(last_event_lists(), static_cast<std::int64_t>(before + 1)) << name;
  };
  // The unknown track id 4242 is skipped without an error, and the others keep their order.
  step("list_add", {{"id", nullptr}, {"name", " Two "}, {"tracks", {a_id, 4242, b_id}}});
  std::int64_t id = saved_id("Two");
  EXPECT_EQ(song_titles(id), (std::vector<std::string>{"Alpha", "Beta"}));
  step("list_add", {{"id", id}, {"name", "unused"}, {"tracks", {b_id}}});
  EXPECT_EQ(song_titles(id), (std::vector<std::string>{"Alpha", "Beta", "Beta"}));
  step("list_remove", {{"id", id}, {"positions", {0, 0, 5}}});
  EXPECT_EQ(song_titles(id), (std::vector<std::string>{"Beta", "Beta"}));
  step("list_remove", {{"id", 999}, {"positions", {0}}});
  step("list_rename", {{"id", id}, {"name", "   "}});
  EXPECT_EQ(ok("lists")["saved"][0]["name"], "");
  step("list_delete", {{"id", id}});
  step("list_delete", {{"id", id}});
  EXPECT_EQ(*db().query_int64("SELECT COUNT(*) FROM playlist_items"), 0);
  EXPECT_NE(error("list_remove", {{"id", 1.5}, {"positions", {0}}}).find("invalid args `id`"),
            std::string::npos);
}

// Two threads append to one list, 25 times each. A lost or overwritten append would leave fewer
// than 50 entries, and a call that failed on a busy database would show in its reply.
TEST_F(ListCommands, ConcurrentAppendsLoseNothing) {
  ok("list_add", {{"name", "Shared"}, {"tracks", json::array()}});
  std::int64_t id = saved_id("Shared");
  constexpr int kRounds = 25;
  auto adder = [&](std::int64_t track) {
    for (int i = 0; i < kRounds; ++i) {
      // The name can be blank because an add with an id ignores it.
      auto reply = call("list_add", {{"id", id}, {"name", ""}, {"tracks", {track}}});
      EXPECT_EQ(reply.kind, commands::Reply::Kind::Value) << reply.error;
    }
  };
  std::thread one(adder, a_id), two(adder, b_id);
  // Both threads must finish before the list is read, and before the locals that the adder refers
  // to go out of scope.
  one.join();
  two.join();
  auto titles_now = song_titles(id);
  EXPECT_EQ(titles_now.size(), 2u * kRounds);
  EXPECT_EQ(std::count(titles_now.begin(), titles_now.end(), "Alpha"), kRounds);
}

}  // namespace
}  // namespace vd::library
