/*
 * Shares one state among all copies of a responder: an atomic flag lets the first answer through,
 * and the state's destructor offers the default 404 last.
 */
#include "shell/scheme.h"

#include <atomic>

namespace vd::shell {

struct SchemeResponder::State {
  Finish finish;
  std::atomic<bool> answered{false};
  void answer(SchemeResponse r) {
    if (answered.exchange(true)) return;
    finish(std::move(r));
  }
  ~State() { answer(SchemeResponse{}); }
};

SchemeResponder::SchemeResponder(Finish finish) : state_(std::make_shared<State>()) {
  state_->finish = std::move(finish);
}

void SchemeResponder::respond(SchemeResponse response) const {
  state_->answer(std::move(response));
}

}  // namespace vd::shell
