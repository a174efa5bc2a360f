#include "audio/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "library/playlists_db.h"
#include "support/temp_dir.h"

namespace vd::audio {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A stand-in engine thread applying LoadQueue and edits to the shared state.
struct MiniEngine {
  std::shared_ptr<CommandChannel> channel = std::make_shared<CommandChannel>();
  std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
  Engine engine{EngineSender(channel), shared};
  std::atomic<bool> done{false};
  std::vector<std::size_t> load_indexes;
  // The thread must stay the last member: it starts during construction and at once uses the
  // channel, the shared state and the flag declared above it.
  std::thread thread{[this] {
    while (!done) {
      auto c = channel->try_receive();
      if (!c) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      std::lock_guard lock(shared->state_lock);
      auto& s = shared->state;
      if (auto* load = std::get_if<cmd::LoadQueue>(&*c)) {
        load_indexes.push_back(load->index);
        s.queue.replace(load->tracks, 0);
        // Replacing an empty queue with nothing leaves its version as it was, so without this step
        // an empty load would show no change at all.
        ++s.queue.version;
        // An index past the end falls back to the first entry: with three tracks and index 7, i
        // becomes 0 and current_id becomes 1.
        std::size_t i = load->index < s.queue.entries().size() ? load->index : 0;
        s.current_id = s.queue.entries().empty() ? 0 : s.queue.entries()[i].id;
      } else if (auto* edit = std::get_if<cmd::EditQueue>(&*c)) {
        edit->edit(s.queue, s.current_id);
      }
      shared->changed.ring();  // as the engine thread does after every command
    }
  }};
  // The flag has to be set before the join, or the loop would never end. Destroying a thread that
  // is still joinable would terminate the program.
  ~MiniEngine() {
    done = true;
    thread.join();
  }
  void set_current(std::uint64_t id) {
    {
      std::lock_guard lock(shared->state_lock);
      shared->state.current_id = id;
    }
    // Rung after the lock is released, so a woken waiter can take state_lock at once.
    shared->changed.ring();
  }
};

struct Store {
  std::mutex lock;
  std::map<std::string, json> settings;
  std::vector<std::string> lines;
  std::atomic<int> queue_saves{0};

  // The callbacks keep a pointer to this Store but their own copy of the path, so the Store must
  // outlive every session made from it.
  SessionStore make(const std::filesystem::path& data) {
    SessionStore s;
    s.get_setting = [this](const std::string& k) {
      std::lock_guard g(lock);
      return settings.count(k) ? settings[k] : json(nullptr);
    };
    s.set_setting = [this](const std::string& k, json v) {
      std::lock_guard g(lock);
      settings[k] = std::move(v);
      return Status();
    };
    s.load_queue = [data] { return library::load_saved_queue(data); };
    s.save_queue = [this, data](const std::vector<playlist::Track>& t) {
      ++queue_saves;
      return library::save_queue(data, t);
    };
    s.log = [this](const std::string& l) {
      std::lock_guard g(lock);
      lines.push_back(l);
    };
    return s;
  }
  // Gives the string "absent" for a key that was never written, which keeps it apart from a saved
  // null. The get_setting callback answers null in both cases.
  json setting(const std::string& k) {
    std::lock_guard g(lock);
    return settings.count(k) ? settings[k] : json("absent");
  }
};

constexpr SessionTiming FAST{5ms, 30ms, 1ms};

// Polls every 2 ms and returns as soon as cond holds, so the five seconds are used up only on
// failure. cond itself must take the locks it needs.
bool wait_for(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST(Session, FirstStartSavesTheEmptyQueue) {
  TempDir data;
  MiniEngine e;
  Store store;
  auto session = std::make_shared<Session>(e.engine, store.make(data.path()), FAST);
  EXPECT_FALSE(session->armed());
  session->save();  // not armed yet: nothing
  EXPECT_EQ(store.queue_saves, 0);
  // An empty queue stays at version 0; the mini engine bumps it when loading.
  std::thread t([&] { session->restore(); });
  // An empty queue saves a null index, and that differs from "absent", so this passes only once
  // the session has written the setting.
  ASSERT_TRUE(wait_for([&] { return store.setting("queueIndex").is_null(); }));
  session->stop();
  t.join();
  EXPECT_EQ(store.queue_saves, 1);
  auto saved = library::load_saved_queue(data.path());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->empty());
}

TEST(Session, QueueRoundTripsThroughTheDatabase) {
  TempDir data;
  std::vector<playlist::Track> three = {playlist::track_from_path("/m/a.mp3"),
                                        playlist::track_from_path("/m/b.mp3"),
                                        playlist::track_from_url("Radio", "http://r.example/s")};
  ASSERT_TRUE(library::save_queue(data.path(), three).ok());
  MiniEngine e;
  Store store;
  store.settings["queueIndex"] = 7;
  store.settings["shuffle"] = "true";  // not the JSON value true: off
  store.settings["repeat"] = "one";
  auto session = std::make_shared<Session>(e.engine, store.make(data.path()), FAST);
  std::thread t([&] { session->restore(); });
  ASSERT_TRUE(wait_for([&] { return session->armed(); }));
  ASSERT_TRUE(wait_for([&] { return store.setting("queueIndex") == json(0); }));
  {
    std::lock_guard lock(e.shared->state_lock);
    EXPECT_EQ(e.shared->state.queue.entries().size(), 3u);
    EXPECT_EQ(e.shared->state.queue.repeat, playlist::Repeat::one);
    EXPECT_FALSE(e.shared->state.queue.shuffle);
  }
  EXPECT_EQ(e.load_indexes, (std::vector<std::size_t>{7}));
  const int saves = store.queue_saves;
  // Skipping changes only the current entry: the index is saved, the queue is not rewritten.
  e.set_current(2);
  ASSERT_TRUE(wait_for([&] { return store.setting("queueIndex") == json(1); }));
  EXPECT_EQ(store.queue_saves, saves);
  // A queue edit is saved once it has settled.
  e.engine.edit([](playlist::Queue& q, std::uint64_t) { q.remove({1}); });
  ASSERT_TRUE(wait_for([&] { return store.queue_saves > saves; }));
  session->stop();
  t.join();
  auto saved = library::load_saved_queue(data.path());
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ(*(*saved)[0].path(), "/m/b.mp3");
  EXPECT_TRUE((*saved)[1].is_stream());
}

TEST(Session, FailuresAreReportedAndNothingIsOverwritten) {
  TempDir data;
  MiniEngine e;
  Store store;
  auto s = store.make(data.path());
  s.load_queue = [] {
    return Result<std::vector<playlist::Track>>(fail("library database: locked"));
  };
  Session broken(e.engine, s, FAST);
  broken.restore();  // returns at once
  EXPECT_FALSE(broken.armed());
  // A failed load leaves the session unarmed. save() then does nothing, so the list that could not
  // be read is not replaced by an empty one.
  broken.save();
  EXPECT_EQ(store.queue_saves, 0);
  EXPECT_EQ(store.lines,
            (std::vector<std::string>{"playlist not restored: library database: locked"}));

  auto s2 = store.make(data.path());
  std::atomic<int> attempts{0};
  s2.save_queue = [&](const std::vector<playlist::Track>&) {
    ++attempts;
    // Only the first save fails. A second attempt shows that the session tries again after a
    // failure.
    return attempts == 1 ? Status(fail("disk full")) : Status();
  };
  auto session = std::make_shared<Session>(e.engine, s2, FAST);
  std::thread t([&] { session->restore(); });
  ASSERT_TRUE(wait_for([&] { return attempts >= 2; }));
  session->stop();
  t.join();
  std::lock_guard lock(store.lock);
  EXPECT_EQ(store.lines.back(), "playlist not saved: disk full");
}

}  // namespace
}  // namespace vd::audio
