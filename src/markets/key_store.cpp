/*
 * Stores one secret in the desktop keyring through libsecret's blocking calls and moves a key
 * found in the settings there. KeyringStore uses the same schema and name attribute to store, look
 * up and clear, so all three reach the same item. read_markets_key works on any SecretStore.
 */
#include "markets/key_store.h"

#include <libsecret/secret.h>

#include "settings/settings.h"

namespace vd {

namespace {

// Static because callers keep only a pointer to it. The entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {"app.varnodurav.Markets",
                                 SECRET_SCHEMA_NONE,
                                 {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the GError and frees it after copying its message; a null error is accepted.
Error keyring_error(GError* error) {
  std::string text = "the keyring: ";
  text += error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return fail(text);
}

class KeyringStore final : public SecretStore {
public:
  Result<std::optional<std::string>> read() override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "name", MARKETS_KEY_NAME, nullptr);
    if (error) return keyring_error(error);
    // Null without an error means nothing is stored, which is a success with an empty value.
    if (!secret) return std::optional<std::string>();
    // Copied first, because the next call frees libsecret's buffer.
    std::optional<std::string> key(secret);
    secret_password_free(secret);
    return key;
  }
  Status write(const std::string& key) override {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                             "Varno Durav: Twelve Data key", key.c_str(), nullptr,
                                             &error, "name", MARKETS_KEY_NAME, nullptr);
    if (!ok || error) return keyring_error(error);
    return {};
  }
  Status clear() override {
    GError* error = nullptr;
    // The return value is ignored: false without an error only means there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "name", MARKETS_KEY_NAME, nullptr);
    if (error) return keyring_error(error);
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_keyring_store() { return std::make_shared<KeyringStore>(); }

Result<std::optional<std::string>> read_markets_key(SecretStore& store, Settings& settings) {
  json plain = settings.get(MARKETS_KEY_NAME);
  // A key found in the settings replaces whatever the store holds.
  if (plain.is_string()) {
    auto written = store.write(plain.get<std::string>());
    if (!written) return std::move(written).take_error();
    (void)settings.set(MARKETS_KEY_NAME, nullptr);
  }
  return store.read();
}

}  // namespace vd
