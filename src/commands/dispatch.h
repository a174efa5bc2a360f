#pragma once
// The command table and the dispatcher. Each area adds its commands with
// `void add_<area>_commands(commands::Table&)`; start-up builds the table once.

#include <string_view>
#include <vector>

#include "commands/call.h"

namespace vd::commands {

// A handler reads its parameters from the call (arg/opt/state/channel), runs the body and
// returns the answer. It may throw ArgError (answered with its text); any other exception is
// answered with its what() text.
using Handler = Reply (*)(const Call&);

struct Command {
  std::string_view name;
  bool async = false;
  Handler handler = nullptr;
};

class Table {
public:
  void add(std::string_view name, Handler handler) { commands_.push_back({name, false, handler}); }
  void add_async(std::string_view name, Handler handler) {
    commands_.push_back({name, true, handler});
  }

  // Exact byte comparison; nullptr when absent.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

private:
  std::vector<Command> commands_;
};

// Main thread. False when the name is not in the table: the call is untouched and the shell
// answers "Command {name} not found". True: the call is answered (sync) or will be, exactly
// once, from the app's worker pool (async).
bool dispatch_command(const Table& table, Call call);

// Runs a handler and converts every failure into an error answer. Used by dispatch_command and
// by tests that drive one handler.
Reply run_handler(Handler handler, const Call& call);

std::string not_found_text(std::string_view name);

}  // namespace vd::commands
