// Plugins: the unit in which an application is assembled. Adding a plugin runs
// its build at once; `finish` runs once for every plugin before the first frame.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine {

class App;

class Plugin {
public:
    virtual ~Plugin() = default;
    // The full name, unique per application, e.g. "velmora_game::terrain::TerrainPlugin".
    virtual std::string name() const = 0;
    virtual void build(App& app) = 0;
    // After every plugin was built, before the first frame.
    virtual void finish(App&) {}
    // A unique plugin may be added once; adding it again stops the program.
    virtual bool is_unique() const { return true; }
};

// An ordered list of plugins added together; single plugins can be left out or
// replaced before the group is added.
class PluginGroup {
public:
    PluginGroup() = default;
    PluginGroup(PluginGroup&&) = default;
    PluginGroup& operator=(PluginGroup&&) = default;
    virtual ~PluginGroup() = default;

    // Appends a plugin.
    template <class P>
    PluginGroup& add(P plugin) {
        plugins_.push_back(std::make_unique<P>(std::move(plugin)));
        return *this;
    }
    // Replaces the plugin of type P; throws EcsError when the group has none.
    template <class P>
    PluginGroup& set(P plugin) {
        for (std::unique_ptr<Plugin>& p : plugins_) {
            if (p && is_type<P>(*p)) {
                p = std::make_unique<P>(std::move(plugin));
                return *this;
            }
        }
        missing(typeid(P).name());
    }
    // Leaves out the plugin of type P (nothing happens when the group has none).
    template <class P>
    PluginGroup& disable() {
        std::erase_if(plugins_, [](const std::unique_ptr<Plugin>& p) { return p && is_type<P>(*p); });
        return *this;
    }
    // Leaves out the plugin with this full name.
    PluginGroup& disable(std::string_view name);
    bool contains(std::string_view name) const;
    std::vector<std::string> names() const;
    // Hands the plugins over, in order; the group is empty afterwards.
    std::vector<std::unique_ptr<Plugin>> take() { return std::move(plugins_); }

private:
    template <class P>
    static bool is_type(const Plugin& plugin) {
        const std::type_info& type = typeid(plugin);
        return type == typeid(P);
    }
    [[noreturn]] static void missing(const char* type);
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace engine
