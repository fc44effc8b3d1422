// OpenGL contexts the renderer draws with. The headless one needs no display
// server at all: EGL on Mesa's surfaceless platform, drawing only into
// framebuffer objects. The windowed context belongs to the window shell.
#pragma once

#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace engine::render {

// A 3.3 core context without any surface. Software rendering (llvmpipe) is fine.
class HeadlessContext {
public:
    // Fails with a readable message when EGL or the context cannot be had.
    static tl::expected<std::unique_ptr<HeadlessContext>, std::string> create();
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Makes the context current on the calling thread.
    bool make_current();

private:
    HeadlessContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace engine::render
