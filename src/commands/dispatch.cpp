/*
 * Looks a call up by name, runs its handler on the calling thread or on the app's workers, and
 * turns whatever the handler throws into an error answer.
 */
#include "commands/dispatch.h"

#include <exception>
#include <memory>

namespace vd::commands {

const Command* Table::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

Reply run_handler(Handler handler, const Call& call) {
  try {
    return handler(call);
  } catch (const ArgError& e) {
    return Reply::fail(e.what());
  } catch (const std::exception& e) {
    return Reply::fail(e.what());
  } catch (...) {
    return Reply::fail("command " + call.name + " failed");
  }
}

bool dispatch_command(const Table& table, Call call) {
  const Command* command = table.find(call.name);
  if (!command) return false;
  // Without an app there is no pool to spawn on, so an async command then runs here too.
  if (!command->async || !call.app) {
    Reply reply = run_handler(command->handler, call);
    call.respond(std::move(reply));
    return true;
  }
  // The task runs after this function returns, so it shares ownership of the call and holds its
  // own copy of the handler pointer.
  auto shared = std::make_shared<Call>(std::move(call));
  Handler handler = command->handler;
  shared->app->spawn([shared, handler] { shared->respond(run_handler(handler, *shared)); });
  return true;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace vd::commands
