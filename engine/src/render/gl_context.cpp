/*
 * Creates, binds and destroys an OpenGL 3.3 core context through EGL without any window surface.
 * The create function goes from display to initialization, API and context, and each failing step
 * returns its message. Only a context that is already current on the calling thread is handed out.
 */
#include "render/gl_context.hpp"

#include <epoxy/egl.h>
#include <fmt/format.h>

namespace engine::render {

tl::expected<std::unique_ptr<HeadlessContext>, std::string> HeadlessContext::create() {
    if (!epoxy_has_egl()) {
        return tl::unexpected(std::string("EGL is not available"));
    }
    EGLDisplay display = EGL_NO_DISPLAY;
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client_extensions && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) {
        return tl::unexpected(std::string("EGL has no surfaceless platform"));
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        return tl::unexpected(fmt::format("eglInitialize failed: 0x{:x}", eglGetError()));
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        eglTerminate(display);
        return tl::unexpected(std::string("EGL cannot bind the OpenGL API"));
    }
    const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // The result shows in count: if no config matches it stays 0 and the context is created
    // without a config.
    eglChooseConfig(display, config_attributes, &config, 1, &count);
    const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         3,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         3,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
    EGLContext context =
        eglCreateContext(display, count > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT) {
        // Read before eglTerminate, which would replace the error code with its own result.
        EGLint error = eglGetError();
        eglTerminate(display);
        return tl::unexpected(fmt::format("eglCreateContext failed: 0x{:x}", error));
    }
    // The constructor is private, so make_unique cannot reach it. From here on the destructor
    // cleans up the context if make_current fails.
    std::unique_ptr<HeadlessContext> result(new HeadlessContext());
    result->display_ = display;
    result->context_ = context;
    if (!result->make_current()) {
        return tl::unexpected(fmt::format("eglMakeCurrent failed: 0x{:x}", eglGetError()));
    }
    return result;
}

HeadlessContext::~HeadlessContext() {
    if (display_) {
        // Unbinds first: EGL puts off destroying a context that is still current. This clears
        // whatever context the calling thread has current.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_) {
            eglDestroyContext(display_, context_);
        }
        // Not terminating the display: another context of this process may still use it.
    }
}

bool HeadlessContext::make_current() {
    return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
}

}  // namespace engine::render
