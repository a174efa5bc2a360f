#pragma once
// The resource schemes' handlers that the program fills in.

#include "shell/app.h"
#include "shell/scheme.h"

namespace vd::lib {

// art://localhost/<16 hexadecimal digits>: the cover file of that key from the library's art
// folder; 404 otherwise. Always "image/jpeg". Answers at once.
void serve_art(shell::App& app, const shell::SchemeRequest& request,
               shell::SchemeResponder responder);

}  // namespace vd::lib
