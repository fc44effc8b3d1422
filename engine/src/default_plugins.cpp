/*
 * Gathers the engine's standard plugins in a fixed order: time, transforms and visibility first,
 * then assets, windows, input, rendering, UI and audio, with the asset plugin ahead of audio,
 * whose build registers an asset type.
 */
#include "engine/default_plugins.hpp"

#include "engine/assets/assets.hpp"
#include "engine/audio/audio.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
#include "engine/input/input.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/ui/ui.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"

namespace engine {

DefaultPlugins::DefaultPlugins() {
    add(TimePlugin{});
    add(TransformPlugin{});
    add(VisibilityPlugin{});
    add(AssetPlugin{});
    add(WindowPlugin{});
    add(WindowSystemPlugin{});
    add(InputPlugin{});
    add(RenderPlugin{});
    add(ui::UiPlugin{});
    add(audio::AudioPlugin{});
}

}  // namespace engine
