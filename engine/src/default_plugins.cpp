#include "engine/default_plugins.hpp"

#include "engine/assets/assets.hpp"
#include "engine/core/time.hpp"
#include "engine/core/transform.hpp"
#include "engine/core/visibility.hpp"
// Engine modules: include your plugin's header here.
#include "engine/input/input.hpp"
#include "engine/render/render_plugin.hpp"
#include "engine/window/window.hpp"
#include "engine/window/window_system.hpp"
#include "engine/ui/ui.hpp"
#include "engine/audio/audio.hpp"

namespace engine {

DefaultPlugins::DefaultPlugins() {
    add(TimePlugin{});
    add(TransformPlugin{});
    add(VisibilityPlugin{});
    add(AssetPlugin{});

    // ---------------------------------------------------------------------------
    // Engine module plugins, appended by their owners, one line each, in this
    // order: window, window system (event loop), input, render, ui, audio.
    // ---------------------------------------------------------------------------
    add(WindowPlugin{});
    add(WindowSystemPlugin{});
    add(InputPlugin{});
    add(RenderPlugin{});
    add(ui::UiPlugin{});
    add(audio::AudioPlugin{});
}

}  // namespace engine
