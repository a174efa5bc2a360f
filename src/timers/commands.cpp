/*
 * Binds three named commands to the timer functions: each handler decodes its arguments, then
 * calls set_sleep or set_alarm or reads the Timers state, and wraps the outcome in a reply.
 */
#include "timers/commands.h"

#include <cmath>

#include "timers/timers.h"

namespace vd {

namespace {

using commands::arg;
using commands::Call;
using commands::opt;
using commands::Reply;
using commands::state;

Reply sleep_set(const Call& call) {
  auto minutes = opt<double>(call, "minutes");
  state<Timers>(call, "app");
  // Written as a negated range so that NaN is refused too. Both 0 and 1440 pass, and absent
  // minutes skip the test because they mean cancelling the timer.
  if (minutes && !(*minutes >= 0.0 && *minutes <= 1440.0))
    return Reply::fail(timers_texts::PICK_A_TIME);
  set_sleep(*call.app, minutes);
  return Reply::ok();
}

Reply alarm_set(const Call& call) {
  auto alarm = arg<Alarm>(call, "alarm");
  state<Timers>(call, "app");
  return Reply::from(set_alarm(*call.app, alarm));
}

Reply timers_state(const Call& call) {
  return Reply::ok(state<Timers>(call, "app").state(*call.app));
}

}  // namespace

void add_timers_commands(commands::Table& table) {
  table.add("sleep_set", sleep_set);
  table.add("alarm_set", alarm_set);
  table.add("timers_state", timers_state);
}

}  // namespace vd
