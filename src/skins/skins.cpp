#include "skins/skins.h"

#include "settings/settings.h"

namespace vd {

Skins::Skins(std::string default_dir, std::string user_dir)
    : default_dir_(std::move(default_dir)), user_dir_(std::move(user_dir)) {}

Look Skins::look() const {
  std::lock_guard lock(mutex_);
  return look_;
}

void Skins::set_look(Look look) {
  std::lock_guard lock(mutex_);
  look_ = look;
}

std::optional<std::string> Skins::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                          const std::string& resource_dir) {
  std::string builtin = resource_dir.empty() ? std::string("skins/dorv-default")
                                             : resource_dir + "/skins/dorv-default";
  auto skins = std::make_shared<Skins>(builtin, data_dir + "/skins");
  auto& settings = app.states().get<Settings>();
  // Reading and applying a stored skin file comes with the skin loader.
  if (auto skin = settings.get("skin"); skin.is_string()) skins->current_ = skin.get<std::string>();
  auto look = settings.get("look");
  skins->look_ =
      look.is_string() && look.get<std::string>() == "classic" ? Look::Classic : Look::Original;
  return skins;
}

}  // namespace vd
