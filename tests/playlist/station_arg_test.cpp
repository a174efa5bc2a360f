/*
 * Checks how a station argument of a command call is decoded into a caller's type, with a small
 * stand-alone struct as that type. An object or an array is handed to the struct's from_json,
 * while a missing, textual or malformed value must end in ArgError.
 */
#include "playlist/station_arg.h"

#include <gtest/gtest.h>

namespace vd::playlist {
namespace {

struct FakeStation {
  std::string name, url;
};

void from_json(const json& v, FakeStation& s) {
  // The array form is positional: name first, then url.
  if (v.is_array()) {
    s.name = v.at(0).get<std::string>();
    s.url = v.at(1).get<std::string>();
  } else {
    s.name = v.at("name").get<std::string>();
    s.url = v.at("url").get<std::string>();
  }
}

commands::Call call_with(json args) {
  commands::Call call;
  call.name = "play_station";
  call.args = std::move(args);
  return call;
}

TEST(StationArg, ReadsObjectsAndArraysOnly) {
  auto a = decode_station_arg<FakeStation>(
      call_with({{"station", {{"name", "N"}, {"url", "http://127.0.0.1/"}}}}), "station");
  EXPECT_EQ(a.name, "N");
  auto b = decode_station_arg<FakeStation>(call_with({{"station", {"M", "u"}}}), "station");
  EXPECT_EQ(b.url, "u");
  const auto text = call_with({{"station", "N"}});
  try {
    decode_station_arg<FakeStation>(text, "station");
    FAIL() << "a text was read as a station";
  } catch (const commands::ArgError& e) {
    // The message says struct Station although the type decoded here is FakeStation.
    EXPECT_EQ(e.what(),
              commands::bad_value_text(text, "station",
                                       "invalid type: string \"N\", expected struct Station"));
  }
  const auto none = call_with(json::object());
  EXPECT_THROW(decode_station_arg<FakeStation>(none, "station"), commands::ArgError);
  // The array [1] passes the shape check but holds no string, so the JSON library's own error has
  // to surface as ArgError.
  EXPECT_THROW(decode_station_arg<FakeStation>(call_with({{"station", {1}}}), "station"),
               commands::ArgError);
}

}  // namespace
}  // namespace vd::playlist
