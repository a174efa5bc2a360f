#include "shell/gl_policy.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>
#include <thread>

namespace vd::shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A context on a display of its own, with no surface where the driver allows it.
std::string probe_renderer() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return {};
  if (!eglInitialize(display, nullptr, nullptr)) return {};
  std::string renderer;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                   EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) &&
      eglChooseConfig(display, config_attribs, &config, 1, &configs) && configs > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attribs);
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
        eglMakeCurrent(display, surface, surface, context)) {
      if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
        renderer = name;
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  std::string name = lower(renderer);
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (name.find(soft) != std::string::npos) return true;
  return false;
}

const std::string& gl_renderer() {
  static std::once_flag once;
  static std::string renderer;
  std::call_once(once, [] { renderer = probe_renderer(); });
  return renderer;
}

void start_gl_probe() {
  try {
    std::thread([] { (void)gl_renderer(); }).detach();
  } catch (const std::system_error&) {
    // The first window probes on its own thread then.
  }
}

bool paints_without_compositing(std::string_view renderer) {
  // No GL at all paints the same way, and a GPU's compositing is cheap. WebGL 2 works without
  // compositing too (its frames are copied into the page's paint, plain memory under a software
  // renderer), so the visualizer showing MilkDrop paints the same way as the others.
  return renderer.empty() || is_software_renderer(renderer);
}

WebKitSettings* new_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  if (paints_without_compositing(gl_renderer()))
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

}  // namespace vd::shell
