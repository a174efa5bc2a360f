/*
 * Answers the two markets commands by joining the secret store, the settings and the Markets
 * state. markets_today reads the key, fetches the day and replies with JSON; markets_key clears,
 * checks or stores a key. Both take the store and the source from registered states when present.
 */
#include "markets/commands.h"

#include <algorithm>
#include <cctype>

#include "markets/key_store.h"
#include "markets/markets.h"
#include "settings/settings.h"
#include "util/text.h"

namespace vd {

namespace {

using commands::Call;
using commands::Reply;

constexpr const char* KEY_FORM = "bad-key: a Twelve Data key is letters and numbers only";

std::shared_ptr<SecretStore> secret_store(const Call& call) {
  if (auto injected = call.app->states().try_get<SecretStore>()) return injected;
  // Created on first use and shared by later calls.
  static auto keyring = make_keyring_store();
  return keyring;
}

MarketsSource source(const Call& call) {
  auto injected = call.app->states().try_get<MarketsSource>();
  return injected ? *injected : MarketsSource{};
}

Reply markets_today(const Call& call) {
  auto& markets = commands::state<Markets>(call, "markets");
  auto& settings = commands::state<Settings>(call, "settings");
  auto key = read_markets_key(*secret_store(call), settings);
  if (!key) return Reply::fail("other: " + key.error());
  auto [day, error] = markets.fetch_quotes(source(call), *key);
  if (!day) return Reply::fail(markets_error_text(error));
  return Reply::ok(market_day_json(*day));
}

Reply markets_key(const Call& call) {
  auto given = commands::opt<std::string>(call, "key");
  auto& markets = commands::state<Markets>(call, "markets");
  auto store = secret_store(call);
  std::string key = given ? text::trim(*given) : std::string();
  // A missing or blank key means "forget the stored one".
  if (key.empty()) return Reply::from(store->clear());
  if (key.size() > 100 ||
      !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
    return Reply::fail(KEY_FORM);
  // Only a key the service rejects is refused. Any other failure, such as no connection or a
  // used-up allowance, says nothing against the key, so it is stored anyway.
  auto [day, error] = markets.check_key(source(call), key);
  if (!day && error.kind == MarketsError::Kind::BadKey)
    return Reply::fail(markets_error_text(error));
  return Reply::from(store->write(key));
}

}  // namespace

void add_markets_commands(commands::Table& table) {
  table.add_async("markets_today", markets_today);
  table.add_async("markets_key", markets_key);
}

}  // namespace vd
