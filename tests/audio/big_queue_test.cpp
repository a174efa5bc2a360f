// A big queue's read-outs leave the state lock free while they write.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine_rig.h"

namespace vd::audio {
namespace {

using namespace std::chrono_literals;

TEST(BigQueue, AVolumeChangeAnswersWhileTheQueueIsWritten) {
  test::EngineRig rig;
  std::vector<playlist::Track> many;
  for (int i = 0; i < 50000; ++i) many.push_back(test::file_track("track " + std::to_string(i), 1));
  rig.handle(cmd::LoadQueue{std::move(many), 0});

  // The writer stops at its first part until another thread has changed the volume and taken a
  // snapshot, or gives up after a while.
  std::promise<void> writing, answered;
  auto answered_future = answered.get_future();
  bool answered_meanwhile = false;
  json rows = json::array();
  std::thread reader([&] {
    auto add = [&](const std::string& part) {
      auto parsed = parse_json(part);
      if (parsed) rows.insert(rows.end(), parsed->begin(), parsed->end());
    };
    add(rig.engine.queue_tracks([&](std::string part) {
      if (rows.empty()) {
        writing.set_value();
        answered_meanwhile = answered_future.wait_for(10s) == std::future_status::ready;
      }
      add(part);
    }));
  });
  writing.get_future().wait();
  rig.engine.set_volume(0.3f);
  const auto snap = rig.engine.snapshot();
  answered.set_value();
  reader.join();

  EXPECT_TRUE(answered_meanwhile);
  EXPECT_FLOAT_EQ(snap.volume, 0.3f);
  ASSERT_EQ(rows.size(), 50000u);
  EXPECT_EQ(rows[49999]["title"], "track 49999");
}

}  // namespace
}  // namespace vd::audio
