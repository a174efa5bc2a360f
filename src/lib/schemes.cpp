#include "lib/schemes.h"

#include "library/art.h"
#include "library/library.h"
#include "util/files.h"

namespace vd::lib {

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

}  // namespace vd::lib
