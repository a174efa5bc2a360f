/*
 * Provides three small core commands and a one-place mailbox for a link. set_pending_link fills
 * the mailbox and pending_link empties it, both under pending_mutex, so they may run on different
 * threads.
 */
#include "lib/commands.h"

#include <mutex>
#include <optional>
#include <string>

#include "lib/engine_ref.h"

namespace vd::lib {

namespace {

using commands::Call;
using commands::Reply;

std::mutex pending_mutex;
std::optional<std::string> pending;

Reply report(const Call& call) {
  (void)commands::arg<std::string>(call, "name");
  (void)commands::arg<json>(call, "data");
  return Reply::ok();
}

Reply selftest(const Call& call) {
  (void)commands::state<SelftestEngine>(call, "engine");
  return Reply::ok();
}

Reply pending_link(const Call&) {
  std::lock_guard lock(pending_mutex);
  // Taking and clearing happen under one lock, so two callers cannot both receive the same link.
  auto link = std::exchange(pending, std::nullopt);
  return link ? Reply::ok(*link) : Reply::ok();
}

}  // namespace

void set_pending_link(std::string link) {
  std::lock_guard lock(pending_mutex);
  pending = std::move(link);
}

void add_core_commands(commands::Table& table) {
  table.add("report", report);
  table.add("selftest", selftest);
  table.add("pending_link", pending_link);
}

}  // namespace vd::lib
