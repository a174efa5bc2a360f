#pragma once
// Skin state: the look, the chosen skin and the folders skins come from.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace vd {

enum class Look { Classic, Original };

class Skins {
public:
  Skins(std::string default_dir, std::string user_dir);

  Look look() const;
  void set_look(Look look);
  std::optional<std::string> current() const;
  const std::string& default_dir() const { return default_dir_; }
  const std::string& user_dir() const { return user_dir_; }

private:
  friend std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                                   const std::string& resource_dir);
  std::string default_dir_;
  std::string user_dir_;
  mutable std::mutex mutex_;
  Look look_ = Look::Original;
  std::optional<std::string> current_;
};

// Builds the skin state from the built-in skin and the data folder's "skins", then applies the
// stored "skin" and "look" settings. Needs Settings registered first.
std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                          const std::string& resource_dir);

}  // namespace vd
