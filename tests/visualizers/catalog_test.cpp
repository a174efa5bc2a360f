/*
 * Runs the visualizer catalog from parsing to installed folders against local HTTPS servers. A
 * refresh fetches the catalog from server 0, compares its versions with what is installed, fetches
 * archives from server 1, checks their digest and contents, and swaps the result into the
 * downloaded root. A bad entry is listed as failed while the refresh itself succeeds; a bad
 * catalog fails the whole refresh. The tests therefore look at three things together: the returned
 * lists, the folders on disk and the requests the servers logged.
 */
#include "visualizers/catalog.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <future>
#include <thread>

#include "servers/fake_https.h"
#include "servers/forward_proxy.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "visualizers/commands.h"
#include "visualizers/strict_json.h"

namespace vd::vis {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// Returns the digest as lower-case hex, two digits per byte, so 32 bytes give 64 characters. The
// buffer has a third place for the terminating zero that snprintf writes.
std::string sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out += buf;
  }
  return out;
}

// The values are pasted in without JSON escaping, so id and version must not hold quotes or
// backslashes.
std::string manifest(const std::string& id, const std::string& version) {
  return R"({"id":")" + id + R"(","name":")" + id + R"(","version":")" + version + "\"}";
}

TEST(Catalog, Parsing) {
  // The outer object and an entry may each be written as a plain array of values, and unknown keys
  // are ignored. One faulty entry refuses the whole text: a missing url, a negative size, a
  // repeated key or a number in place of an entry. So does anything but white space after the
  // document.
  const std::pair<const char*, bool> cases[] = {
      {R"({"visualizers": []})", true},
      {R"([[]])", true},
      {R"({"visualizers": [], "other": 1})", true},
      {R"({"visualizers": [{"id":"a","name":"A","version":"1","url":"https://x/a.zip","sha256":"00","size":3}]})",
       true},
      {R"({"visualizers": [["a","A","1","","","index.html",1,true,false,"https://x","00"]]})",
       true},
      {R"({"visualizers": [{"id":"a","name":"A","version":"1","sha256":"00"}]})", false},
      {R"({"visualizers": [{"id":"a","name":"A","version":"1","url":"u","sha256":"00","size":-1}]})",
       false},
      {R"({"visualizers": [{"id":"a","name":"A","version":"1","url":"u","url":"v","sha256":"0"}]})",
       false},
      {R"({"visualizers": [{"id":"a","name":"A","version":"1","url":"u","sha256":"0"}, 5]})",
       false},
      {R"({"visualizers": {}})", false},
      {R"({})", false},
      {R"({"visualizers": []} [])", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_catalog(text).ok(), ok) << text;
}

TEST(Catalog, DeepNestingIsRefusedBeforeItIsRead) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "nested deeper than 512 levels";
  EXPECT_TRUE(parse_strict_json(nested(512)));
  EXPECT_EQ(parse_strict_json(nested(513)).error(), too_deep);
  // The 600 brackets sit inside a string, so they are not nesting and come back unchanged.
  EXPECT_EQ(parse_strict_json(R"({"a":")" + nested(600) + "\"}").value()["a"], nested(600));
  // 300 KB, well under the catalog's cap: one entry holding the nesting.
  auto catalog = parse_catalog(R"({"visualizers":[)" + nested(150'000) + "]}");
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), too_deep);
  auto manifest =
      parse_manifest(R"({"id":"a","name":"A","version":"1","extra":)" + nested(150'000) + "}");
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error(), too_deep);
}

// Shared setup: server 0 serves the catalog and server 1 the archives, so a test can break or
// forbid one while the other keeps working. Each test gets its own temporary folder with a
// built-in and a downloaded root.
class Refresh : public ::testing::Test {
protected:
  Refresh() : server(2) {
    source.url = server.base(0) + "/catalog.json";
    source.ca_file = server.ca_file();
    source.timeout = std::chrono::milliseconds(5000);
    source.allow = [](const IpAddress&, std::uint16_t) { return true; };
  }
  std::uint16_t port(int i) const {
    auto name = server.name(i);
    // Takes the number after the first colon of a host:port name.
    return static_cast<std::uint16_t>(std::stoi(name.substr(name.find(':') + 1)));
  }

  // Publishes an archive on the package server and returns its catalog entry.
  std::string publish(const std::string& id, const std::string& version, const std::string& zip,
                      const std::string& digest = "", const std::string& extra = "") {
    // The archive is stored under the same path that the entry's url names. The digest is computed
    // from the given bytes unless a test passes a wrong one, and extra is pasted before the
    // closing brace, so it must begin with a comma.
    server.set_response("/" + id + "-" + version + ".zip", zip, 1);
    return R"({"id":")" + id + R"(","name":")" + id + R"(","version":")" + version +
           R"(","url":")" + server.base(1) + "/" + id + "-" + version + R"(.zip","sha256":")" +
           (digest.empty() ? sha256(zip) : digest) + "\"" + extra + "}";
  }
  // With a prefix such as tolvik/ both files sit in a folder inside the archive; without one they
  // are at its top.
  std::string package(const std::string& id, const std::string& version,
                      const std::string& prefix = "") {
    return test::make_zip({{prefix + "manifest.json", manifest(id, version)},
                           {prefix + "index.html", "<p>" + version + "</p>"}});
  }
  // Replaces the catalog with just these entries on each call. Archives published by the arguments
  // are already on the server by then, and installed packages stay, so successive runs act like
  // later refreshes.
  Result<RefreshResult> run(const std::vector<std::string>& entries) {
    std::string list;
    for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
    server.set_response("/catalog.json", R"({"visualizers":[)" + list + "]}", 0);
    return refresh_catalog(source, roots);
  }
  // Only installed package folders are left in the downloaded root.
  std::vector<std::string> downloaded() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code, a root that does not exist yet gives an empty list instead of an
    // exception. The names are sorted below because directory order is unspecified.
    for (const auto& e : fs::directory_iterator(roots.downloaded, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string installed_index(const std::string& id) const {
    return test::TempDir::read(roots.downloaded / id / "index.html");
  }

  test::FakeHttpsDirectory server;
  test::TempDir dir;
  CatalogSource source;
  // Built from dir, so it must stay declared after it: members are initialised in order of
  // declaration.
  VisualizerRoots roots{dir / "builtin", dir / "user"};
};

using Ids = std::vector<std::string>;

// Makes an entry for calling the install functions directly, without a catalog. The digest stays
// empty unless given.
CatalogEntry entry_for(const std::string& id, const std::string& version,
                       const std::string& digest = "") {
  CatalogEntry e;
  e.manifest.id = id;
  e.manifest.name = id;
  e.manifest.version = version;
  e.sha256 = digest;
  return e;
}

TEST_F(Refresh, NewerSameAndLater) {
  dir.write("builtin/tolvik/manifest.json", manifest("tolvik", "1.0"));
  dir.write("builtin/tolvik/index.html", "built-in");
  // Four outcomes in one run: a newer version of a built-in counts as updated though nothing was
  // downloaded before, an unknown id is added, an entry asking for api 2 is put off to later, and
  // an invalid id is dropped without being listed as failed.
  auto r = run({publish("tolvik", "1.1", package("tolvik", "1.1", "tolvik/")),
                publish("fresh", "1", package("fresh", "1")),
                publish("future", "9", package("future", "9"), "", R"(,"api":2)"),
                R"({"id":"Bad_Id","name":"x","version":"1","url":"https://x","sha256":"0"})"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, Ids{"fresh"});
  EXPECT_EQ(r->updated, Ids{"tolvik"});
  EXPECT_EQ(r->later, Ids{"future"});
  EXPECT_TRUE(r->failed.empty());
  EXPECT_EQ(downloaded(), (Ids{"fresh", "tolvik"}));
  EXPECT_EQ(installed_index("tolvik"), "<p>1.1</p>");

  // The same versions again: nothing is fetched or listed.
  server.clear_log();
  // The tolvik archive is now packed without its folder and so has another digest, yet it is not
  // fetched again: an equal version is enough to skip it.
  auto again = run({publish("tolvik", "1.1", package("tolvik", "1.1")),
                    publish("fresh", "1", package("fresh", "1"))});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->added.empty() && again->updated.empty() && again->failed.empty());
  // The single request is the one for the catalog.
  EXPECT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].agent, "VarnoDurav/1.0.9");
  EXPECT_EQ(downloaded(), (Ids{"fresh", "tolvik"}));
}

TEST_F(Refresh, DigestIsCheckedBeforeAnythingIsWritten) {
  auto zip = package("pkg", "1");
  // A digest in capitals with spaces around it must still match.
  std::string upper = sha256(zip);
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  auto ok = run({publish("pkg", "1", zip, "  " + upper + " ")});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->added, Ids{"pkg"});

  // The first digest is well formed but wrong, the second is the right one with its first digit
  // cut off, leaving 63. The id is listed once per failed entry, hence twice.
  auto bad = run({publish("pkg", "2", package("pkg", "2"), std::string(64, '0')),
                  publish("pkg", "3", package("pkg", "3"), sha256(package("pkg", "3")).substr(1))});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->failed, (Ids{"pkg", "pkg"}));
  EXPECT_EQ(downloaded(), Ids{"pkg"});
  EXPECT_EQ(installed_index("pkg"), "<p>1</p>");
  // The archive also holds version 1 where the entry says 2, but the digest is what gets reported,
  // so it is compared before the contents are looked at.
  EXPECT_EQ(install_visualizer(entry_for("pkg", "2", "00"), zip, roots.downloaded).error(),
            texts::CHECKSUM);
}

TEST_F(Refresh, LyingAndOversizedArchivesLeaveTheInstalledVersion) {
  ASSERT_TRUE(run({publish("pkg", "1", package("pkg", "1"))}));
  // Declares 10 bytes for each file but unpacks far more.
  auto lying = test::make_zip(
      {{"manifest.json", manifest("pkg", "2")}, {"index.html", std::string(100000, 'x')}});
  // Patched before publish computes the digest, so the digest matches and the refusal has to come
  // from unpacking.
  test::patch_declared_sizes(lying, 10);
  std::vector<ZipEntry> many;
  // Makes f0.txt to f300.txt; with the manifest the archive has 302 entries.
  for (int i = 0; i < 301; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  many.push_back({"manifest.json", manifest("pkg", "4")});
  auto r = run({publish("pkg", "2", lying), publish("pkg", "3", "not a zip at all, no"),
                publish("pkg", "4", test::make_zip(many))});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->failed, (Ids{"pkg", "pkg", "pkg"}));
  EXPECT_EQ(downloaded(), Ids{"pkg"});
  EXPECT_EQ(installed_index("pkg"), "<p>1</p>");

  auto entry = entry_for("pkg", "4");
  auto zip = test::make_zip(many);
  entry.sha256 = sha256(zip);
  // A refresh tells only which id failed, so the archive is installed directly to see that the
  // number of files is the reason.
  EXPECT_EQ(install_visualizer(entry, zip, roots.downloaded).error(), texts::TOO_MANY);
}

TEST_F(Refresh, TraversalAndUnservedEntriesAreLeftOut) {
  // Unwanted entries are skipped one by one and do not fail the package. A backslash counts as a
  // folder separator, so sub\deep.js ends up as sub/deep.js.
  auto zip = test::make_zip({{"manifest.json", manifest("pkg", "1")},
                             {"index.html", "ok"},
                             {"../escape.html", "bad"},
                             {"pkg/../../escape2.html", "bad"},
                             {"/abs.html", "bad"},
                             {"sub\\deep.js", "js"},
                             {"LICENSE", "text"},
                             {"tool.exe", "bin"},
                             {"folder/", ""}});
  auto r = run({publish("pkg", "1", zip)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->added, Ids{"pkg"});
  EXPECT_EQ(downloaded(), Ids{"pkg"});
  std::vector<std::string> files;
  // Walks the whole temporary folder and not just the package, so a file that climbed out through
  // ../ would appear in the list.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir.path()).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Ids{"user/pkg/index.html", "user/pkg/manifest.json", "user/pkg/sub/deep.js"}));
}

TEST_F(Refresh, PackageChecks) {
  struct Case {
    std::vector<ZipEntry> files;
    std::string error;
  };
  // Digests are right in these cases, so each gets past the checksum to the check it names. A
  // manifest in a folder called other is not found, though the folder tolvik was accepted for the
  // id tolvik. Versions are compared exactly: a trailing space is a mismatch.
  const Case cases[] = {
      {{{"other/manifest.json", manifest("pkg", "1")}, {"other/index.html", "x"}},
       texts::NO_MANIFEST},
      {{{"manifest.json", "{"}, {"index.html", "x"}}, texts::BAD_MANIFEST},
      {{{"manifest.json", manifest("pkg", "1 ")}, {"index.html", "x"}}, texts::MISMATCH},
      {{{"manifest.json", manifest("pkg", "1")}}, "index.html is missing"},
  };
  for (const auto& c : cases) {
    auto zip = test::make_zip(c.files);
    auto entry = entry_for("pkg", "1", sha256(zip));
    auto s = install_visualizer(entry, zip, roots.downloaded);
    ASSERT_FALSE(s);
    // Only the start is compared, as a message may go on with details.
    EXPECT_TRUE(s.error().starts_with(c.error)) << s.error();
    EXPECT_TRUE(downloaded().empty());
  }
}

TEST_F(Refresh, NetworkFailures) {
  // Faults on server 1 hit the archive alone, so the refresh succeeds and lists the id as failed.
  server.set_fault(1, "stall");
  auto stalled = run({publish("slow", "1", package("slow", "1"))});
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->failed, Ids{"slow"});
  server.set_fault(1, "cut");
  auto cut = run({publish("cut", "1", package("cut", "1"))});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->failed, Ids{"cut"});
  // Clears the fault, so the next failure is due to the entry's plain http address and not to the
  // server.
  server.set_fault(1, "");
  auto plain = run(
      {R"({"id":"plain","name":"p","version":"1","url":"http://127.0.0.1:1/p.zip","sha256":"0"})"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->failed, Ids{"plain"});
  EXPECT_TRUE(downloaded().empty());

  server.set_response("/catalog.json", "{", 0);
  auto damaged = refresh_catalog(source, roots);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with(texts::DAMAGED)) << damaged.error();
  // Valid JSON followed by spaces, 18 bytes over the limit in all, so only its size can be the
  // reason for refusal.
  server.set_response("/catalog.json", R"({"visualizers":[]})" + std::string(CATALOG_LIMIT, ' '),
                      0);
  auto big = refresh_catalog(source, roots);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), std::string(texts::UNREACHABLE) + "too large" + texts::UNREACHABLE_END);
  server.set_fault(0, "503");
  EXPECT_FALSE(refresh_catalog(source, roots));
  EXPECT_TRUE(downloaded().empty());

  // Server 0 still answers 503, so getting this error shows that the missing root is noticed
  // before a failed download would be reported.
  auto no_root = refresh_catalog(source, {dir / "builtin", ""});
  EXPECT_EQ(no_root.error(), texts::NO_DATA_FOLDER);
  EXPECT_TRUE(install_visualizer({}, "", "").error() == texts::CHECKSUM);
}

TEST_F(Refresh, LocalAndPrivateAddressesAreRefused) {
  const std::string refused = std::string(texts::PRIVATE_ADDRESS) + "127.0.0.1";
  server.set_response("/pkg.zip", package("pkg", "1"), 1);
  // Without a rule of its own the source falls back to the built-in check, which refuses loopback.
  source.allow = nullptr;
  EXPECT_EQ(http_get_capped(source, server.base(1) + "/pkg.zip", ARCHIVE_LIMIT).error(), refused);
  auto all = run({publish("pkg", "1", package("pkg", "1"))});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), texts::UNREACHABLE + refused + texts::UNREACHABLE_END);
  // Refusal comes before any request is sent, not after an answer has arrived.
  EXPECT_TRUE(server.log().empty());

  // The catalogue's server counted as public: its package on this machine is not fetched.
  source.allow = [this](const IpAddress& a, std::uint16_t p) {
    // Servers share one address and differ by port, so the port is what lets only the catalog
    // server through.
    return p == port(0) || !is_private_ip(a);
  };
  auto r = run({publish("pkg", "1", package("pkg", "1"))});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->failed, Ids{"pkg"});
  EXPECT_TRUE(downloaded().empty());
  for (const auto& request : server.log()) EXPECT_EQ(request.server, 0) << request.path;

  // A public server redirecting to this machine or a private network.
  source.allow = [this](const IpAddress& a, std::uint16_t p) {
    return p == port(1) || !is_private_ip(a);
  };
  const std::pair<std::string, std::string> redirects[] = {
      {server.base(0) + "/pkg.zip", refused},
      {"https://10.20.30.40/pkg.zip", std::string(texts::PRIVATE_ADDRESS) + "10.20.30.40"},
      {"https://[::1]:" + std::to_string(port(0)) + "/pkg.zip",
       std::string(texts::PRIVATE_ADDRESS) + "::1"},
  };
  // Server 0 really offers the archive, so following the redirect would succeed and the refusal
  // cannot be mistaken for a missing file.
  server.set_response("/pkg.zip", package("pkg", "1"), 0);
  for (const auto& [target, error] : redirects) {
    server.clear_log();
    server.set_fault(1, "redirect " + target);
    EXPECT_EQ(http_get_capped(source, server.base(1) + "/moved.zip", ARCHIVE_LIMIT).error(), error);
    // The first request reached the permitted server 1, and its redirect led to no second one:
    // each target is checked again, not just the first address.
    ASSERT_EQ(server.log().size(), 1u) << target;
    EXPECT_EQ(server.log()[0].server, 1);
  }
}

// A proxy as the only way out: names are checked here, then the proxy connects. The public
// name is the test certificate's, which the proxy maps to the test's servers.
TEST_F(Refresh, ThroughAProxyNamesAreCheckedThenTheProxyConnects) {
  const std::string name = test::CERTIFIED_NAME;
  test::ForwardProxy proxy({{name + ":8443", port(0)}, {name + ":9443", port(1)}});
  test::ScopedEnv https("https_proxy", proxy.url().c_str()),
      http("http_proxy", proxy.url().c_str());
  // Overrides settings of the machine running the test that could change the route.
  test::ScopedEnv all("all_proxy", nullptr), no("no_proxy", nullptr), no_upper("NO_PROXY", nullptr);
  source.allow = nullptr;
  // Stands in for the name lookup. It copies name because source belongs to the fixture and
  // outlives this local variable.
  source.resolve = [name](const std::string& host,
                          std::uint16_t) -> Result<std::vector<IpAddress>> {
    if (host == name) return std::vector{*IpAddress::parse("93.184.216.34")};
    if (host == "intranet.example.org") return std::vector{*IpAddress::parse("10.1.2.3")};
    return fail("Name or service not known");
  };
  source.url = "https://" + name + ":8443/catalog.json";
  std::string entry = publish("pkg", "1", package("pkg", "1"));
  // The entry must point to the public name, which only the proxy can map to port(1). The archive
  // is untouched, so its digest still holds.
  entry.replace(entry.find(server.base(1)), server.base(1).size(), "https://" + name + ":9443");
  auto r = run({entry});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, Ids{"pkg"});
  EXPECT_EQ(installed_index("pkg"), "<p>1</p>");
  EXPECT_EQ(proxy.requests(),
            (Ids{"CONNECT " + name + ":8443 HTTP/1.1", "CONNECT " + name + ":9443 HTTP/1.1"}));
  // One request for the catalog and one for the archive.
  EXPECT_EQ(server.log().size(), 2u);

  // A name that resolves here to a private address, or such an address, never reaches the proxy.
  const std::pair<std::string, std::string> refused[] = {
      {"https://intranet.example.org:8443/catalog.json", "10.1.2.3"},
      {"https://192.168.1.1/catalog.json", "192.168.1.1"},
      {"https://[::1]:8443/catalog.json", "::1"},
  };
  for (const auto& [url, address] : refused)
    EXPECT_EQ(http_get_capped(source, url, CATALOG_LIMIT).error(),
              std::string(texts::PRIVATE_ADDRESS) + address);
  // The count is unchanged after the three refused addresses, so the check runs before the proxy
  // is contacted.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

TEST_F(Refresh, FailedSwapPutsTheOldVersionBack) {
  // The downloaded root inside the temporary folder: renaming the folder into it must fail.
  fs::path temporary = dir / "tmpfolder";
  // A folder cannot be renamed into its own subfolder, which makes the last step of the swap fail
  // on demand.
  fs::path root = temporary / "root";
  // The new files are complete and match the entry, so the package checks give no cause to fail
  // earlier.
  dir.write("tmpfolder/manifest.json", manifest("pkg", "2"));
  dir.write("tmpfolder/index.html", "new");
  dir.write("tmpfolder/root/pkg/manifest.json", manifest("pkg", "1"));
  dir.write("tmpfolder/root/pkg/index.html", "old");
  auto s = finish_install(entry_for("pkg", "2"), temporary, root);
  EXPECT_FALSE(s);
  EXPECT_EQ(test::TempDir::read(root / "pkg" / "index.html"), "old");
  // The set-aside copy must be gone too, moved back rather than duplicated.
  EXPECT_FALSE(fs::exists(root / ".pkg.old"));
}

// Runs the refresh as a command, with its roots, settings and source taken from the app's managed
// state. The first call must leave a time stamp setting and a listed package; the second part
// checks that two refreshes cannot overlap.
TEST_F(Refresh, CommandStoresTheCheckAndRefusesASecondRun) {
  test::FakeApp app;
  app.states().manage(std::make_shared<VisualizerRoots>(roots));
  app.states().manage(Settings::load((dir / "settings.json").string()));
  app.states().manage(std::make_shared<CatalogSource>(source));
  commands::Table table;
  add_visualizer_commands(table);
  auto call = [&](const char* name) {
    commands::Call c;
    c.name = name;
    c.app = &app;
    return commands::run_handler(table.find(name)->handler, c);
  };
  server.set_response("/catalog.json",
                      R"({"visualizers":[)" + publish("pkg", "1", package("pkg", "1")) + "]}", 0);
  auto first = call("visualizers_refresh");
  ASSERT_EQ(first.kind, commands::Reply::Kind::Value) << first.error;
  EXPECT_EQ(dump(first.value), R"({"added":["pkg"],"updated":[],"later":[],"failed":[]})");
  EXPECT_TRUE(app.states().try_get<Settings>()->get("visualizersChecked").is_number_integer());
  auto list = call("visualizers_list");
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["builtin"], false);

  server.set_fault(0, "stall");
  // Empties the log so that its next entry can only come from the slow call.
  server.clear_log();
  // launch::async forces a thread of its own. A deferred call would not start until get, and the
  // loop below would wait forever.
  auto slow = std::async(std::launch::async, [&] { return call("visualizers_refresh"); });
  // Once the first call waits on the stalled catalog, a second one fails at once.
  while (server.log().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = call("visualizers_refresh");
  EXPECT_EQ(second.error, texts::BUSY);
  // get waits for the slow call, which uses app and table by reference, and the stalled catalog
  // must end as an error.
  EXPECT_EQ(slow.get().kind, commands::Reply::Kind::Error);
}

}  // namespace
}  // namespace vd::vis
