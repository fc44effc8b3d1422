// Cameras and what a camera's picture depends on: where it renders (the
// primary window, another window or an image), its projection, clear colour,
// distance fog, tonemapping and exposure. A camera looks along its local -Z.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/assets/assets.hpp"
#include "engine/assets/image.hpp"
#include "engine/core/color.hpp"
#include "engine/ecs/entity.hpp"

namespace engine {

// Marker of a 3D camera; inserting it also inserts Camera, PerspectiveProjection
// and Transform when missing. Without Tonemapping or Exposure the camera renders
// with AcesFitted and Exposure{} (the components are not inserted).
struct Camera3d {};

// Marker of a 2D camera: it draws no meshes, it clears its target and the UI
// is painted over it (a window showing only UI needs one).
struct Camera2d {};

struct RenderTarget {
    enum class Kind : std::uint8_t { Window, Image };
    Kind kind = Kind::Window;
    std::optional<Entity> window;  // none: the primary window
    Handle<Image> image;  // for Kind::Image; the image must be a render target
    float scale_factor = 1.0f;  // physical pixels per logical pixel of an image target

    static RenderTarget primary_window() { return RenderTarget{}; }
    static RenderTarget to_image(Handle<Image> image, float scale_factor = 1.0f) {
        return RenderTarget{Kind::Image, std::nullopt, std::move(image), scale_factor};
    }
    bool is_window() const { return kind == Kind::Window; }
};

struct ClearColorConfig {
    enum class Kind : std::uint8_t { Default, Custom, None };
    Kind kind = Kind::Default;  // Default: the ClearColor resource; None: keep what is there
    Color color;

    static ClearColorConfig custom(Color c) { return ClearColorConfig{Kind::Custom, c}; }
    static ClearColorConfig none() { return ClearColorConfig{Kind::None, {}}; }
};

struct Camera {
    int order = 0;  // cameras render in increasing order
    bool is_active = true;
    RenderTarget target;
    ClearColorConfig clear_color;
};

struct PerspectiveProjection {
    float fov = 0.7853982f;  // vertical field of view, radians
    float near = 0.1f;  // world units
    float far = 1000.0f;  // nothing beyond is drawn
};

// Resource: the colour cameras clear to by default (sRGB values are converted
// to linear before clearing).
struct ClearColor {
    Color color = Color::srgb_u8(43, 44, 47);
};

struct FogFalloff {
    float start = 0.0f;  // distance from the camera where fog begins
    float end = 100.0f;  // distance where it is complete
    static FogFalloff linear(float start, float end) { return FogFalloff{start, end}; }
};

// Distance fog of a camera. The directional-light colour's alpha scales how
// much sunlight the fog scatters toward the viewer when looking at the sun.
struct DistanceFog {
    Color color = Color::srgba(1.0f, 1.0f, 1.0f, 1.0f);
    Color directional_light_color = Color::NONE;
    float directional_light_exponent = 8.0f;
    FogFalloff falloff;
};

enum class Tonemapping : std::uint8_t {
    None,  // linear light straight to the target, clipped
    AcesFitted,  // the default filmic curve
};

// Camera exposure at ISO 100; lights are scaled by 1 / (2^ev100 x 1.2), so
// ev100 0 maps an illuminance of 1.2 pi lux on white to full white.
struct Exposure {
    static constexpr float EV100_BLENDER = 9.7f;
    float ev100 = EV100_BLENDER;
};

// Marker on a camera: draw opaque meshes' depth first (with the materials'
// prepass fragment shaders), so the main pass shades each pixel once.
struct DepthPrepass {};

// An image that cameras can render into (its pixels live on the GPU only).
Image render_target_image(std::uint32_t width, std::uint32_t height,
                          ImageFormat format = ImageFormat::Rgba8UnormSrgb);

}  // namespace engine
