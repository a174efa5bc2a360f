#pragma once
// The listener's quotes key in the desktop's secret store (the Secret Service through
// libsecret), under the name "twelveDataKey". The key is never logged or put in an error text.

#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace vd {

class Settings;

inline constexpr const char* MARKETS_KEY_NAME = "twelveDataKey";

class SecretStore {
public:
  virtual ~SecretStore() = default;
  virtual Result<std::optional<std::string>> read() = 0;
  virtual Status write(const std::string& key) = 0;
  virtual Status clear() = 0;
};

std::shared_ptr<SecretStore> make_keyring_store();

// The stored key. A plain key left in the settings is moved into the secret store first, and
// the setting is set to null only once the store has accepted it.
Result<std::optional<std::string>> read_markets_key(SecretStore& store, Settings& settings);

}  // namespace vd
