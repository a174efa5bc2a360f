#pragma once
// The resource schemes' handlers that the program fills in. Each answers exactly once.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/scheme.h"

namespace vd::lib {

inline constexpr const char* VIS_CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src vis: http://vis.localhost 'unsafe-inline' 'unsafe-eval' "
    "'wasm-unsafe-eval'; style-src vis: http://vis.localhost 'unsafe-inline'; img-src vis: "
    "http://vis.localhost data: blob:; font-src vis: http://vis.localhost data:; worker-src "
    "blob:; connect-src 'none'; form-action 'none'; base-uri 'none'";

// What the skin and vis schemes answer from. The skins and visualizers area registers one as a
// state; until it does, both schemes answer 404. Called on the thread that delivers scheme
// requests (the main thread).
class ResourceLookups {
public:
  virtual ~ResourceLookups() = default;
  // The bytes the skin in use (else the built-in skin) holds for a request path as written
  // (not decoded), or nothing.
  virtual std::optional<std::string> skin_file(const std::string& path) = 0;

  struct VisFile {
    std::filesystem::path file;
    std::string content_type;
  };
  // The file of an installed visualizer for a percent-decoded request path, from a fresh scan
  // of the visualizer folders, or nothing.
  virtual std::optional<VisFile> vis_file(const std::string& path) = 0;
};

// The look-ups the program registers: skin files from the Skins state; visualizer files from
// nothing until the visualizers register theirs.
std::shared_ptr<ResourceLookups> make_resource_lookups(shell::App& app);

// art://localhost/<16 hexadecimal digits>: the cover file of that key from the library's art
// folder; 404 otherwise. Always "image/jpeg". Answers at once.
void serve_art(shell::App& app, const shell::SchemeRequest& request,
               shell::SchemeResponder responder);

// skin://localhost/<file>: "text/plain; charset=utf-8" for a path of more than 3 characters
// ending in ".txt", else "image/png", with Access-Control-Allow-Origin "*"; 404 when no skin
// has the file. Answers at once.
void serve_skin(shell::App& app, const shell::SchemeRequest& request,
                shell::SchemeResponder responder);

// vis://localhost/<id>/<file>: the file with its type, the visualizer content policy,
// Access-Control-Allow-Origin "*" and Cache-Control "no-store"; a bare 404 otherwise.
void serve_visualizer(shell::App& app, const shell::SchemeRequest& request,
                      shell::SchemeResponder responder);

// Sets the four handlers. The favicon cache is "favicons" under `data_dir`; without a data
// folder every favicon request gets 404. The app must outlive the handlers.
void fill_scheme_handlers(shell::App& app, shell::SchemeHandlers& handlers,
                          const std::optional<std::string>& data_dir);

}  // namespace vd::lib
