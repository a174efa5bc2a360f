/*
 * Registers two commands, one that lists the installed visualizers and one that refreshes them
 * from the catalog. Both take the roots from the "app" state, and the listing scans the folders
 * anew on each call.
 */
#include "visualizers/commands.h"

#include <atomic>
#include <chrono>

#include "settings/settings.h"
#include "visualizers/catalog.h"
#include "visualizers/package.h"

namespace vd::vis {

namespace {

using commands::Call;
using commands::Reply;

constexpr const char* CHECKED_KEY = "visualizersChecked";

// One refresh at a time: two would unpack and swap the same folders.
std::atomic<bool> refreshing{false};

Reply visualizers_list(const Call& call) {
  auto& roots = commands::state<VisualizerRoots>(call, "app");
  ojson rows = ojson::array();
  for (const auto& row : scan_visualizers(roots)) rows.push_back(visualizer_info(row));
  return Reply::ok(std::move(rows));
}

Reply visualizers_refresh(const Call& call) {
  auto& roots = commands::state<VisualizerRoots>(call, "app");
  auto& settings = commands::state<Settings>(call, "settings");
  auto injected = call.app->states().try_get<CatalogSource>();
  CatalogSource source = injected ? *injected : CatalogSource{};
  // The exchange gives back the old value, so a second caller fails at once instead of waiting.
  // The guard comes after this test, so a refused call can't clear the flag of the running one.
  if (refreshing.exchange(true)) return Reply::fail(texts::BUSY);
  struct Release {
    ~Release() { refreshing = false; }
  } release;
  auto result = refresh_catalog(source, roots);
  if (!result) return Reply::fail(result.error());
  // Reached only when refresh_catalog gave a result, so a failed refresh leaves the stored time as
  // it was.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  (void)settings.set(CHECKED_KEY, now < 0 ? 0 : now);
  return Reply::ok(refresh_result_json(*result));
}

}  // namespace

void add_visualizer_commands(commands::Table& table) {
  table.add("visualizers_list", visualizers_list);
  table.add_async("visualizers_refresh", visualizers_refresh);
}

}  // namespace vd::vis
