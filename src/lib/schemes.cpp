/*
 * Answers requests for cover art, skin files, visualizer files and favicons. The art, skin and
 * visualizer handlers start from a default response, fill in status and body only when the look-up
 * succeeds, and respond once at the end, so each failure falls through to the same reply. Skin and
 * visualizer requests go through the ResourceLookups state, which in turn asks the Skins and
 * VisualizerRoots states. All of these are looked up per request, so the handlers can be installed
 * before the states are registered.
 */
#include "lib/schemes.h"

#include "lib/favicon.h"
#include "library/art.h"
#include "library/library.h"
#include "shell/helpers.h"
#include "skins/skins.h"
#include "util/files.h"
#include "visualizers/package.h"

namespace vd::lib {

namespace {

class AppLookups final : public ResourceLookups {
public:
  explicit AppLookups(shell::App& app) : app_(app) {}
  std::optional<std::string> skin_file(const std::string& path) override {
    auto skins = app_.states().try_get<Skins>();
    return skins ? skins->file(path) : std::nullopt;
  }
  // Scans the visualizer folders on each call, so a visualizer added or removed while the program
  // runs is noticed without a restart.
  std::optional<VisFile> vis_file(const std::string& path) override {
    auto roots = app_.states().try_get<vis::VisualizerRoots>();
    if (!roots) return std::nullopt;
    auto found = vis::resolve_vis_file(vis::scan_visualizers(*roots), path);
    if (!found) return std::nullopt;
    return VisFile{found->file, found->content_type};
  }

private:
  shell::App& app_;
};

}  // namespace

std::shared_ptr<ResourceLookups> make_resource_lookups(shell::App& app) {
  return std::make_shared<AppLookups>(app);
}

void serve_art(shell::App& app, const shell::SchemeRequest& request,
               shell::SchemeResponder responder) {
  shell::SchemeResponse response;
  response.headers = {{"Content-Type", "image/jpeg"}};
  if (auto library = app.states().try_get<library::Library>()) {
    if (auto path = library::art_file_path(library->data_folder(), request.path)) {
      if (auto bytes = read_whole_file(*path)) {
        response.status = 200;
        response.body.assign(bytes->begin(), bytes->end());
      }
    }
  }
  responder.respond(std::move(response));
}

void serve_skin(shell::App& app, const shell::SchemeRequest& request,
                shell::SchemeResponder responder) {
  const std::string& path = request.path;
  // The suffix alone is four characters, so a path of just ".txt" counts as text. The test is
  // case-sensitive: "A.TXT" is sent as an image.
  bool text = path.size() > 3 && path.ends_with(".txt");
  shell::SchemeResponse response;
  // Set before the look-up, so a miss carries these headers too, unlike a visualizer miss.
  response.headers = {{"Content-Type", text ? "text/plain; charset=utf-8" : "image/png"},
                      {"Access-Control-Allow-Origin", "*"}};
  if (auto lookups = app.states().try_get<ResourceLookups>()) {
    if (auto bytes = lookups->skin_file(path)) {
      response.status = 200;
      response.body.assign(bytes->begin(), bytes->end());
    }
  }
  responder.respond(std::move(response));
}

void serve_visualizer(shell::App& app, const shell::SchemeRequest& request,
                      shell::SchemeResponder responder) {
  shell::SchemeResponse response;
  if (auto lookups = app.states().try_get<ResourceLookups>()) {
    // The path is decoded here because vis_file expects it decoded, while skin_file takes it as
    // written.
    if (auto found = lookups->vis_file(shell::percent_decode(request.path))) {
      if (auto bytes = read_whole_file(found->file)) {
        response.status = 200;
        // Headers wait until the bytes are read, so a file that resolves but can't be read still
        // gets the bare reply.
        response.headers = {{"Content-Type", found->content_type},
                            {"Content-Security-Policy", VIS_CONTENT_SECURITY_POLICY},
                            {"Access-Control-Allow-Origin", "*"},
                            {"Cache-Control", "no-store"}};
        response.body.assign(bytes->begin(), bytes->end());
      }
    }
  }
  responder.respond(std::move(response));
}

void fill_scheme_handlers(shell::App& app, shell::SchemeHandlers& handlers,
                          const std::optional<std::string>& data_dir) {
  FaviconOptions options;
  if (data_dir) options.cache = std::filesystem::path(*data_dir) / FAVICON_FOLDER;
  // Lives until the process ends, like the app: its fetch threads may still be answering.
  auto* favicons = new FaviconService(std::move(options));
  handlers.art = [&app](const shell::SchemeRequest& request, shell::SchemeResponder r) {
    serve_art(app, request, std::move(r));
  };
  // The pointer is captured by value, because the local variable is gone when the handler runs.
  handlers.favicon = [favicons](const shell::SchemeRequest& request, shell::SchemeResponder r) {
    serve_favicon(*favicons, request, std::move(r));
  };
  handlers.skin = [&app](const shell::SchemeRequest& request, shell::SchemeResponder r) {
    serve_skin(app, request, std::move(r));
  };
  handlers.vis = [&app](const shell::SchemeRequest& request, shell::SchemeResponder r) {
    serve_visualizer(app, request, std::move(r));
  };
}

}  // namespace vd::lib
