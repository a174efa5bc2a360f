/*
 * Checks the update feature from the bottom up: comparing versions, deciding which addresses are
 * the program's own, fetching and reading the feed, and the commands built on these. The feed
 * comes from a local HTTPS server whose answer or fault each test sets before it asks. The command
 * tests add a settings file and a clock they control, so that the time between checks can be
 * tested without waiting. Addresses pass through the same rules twice, once when an offer is made
 * and again when a command is asked to open one.
 */
#include "lib/update.h"

#include <gtest/gtest.h>

#include "lib/own_addresses.h"
#include "lib/setup.h"
#include "servers/fake_https.h"
#include "settings/settings.h"
#include "shell/helpers.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::lib {
namespace {

using commands::Reply;

// Starts with a slash because it is appended to the server's base address and is also compared
// with the path in the server's log.
const std::string FEED_PATH = "/dorv-releases/latest.json";
const std::string OWN_DOWNLOAD =
    std::string(RELEASE_FOLDER_PREFIX) + "VarnoDurav-1.1.0-linux-x86_64.tar.gz";
const std::string OWN_PAGE = std::string(MAKER_SITE_PREFIX) + "varno-durav/1.1.0";

// The defaults give a feed whose page is acceptable but which has no download, so a test passes
// only the part it wants to vary.
std::string feed(const std::string& version, json downloads = json::object(),
                 std::string page = OWN_PAGE, std::string notes = "Fixes.") {
  return json({{"version", version},
               {"date", "2026-12-01"},
               {"notes", notes},
               {"downloads", downloads},
               {"page", page}})
      .dump();
}

// The Windows entry points to a foreign host, so an offer that took the wrong platform's entry
// would show up in the address.
json own_downloads() {
  return {{"linux-x86_64", OWN_DOWNLOAD}, {"windows-x86_64", "https://elsewhere.example/x.exe"}};
}

TEST(UpdateVersions, ReadAndCompare) {
  // White space around the text, a leading v and everything from the dash on are dropped before
  // the parts are read.
  EXPECT_EQ(parse_version(" v1.0.9-beta+7 "), (std::vector<std::uint64_t>{1, 0, 9}));
  EXPECT_EQ(parse_version("vv2"), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(parse_version(""), (std::vector<std::uint64_t>{0}));
  // A part that is empty, not a number or too large for 64 bits reads as 0 but keeps its place, so
  // this text gives four parts.
  EXPECT_EQ(parse_version("1..x.99999999999999999999"), (std::vector<std::uint64_t>{1, 0, 0, 0}));
  struct Case {
    const char* a;
    bool newer;  // than 1.0.9
  };
  const Case cases[] = {{"1.0.10", true},      {"1.1", true},      {"1.0.9.1", true},
                        {"2", true},           {"1.0.9", false},   {"v1.0.9", false},
                        {"1.0.9-beta", false}, {"1.0.9.0", false}, {"1.0.8", false},
                        {"0.9.99", false},     {"V2.0", false},    {"", false},
                        {"1.0.x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, "1.0.9"), c.newer) << c.a;
}

TEST(UpdateAddresses, OnlyTheProgramsOwnAddressesInTheirPlainFormAreAccepted) {
  const std::string rel = RELEASE_FOLDER_PREFIX;  // https://releases.varno-durav.org/dorv-releases/
  struct Case {
    std::string address;
    std::optional<std::string> release;  // own_release_address
    std::optional<std::string> site;     // own_site_address
  };
  // The two functions accept different sets: the release folder and the www host pass only as a
  // release, the help page only as a site, and one host passes as both. What comes back is the
  // normalised address and not the text given, so callers have to go on with the result.
  const Case cases[] = {
      {OWN_DOWNLOAD, OWN_DOWNLOAD, std::nullopt},
      {"https://varno-works.org/notes?v=1.1", "https://varno-works.org/notes?v=1.1",
       "https://varno-works.org/notes?v=1.1"},
      {"https://www.varno-works.org/a", "https://www.varno-works.org/a", std::nullopt},
      {"https://varno-durav.org/help", std::nullopt, "https://varno-durav.org/help"},
      // Normalised before the comparison: scheme and host case, the default port, a fragment.
      {"HTTPS://Releases.Varno-Durav.org/dorv-releases/x.tar.gz", rel + "x.tar.gz", std::nullopt},
      {"https://releases.varno-durav.org:443/dorv-releases/x", rel + "x", std::nullopt},
      {"https://varno-durav.org/help#top", std::nullopt, "https://varno-durav.org/help"},
      {"https://varno-durav.org/a/../help", std::nullopt, "https://varno-durav.org/help"},
      // Refused forms.
      {rel + "../other/x", std::nullopt, std::nullopt},
      {rel + "%2e%2e/other/x", std::nullopt, std::nullopt},
      {rel + "%2E%2E%2Fother", std::nullopt, std::nullopt},
      {rel + "a%2fb", std::nullopt, std::nullopt},
      {rel + "a%5cb", std::nullopt, std::nullopt},
      {rel + "..\\x", std::nullopt, std::nullopt},
      {"https://releases.varno-durav.org\\@elsewhere.example/dorv-releases/x", std::nullopt,
       std::nullopt},
      {"https://user@releases.varno-durav.org/dorv-releases/x", std::nullopt, std::nullopt},
      {"https://user:pw@varno-works.org/", std::nullopt, std::nullopt},
      {"https://varno-works.org@elsewhere.example/", std::nullopt, std::nullopt},
      {"https://releases.varno-durav.org:8443/dorv-releases/x", std::nullopt, std::nullopt},
      {"https://varno-durav.org:80/help", std::nullopt, std::nullopt},
      {"http://releases.varno-durav.org/dorv-releases/x", std::nullopt, std::nullopt},
      {"https://releases.varno-durav.org/other/x", std::nullopt, std::nullopt},
      {"https://releases.varno-durav.org.elsewhere.example/dorv-releases/x", std::nullopt,
       std::nullopt},
      {"https://varno-works.org.elsewhere.example/", std::nullopt, std::nullopt},
      {"https://www.varno-durav.org/help", std::nullopt, std::nullopt},
      {"https://elsewhere.example/dorv-releases/x", std::nullopt, std::nullopt},
      {"https://varno-works.org /x", std::nullopt, std::nullopt},
      {"https://varno-works.org/a\nb", std::nullopt, std::nullopt},
      {"https://varno-w%6Frks.org/", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // The refused rows cover the ways an address can look right at first sight: dots that climb out
  // of the release folder, encoded dots and slashes, backslashes, a user name before the host, a
  // foreign host that begins with an own one, another port and plain http. Both functions have to
  // return nothing for them.
  for (const auto& c : cases) {
    EXPECT_EQ(own_release_address(c.address), c.release) << c.address;
    // The yes-or-no form has to agree with the function that returns the address.
    EXPECT_EQ(is_own_release_address(c.address), c.release.has_value()) << c.address;
    EXPECT_EQ(own_site_address(c.address), c.site) << c.address;
  }
}

// The base for each test that needs a feed. It holds one server directory with two names: the
// first serves the feed and the second is the target of a redirect.
class UpdateFeedServer : public testing::Test {
protected:
  test::FakeHttpsDirectory server{2};
  // Built from server, so it has to be declared after it; members are initialised in the order of
  // their declaration.
  std::string url = server.base(0) + FEED_PATH;

  // Sets the answer first and then asks as version 1.0.9, trusting the server's own CA. The result
  // has two layers: an error when the check failed, and otherwise an offer or nothing.
  Result<std::optional<UpdateOffer>> check(const std::string& body) {
    server.set_response(FEED_PATH, body);
    return check_for_update(url, "1.0.9", server.ca_file());
  }
};

TEST_F(UpdateFeedServer, ANewerFeedOffersItsOwnDownload) {
  auto r = check(feed("1.1.0", own_downloads()));
  // The outer test is for a check that worked, the inner one for an offer inside it. A check can
  // succeed and still offer nothing.
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(offer_to_value(**r).dump(),
            ojson::parse(R"({"version":"1.1.0","current":"1.0.9","date":"2026-12-01",)"
                         R"("notes":"Fixes.","url":")" +
                         OWN_DOWNLOAD + R"("})")
                .dump());
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, FEED_PATH);
  // The agent carries the running version, not the one the feed offers.
  EXPECT_EQ(log[0].agent, "VarnoDurav/1.0.9");
}

TEST_F(UpdateFeedServer, SameOlderAndUnofferableFeedsOfferNothing) {
  struct Case {
    std::string body;
    std::optional<std::string> url;
  };
  // An empty url means that the check succeeds without an offer. An empty or missing version reads
  // as 0 and so is never newer. For a newer version the Linux download is tried first, then the
  // page, and if neither is acceptable there is no offer.
  const Case cases[] = {
      {feed("1.0.9", own_downloads()), std::nullopt},
      {feed("v1.0.9", own_downloads()), std::nullopt},
      {feed("1.0.9-beta", own_downloads()), std::nullopt},
      {feed("1.0.8", own_downloads()), std::nullopt},
      {feed("", own_downloads()), std::nullopt},
      {"{}", std::nullopt},
      // Only the Windows download, or one elsewhere or with "..": the page is offered.
      {feed("1.1.0", {{"windows-x86_64", std::string(RELEASE_FOLDER_PREFIX) + "x.exe"}}), OWN_PAGE},
      {feed("1.1.0", {{"linux-x86_64", "https://elsewhere.example/x.tar.gz"}}), OWN_PAGE},
      {feed("1.1.0", {{"linux-x86_64", std::string(RELEASE_FOLDER_PREFIX) + "../x"}}), OWN_PAGE},
      // And nothing when the page is refused or missing too.
      {feed("1.1.0", {{"linux-x86_64", "https://elsewhere.example/x"}},
            "https://elsewhere.example/"),
       std::nullopt},
      {R"({"version":"1.1.0"})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    if (c.url) {
      ASSERT_TRUE(*r) << c.body;
      EXPECT_EQ((*r)->url, *c.url) << c.body;
    } else {
      EXPECT_FALSE(*r) << c.body;
    }
  }
}

TEST_F(UpdateFeedServer, UnreadableFeedsAndFailedAnswers) {
  struct Case {
    std::string body;
    std::string fault;
    std::string error;
  };
  const std::string unreadable = update_texts::UNREADABLE;
  // A valid feed followed by as many spaces as the cap allows in all, so the body is too long by
  // exactly the length of the feed. Trailing white space alone is accepted further down, which
  // leaves the size as the only reason to refuse this one.
  const std::string cap_body = feed("1.1.0", own_downloads()) + std::string(FEED_BODY_CAP, ' ');
  // Each row sets a body or a server fault. A known key with a value of the wrong type makes the
  // whole feed unreadable, even when the version is fine. A status without a known name gets a
  // placeholder in the message.
  const Case cases[] = {
      {"", "broken", unreadable},
      {"not json", "", unreadable},
      {feed("1.1.0", own_downloads()) + " x", "", unreadable},
      {R"({"version":null})", "", unreadable},
      {R"({"version":"1.1.0","notes":5})", "", unreadable},
      {R"({"version":"1.1.0","downloads":[]})", "", unreadable},
      {R"({"version":"1.1.0","downloads":{"linux-x86_64":null}})", "", unreadable},
      {R"(["1.1.0"])", "", unreadable},
      {cap_body, "", unreadable},
      {"", "503", "The update server answered 503 Service Unavailable."},
      {"", "500", "The update server answered 500 Internal Server Error."},
      {"", "599", "The update server answered 599 <unknown status code>."},
  };
  for (const auto& c : cases) {
    // A fault stays set until the next call, so every case sets its own, and an empty one clears
    // the last.
    server.set_fault(0, c.fault);
    auto r = check(c.body);
    // The message is cut to 60 characters because one of the bodies is longer than the cap.
    ASSERT_FALSE(r) << c.body.substr(0, 60) << " " << c.fault;
    EXPECT_EQ(r.error(), c.error) << c.body.substr(0, 60) << " " << c.fault;
  }
  // Trailing white space and unknown keys are fine; a 404 is no release.
  server.set_fault(0, "");
  // The insertion at index 1 puts the unknown key right after the opening brace, so the text stays
  // valid JSON.
  auto r = check(feed("1.1.0", own_downloads()).insert(1, R"("extra":[1],)") + " \n\t");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  server.set_fault(0, "404");
  // The body holds a newer version, yet the 404 decides: the check succeeds and offers nothing.
  r = check(feed("1.1.0", own_downloads()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
}

TEST_F(UpdateFeedServer, TheFeedIsHttpsOnlyWithTheCertificateChecked) {
  // The two feeds carry different versions, so the version in the offer tells which of them was
  // read.
  server.set_response(FEED_PATH, feed("1.1.0", own_downloads()));
  server.set_response("/moved.json", feed("1.2.0", own_downloads()));
  const std::string unreachable = update_texts::UNREACHABLE;

  // Without the test CA the server's certificate is not trusted.
  auto r = check_for_update(url, "1.0.9");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unreachable);
  // Plain http is refused, for the feed and for a redirect.
  r = check_for_update("http://" + server.name(0) + FEED_PATH, "1.0.9", server.ca_file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unreachable);
  // The target exists and holds a valid feed, so only its http scheme can be the reason for the
  // failure.
  server.set_fault(0, "redirect http://" + server.name(0) + "/moved.json");
  r = check_for_update(url, "1.0.9", server.ca_file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unreachable);
  // An https redirect is followed.
  server.set_fault(0, "redirect " + server.base(1) + "/moved.json");
  // The redirect leads to the second name, whose certificate is checked against the same CA file.
  r = check_for_update(url, "1.0.9", server.ca_file());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "1.2.0");
  // Nobody listening.
  r = check_for_update("https://127.0.0.1:1/latest.json", "1.0.9", server.ca_file());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), unreachable);
}

TEST_F(UpdateFeedServer, NotesAreCutToTheirFirst2000Characters) {
  std::string notes;
  // Even positions add two bytes and odd ones add one, 3750 bytes for 2500 characters. A cut
  // counted in bytes would leave 2000 of them; one counted in characters leaves 3000.
  for (int i = 0; i < 2500; ++i) notes += i % 2 ? "a" : "\xc3\xa9";  // é and a
  auto r = check(feed("1.1.0", own_downloads(), OWN_PAGE, notes));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->notes.size(), 3000u);  // 1000 two-byte and 1000 one-byte characters
  EXPECT_EQ((*r)->notes, notes.substr(0, 3000));
}

// The commands over a settings file, with the feed and the clock injected.
class UpdateCommands : public UpdateFeedServer {
protected:
  test::TempDir dir;
  test::FakeApp app;
  // Each test starts in a new folder, so no update key is stored until a test stores one.
  std::shared_ptr<Settings> settings = Settings::load(dir / "settings.json");
  // In seconds, as the twenty-hour limit of 72000 shows. Tests work out stored times from it.
  std::int64_t now = 1'800'000'000;
  commands::Table table;

  // The settings and the source have to be managed by the app before a command runs, since the
  // handlers are given nothing but the call and its app.
  void SetUp() override {
    app.states().manage(settings);
    auto source = std::make_shared<UpdateSource>();
    source->feed_url = url;
    source->ca_file = server.ca_file();
    // Reads the member at each call, so a test could move the clock. It holds this and must not be
    // called once the fixture is gone.
    source->now = [this] { return now; };
    app.states().manage(source);
    add_update_commands(table);
    server.set_response(FEED_PATH, feed("1.1.0", own_downloads()));
  }

  // Calls the handler as the program would, with its arguments as JSON. The result of find is used
  // at once, so name has to be a command that add_update_commands put in the table.
  Reply run(const std::string& name, json args) {
    commands::Call c;
    c.name = name;
    c.args = std::move(args);
    c.app = &app;
    return commands::run_handler(table.find(name)->handler, c);
  }
  // Hides the check of the base class, which takes a feed body; here the body is the one set in
  // SetUp.
  Reply check(bool force) { return run("update_check", {{"force", force}}); }
  std::size_t requests() { return server.log().size(); }
  // A failed assertion ends only this helper and not the test that called it.
  void store(const std::string& key, json value) { ASSERT_TRUE(settings->set(key, value)); }
};

TEST_F(UpdateCommands, AnUnforcedCheckIsDueTwentyHoursAfterTheLast) {
  struct Case {
    json checked;  // the stored updateChecked; null: none
    bool due;
  };
  // A check is due when now minus the stored time is at least 72000, so 71999 seconds are too few.
  // The smallest 64-bit value would overflow that subtraction, and saturating makes it a very long
  // time ago. A time in the future gives a negative difference and is not due. Values that read as
  // 0 lie far in the past and so are due.
  const Case cases[] = {
      {nullptr, true},
      {now - 71999, false},
      {now - 72000, true},
      {now, false},
      {now + 5000, false},                               // stored in the future
      {std::numeric_limits<std::int64_t>::min(), true},  // the difference saturates
      {std::numeric_limits<std::int64_t>::max(), false},
      {std::numeric_limits<std::uint64_t>::max(), true},  // outside 64-bit signed: 0
      {static_cast<double>(now), true},                   // a fraction reads as 0
      {std::to_string(now), true},                        // so does text
      {-1, true},
  };
  for (const auto& c : cases) {
    // Empties the log so that requests counts this case alone.
    server.clear_log();
    if (c.checked.is_null())
      store("updateChecked", nullptr);
    else
      store("updateChecked", c.checked);
    auto reply = check(false);
    ASSERT_EQ(reply.kind, Reply::Kind::Value) << c.checked << ": " << reply.error;
    EXPECT_EQ(requests(), c.due ? 1u : 0u) << c.checked;
    if (c.due) {
      EXPECT_EQ(reply.value["update"]["version"], "1.1.0");
      // A check that ran replaces whatever was stored, readable or not, with the clock's time.
      EXPECT_EQ(settings->get("updateChecked"), json(now)) << c.checked;
    } else {
      EXPECT_TRUE(reply.value["update"].is_null());
      // A check that was not due leaves the stored time as it was, so asking often does not put
      // off the next one.
      EXPECT_EQ(settings->get("updateChecked"), c.checked);
    }
  }
  // A forced check is always due.
  server.clear_log();
  store("updateChecked", now);
  EXPECT_EQ(check(true).value["update"]["url"], OWN_DOWNLOAD);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(UpdateCommands, UpdateAutoReadingsAndSwitch) {
  struct Case {
    json stored;  // null: absent
    bool automatic;
  };
  // Only the JSON value false switches automatic checks off. Being absent, the number 0, the text
  // "false" and a list all count as on.
  const Case cases[] = {{nullptr, true}, {true, true},    {false, false},
                        {0, true},       {"false", true}, {json::array({false}), true}};
  for (const auto& c : cases) {
    server.clear_log();
    store("updateAuto", c.stored);
    store("updateChecked", nullptr);
    auto reply = check(false);
    ASSERT_EQ(reply.kind, Reply::Kind::Value) << reply.error;
    EXPECT_EQ(reply.value["auto"], c.automatic) << c.stored;
    EXPECT_EQ(requests(), c.automatic ? 1u : 0u) << c.stored;
  }
  store("updateAuto", false);
  store("updateChecked", nullptr);
  // With automatic checks off the reply still gives the switch and the running version, and since
  // nothing was asked, no time is stored.
  EXPECT_EQ(check(false).value.dump(), R"({"update":null,"auto":false,"current":"1.0.9"})");
  EXPECT_TRUE(settings->get("updateChecked").is_null());
  // Forced, the check runs with automatic checks off and says so.
  auto forced = check(true);
  EXPECT_EQ(forced.value["auto"], false);
  EXPECT_EQ(forced.value["update"]["version"], "1.1.0");

  EXPECT_EQ(run("update_auto", {{"on", true}}).kind, Reply::Kind::Value);
  EXPECT_EQ(settings->get("updateAuto"), json(true));
  EXPECT_EQ(run("update_auto", {{"on", false}}).kind, Reply::Kind::Value);
  EXPECT_EQ(settings->get("updateAuto"), json(false));
  // A missing argument and one of the wrong type are errors and have no default: 1 is not taken
  // for true.
  EXPECT_EQ(
      run("update_auto", json::object()).error,
      "invalid args `on` for command `update_auto`: command update_auto missing required key on");
  EXPECT_EQ(run("update_check", {{"force", 1}}).error,
            "invalid args `force` for command `update_check`: invalid type: integer `1`, "
            "expected a boolean");
}

TEST_F(UpdateCommands, FailedChecksKeepTheLastTimeAndANotFoundFeedAdvancesIt) {
  // 5 lies so far back that an unforced check is due, and it differs from now, so a changed time
  // would be noticed.
  store("updateChecked", 5);
  server.set_fault(0, "broken");
  EXPECT_EQ(check(false).error, update_texts::UNREADABLE);
  server.set_fault(0, "503");
  EXPECT_EQ(check(true).error, "The update server answered 503 Service Unavailable.");
  // Neither failure moved the time, so the next unforced check is still due and can try again at
  // once.
  EXPECT_EQ(settings->get("updateChecked"), json(5));
  server.set_fault(0, "404");
  auto reply = check(false);
  ASSERT_EQ(reply.kind, Reply::Kind::Value) << reply.error;
  EXPECT_TRUE(reply.value["update"].is_null());
  // A 404 counts as a finished check, so the next unforced one waits the full twenty hours.
  EXPECT_EQ(settings->get("updateChecked"), json(now));
}

// Stands in for the desktop's launcher and keeps the addresses in the order they were opened, so
// that the test starts no browser.
class RecordingLauncher final : public shell::Launcher {
public:
  Status show_items(const std::string&) override { return {}; }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  std::vector<std::string> opened;
};

TEST_F(UpdateCommands, OpenersAcceptOnlyOwnAddresses) {
  auto launcher = std::make_shared<RecordingLauncher>();
  // The launcher is shared beyond this test, so it is put back at the end. Only EXPECT is used in
  // between, since a failed ASSERT would return before that.
  shell::set_launcher(launcher);
  EXPECT_EQ(run("update_download", {{"url", OWN_DOWNLOAD}}).kind, Reply::Kind::Value);
  EXPECT_EQ(run("update_download", {{"url", "https://www.varno-works.org/get"}}).kind,
            Reply::Kind::Value);
  EXPECT_EQ(run("open_site", {{"url", "https://varno-durav.org/help"}}).kind, Reply::Kind::Value);
  EXPECT_EQ(run("open_site", {{"url", "https://varno-works.org/"}}).kind, Reply::Kind::Value);
  EXPECT_EQ(
      run("update_download", {{"url", "https://Releases.varno-durav.org:443/dorv-releases/a"}})
          .kind,
      Reply::Kind::Value);
  // The help page is refused here although open_site takes it: the two commands use different sets
  // of addresses. The loop's url hides the fixture's feed address.
  for (const char* url : {"https://elsewhere.example/x", "https://varno-durav.org/help",
                          "https://releases.varno-durav.org/dorv-releases/../x",
                          "https://releases.varno-durav.org/dorv-releases/%2e%2e/x"})
    EXPECT_EQ(run("update_download", {{"url", url}}).error, update_texts::NOT_OWN_DOWNLOAD) << url;
  for (const char* url : {"https://www.varno-works.org/", "https://elsewhere.example/",
                          "https://user@varno-durav.org/", "https://varno-durav.org:8080/"})
    EXPECT_EQ(run("open_site", {{"url", url}}).error, update_texts::NOT_OWN_PAGE) << url;
  // Holds the accepted addresses in call order and none of the refused ones. The last was given
  // with a capital letter and port 443 and is opened in its normalised form.
  EXPECT_EQ(launcher->opened,
            (std::vector<std::string>{OWN_DOWNLOAD, "https://www.varno-works.org/get",
                                      "https://varno-durav.org/help", "https://varno-works.org/",
                                      std::string(RELEASE_FOLDER_PREFIX) + "a"}));
  shell::set_launcher(nullptr);
}

TEST(UpdateAndTimerCommands, AreInTheTableWithTheirKinds) {
  // The program's whole table, not the fixture's, so this also shows that the update and timer
  // commands are added to it.
  auto table = build_command_table();
  for (const char* name : {"update_check", "update_auto", "update_download", "open_site",
                           "sleep_set", "alarm_set", "timers_state"}) {
    auto* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    // Of these seven only update_check, which waits for the network, is marked async.
    EXPECT_EQ(c->async, std::string(name) == "update_check") << name;
  }
}

}  // namespace
}  // namespace vd::lib
