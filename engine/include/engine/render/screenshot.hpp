// Screenshots: spawn an entity with `Screenshot`; after the frame's drawing
// the renderer reads its target back, triggers `ScreenshotCaptured` on the
// entity and despawns it.
//
//   engine::Entity e = cmd.spawn(engine::Screenshot::to_image(handle)).id();
//   cmd.entity(e).observe<engine::ScreenshotCaptured>(engine::save_to_disk("shot.png"));
#pragma once

#include <filesystem>
#include <functional>

#include "engine/assets/image.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/render/camera.hpp"

namespace engine {

class World;

struct Screenshot {
    RenderTarget target;

    static Screenshot primary_window() { return Screenshot{RenderTarget::primary_window()}; }
    static Screenshot to_image(Handle<Image> image) {
        return Screenshot{RenderTarget::to_image(std::move(image))};
    }
};

// The captured pixels: RGBA8, sRGB-encoded, top row first.
struct ScreenshotCaptured {
    Image image;
};

// An observer that saves the capture to `path` in the format its extension
// names (".png", ".jpg", ".jpeg"); failures are reported on standard error.
std::function<void(World&, Entity, const ScreenshotCaptured&)> save_to_disk(std::filesystem::path path);

}  // namespace engine
