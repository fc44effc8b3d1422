// Liquid materials, their tint from the sky, and the animated frames.
#include "world/water/water.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "data/texture/texture.hpp"
#include "engine/core/time.hpp"
#include "engine/ecs/commands.hpp"
#include "base/loads.hpp"
#include "base/text.hpp"

namespace water {

namespace {

// Gives each liquid kind one shared material and cycles its texture through a run of frames. A
// background thread decodes the frames kind by kind and pushes each complete set into a pending
// cell; an update system turns the sets into image handles, and another points the materials at
// the frame for the elapsed time. Materials are edited in place through their handles, so a new
// sky tint or frame reaches whatever is drawn with them. WaterMaterials must exist before the
// first frames are received.
struct KindInfo {
    std::string_view name;
    std::string_view frame_template;  // "{}" is the frame number, 1..30
    bool grey_levels;  // frames carry their pattern in alpha
};

// Indexed directly by kind, so the entries must stay in the order of the LiquidKind values.
constexpr std::array<KindInfo, LIQUID_KIND_COUNT> KINDS = {{
    {"Water", "xtextures/river/lake_a.{}.blp", true},
    {"Ocean", "xtextures/ocean/ocean_h.{}.blp", true},
    {"Magma", "xtextures/lava/lava.{}.blp", false},
    {"Slime", "xtextures/slime/slime.{}.blp", false},
}};

constexpr std::uint8_t WATER = static_cast<std::uint8_t>(LiquidKind::Water);
constexpr std::uint8_t OCEAN = static_cast<std::uint8_t>(LiquidKind::Ocean);
constexpr std::uint8_t MAGMA = static_cast<std::uint8_t>(LiquidKind::Magma);
constexpr std::uint8_t SLIME = static_cast<std::uint8_t>(LiquidKind::Slime);

// Water and ocean mix their two sky colours 70:30 and brighten the mix.
constexpr float TINT_SECOND_SHARE = 0.3f;
// Any channel above about 0.45 saturates: 0.3 becomes 0.66, while 0.5 would be 1.1 and is held at
// 1.
constexpr float TINT_GAIN = 2.2f;
constexpr float WATER_ALPHA = 0.75f;
constexpr float OCEAN_ALPHA = 0.85f;
const engine::Color SLIME_COLOR = engine::Color::srgba(0.8f, 1.0f, 0.8f, 0.85f);

// Floor and range add up to 255, the most a byte holds; a larger sum would wrap in the cast of
// to_grey_levels and turn the brightest spots dark.
constexpr std::uint32_t GREY_FLOOR = 150;
constexpr std::uint32_t GREY_RANGE = 105;

engine::Color brightened_mix(const engine::Color& first, const engine::Color& second, float alpha) {
    // Converted to sRGB before the channels are read, because the brightened values are handed
    // back to srgba.
    engine::Color mix = first.mix(second, TINT_SECOND_SHARE).to_srgb();
    auto gain = [](float c) { return std::min(c * TINT_GAIN, 1.0f); };
    return engine::Color::srgba(gain(mix.r()), gain(mix.g()), gain(mix.b()), alpha);
}

engine::StandardMaterial liquid_material(std::uint8_t kind, const lighting::Sky& sky) {
    engine::StandardMaterial material;
    material.base_color = tint_color(kind, sky);
    // Only blended kinds show the alpha of their tint; magma hides what lies beneath it.
    material.alpha_mode = kind == MAGMA ? engine::AlphaMode::Opaque : engine::AlphaMode::Blend;
    material.double_sided = true;
    material.unlit = true;
    material.fog_enabled = true;
    // With no face culled, the surface is also drawn when seen from below.
    material.cull_mode = std::nullopt;
    return material;
}

}  // namespace

// The index counts from 0 but the files from 1: kind 0, index 0 gives
// "xtextures/river/lake_a.1.blp". A kind past the table is clamped to the last entry, slime.
std::string frame_path(std::uint8_t kind, std::uint32_t index) {
    return fmt::format(
        fmt::runtime(KINDS[std::min<std::uint8_t>(kind, LIQUID_KIND_COUNT - 1)].frame_template), index + 1);
}

// Works in place on four-byte pixels and must run once per image: it leaves alpha at 255, so a
// second pass would turn every pixel white. Transparency then comes from the material's tint
// alone.
void to_grey_levels(engine::Image& image) {
    // Rounded down to whole pixels, so stray trailing bytes are left alone and i + 3 stays in
    // range.
    std::size_t whole = image.data.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4) {
        std::uint32_t alpha = image.data[i + 3];
        // Multiplied before the integer division to keep precision: alpha 0 gives 150, 128 gives
        // 150 + 52 = 202, 255 gives 255.
        auto grey = static_cast<std::uint8_t>(GREY_FLOOR + alpha * GREY_RANGE / 255);
        image.data[i] = grey;
        image.data[i + 1] = grey;
        image.data[i + 2] = grey;
        image.data[i + 3] = 255;
    }
}

// All or nothing: the first frame that fails drops those already decoded, so a returned list
// always holds FRAME_COUNT images in playing order.
tl::expected<std::vector<engine::Image>, std::string> load_frames(std::uint8_t kind) {
    std::vector<engine::Image> frames;
    frames.reserve(FRAME_COUNT);
    for (std::uint32_t i = 0; i < FRAME_COUNT; ++i) {
        auto image = texture::load_blp_image(frame_path(kind, i));
        if (!image) {
            return tl::make_unexpected(image.error());
        }
        // frame_path clamps the kind but this lookup does not, hence the range check.
        if (kind < LIQUID_KIND_COUNT && KINDS[kind].grey_levels) {
            to_grey_levels(*image);
        }
        frames.push_back(std::move(*image));
    }
    return frames;
}

engine::Color tint_color(std::uint8_t kind, const lighting::Sky& sky) {
    switch (kind) {
        case WATER: return brightened_mix(sky.colors[8], sky.colors[9], WATER_ALPHA);
        case OCEAN: return brightened_mix(sky.colors[10], sky.colors[11], OCEAN_ALPHA);
        case SLIME: return SLIME_COLOR;
        default: return engine::Color::WHITE;  // magma glows in its own colours
    }
}

std::uint32_t frame_index(float elapsed) {
    float frames = elapsed * FRAMES_PER_SECOND;
    // Not-a-number and negative times show the first frame.
    std::uint64_t whole = frames > 0.0f ? static_cast<std::uint64_t>(frames) : 0;
    // Wraps round to loop the animation: with 30 frames, 65 elapsed frames show index 5.
    return static_cast<std::uint32_t>(whole % FRAME_COUNT);
}

// An unknown kind falls back to the water material; if that is absent too, the result is a default
// handle.
engine::Handle<engine::StandardMaterial> WaterMaterials::material(std::uint8_t kind) const {
    auto found = materials.find(kind);
    if (found == materials.end()) {
        found = materials.find(WATER);
    }
    return found == materials.end() ? engine::Handle<engine::StandardMaterial>{} : found->second;
}

// Tinted with the default sky and without textures at first; tint and animate fill in the rest
// later.
std::map<std::uint8_t, engine::Handle<engine::StandardMaterial>> make_materials(engine::World& world) {
    lighting::Sky sky = lighting::default_sky();
    auto& store = world.resource_mut<engine::Assets<engine::StandardMaterial>>().write();
    std::map<std::uint8_t, engine::Handle<engine::StandardMaterial>> materials;
    for (std::uint8_t kind = 0; kind < LIQUID_KIND_COUNT; ++kind) {
        materials[kind] = store.add(liquid_material(kind, sky));
    }
    return materials;
}

void frames_thread(pending::Cell<FrameBatch> cell) {
    for (std::uint8_t kind = 0; kind < LIQUID_KIND_COUNT; ++kind) {
        auto frames = load_frames(kind);
        if (!frames) {
            text::print_line(fmt::format("[water] {} frames: {}", KINDS[kind].name.data(), frames.error()));
            // A kind that fails keeps its untextured material, and the remaining kinds still load.
            continue;
        }
        cell.push(FrameBatch{kind, std::move(*frames)});
    }
}

void setup(engine::World& world) {
    WaterMaterials water;
    water.materials = make_materials(world);
    world.commands().insert_resource(std::move(water));
}

void receive_frames(engine::World& world) {
    pending::Cell<FrameBatch> cell = world.resource<Pending>().cell;  // shares the threads' store
    std::vector<FrameBatch> batches = cell.take_all();
    // Leaves before taking WaterMaterials mutably, so idle frames do not count as a change that
    // would make animate redo its work.
    if (batches.empty()) {
        return;
    }
    auto& images = world.resource_mut<engine::Assets<engine::Image>>().write();
    engine::Mut<WaterMaterials> water = world.resource_mut<WaterMaterials>();
    for (FrameBatch& batch : batches) {
        std::vector<engine::Handle<engine::Image>> handles;
        handles.reserve(batch.frames.size());
        for (engine::Image& frame : batch.frames) {
            handles.push_back(images.add(std::move(frame)));
        }
        water.write().frames[batch.kind] = std::move(handles);
    }
}

void animate(engine::World& world) {
    struct Shown {
        std::uint32_t frame = 0;
    };
    Shown& shown = world.local<Shown>();
    std::uint32_t f = frame_index(world.resource<engine::Time>().elapsed_secs());
    const WaterMaterials* water = world.get_resource<WaterMaterials>();
    // The same index is normally skipped, but newly arrived frames change the resource and must be
    // applied at once. This also covers index 0, which equals the initial value of shown.
    if (!water || (f == shown.frame && !world.is_resource_changed<WaterMaterials>())) {
        return;
    }
    shown.frame = f;
    auto& store = world.resource_mut<engine::Assets<engine::StandardMaterial>>().write();
    for (const auto& [kind, frames] : water->frames) {
        auto found = water->materials.find(kind);
        // Guards against a kind without a material or with too few frames; its material keeps the
        // texture it has.
        if (found == water->materials.end() || f >= frames.size()) {
            continue;
        }
        if (engine::StandardMaterial* material = store.get_mut(found->second)) {
            material->base_color_texture = frames[f];
        }
    }
}

// Replaces only the base colour, tint alpha included, so the frame texture set by animate stays.
// Before setup has provided the materials it does nothing.
void tint(engine::World& world, lighting::Sky sky) {
    const WaterMaterials* water = world.get_resource<WaterMaterials>();
    if (!water) {
        return;
    }
    auto& store = world.resource_mut<engine::Assets<engine::StandardMaterial>>().write();
    for (const auto& [kind, handle] : water->materials) {
        if (engine::StandardMaterial* material = store.get_mut(handle)) {
            material->base_color = tint_color(kind, sky);
        }
    }
}

void WaterPlugin::build(engine::App& app) {
    Pending pending;
    // The cell is copied into the thread before pending is moved into the app; both copies share
    // one store, so frames pushed early are not lost.
    loading::spawn_counted([cell = pending.cell](loading::LoadGuard guard) {
        frames_thread(cell);
        (void)guard;  // counts the load as done when the work ends
    });
    app.insert_resource(std::move(pending));
    app.add_systems(engine::Startup, &setup);
    app.add_systems(engine::Update, {&receive_frames, &animate});
}

}  // namespace water
