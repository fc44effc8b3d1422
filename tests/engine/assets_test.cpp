// Asset stores: handles, reference counting, change events, embedded files.
#include "engine/assets/assets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded/engine_embed_probe.hpp"
#include "engine/assets/embedded.hpp"

using namespace engine;

namespace {

// Runs asset stores inside an App and checks what a handle reaches and which change events appear.
// Text is a minimal payload: tests add it through the store resource, call app.update(), then read
// events with events_seen, so a change must come before the update whose events are checked. The
// embedded-file test needs no update: it registers a compiled-in file and looks it up by its full
// address.
struct Text {
    std::string value;
};

// The SystemState is kept in the world, so the read position carries over between calls: a second
// call returns just the events sent since the first. The out vector is filled by the lambda and so
// survives the system run.
std::vector<AssetEvent<Text>> events_seen(World& w) {
    SystemState& reader = w.local<SystemState>();
    std::vector<AssetEvent<Text>> out;
    w.run_as_system(reader, [&](World& world) { out = read_events<AssetEvent<Text>>(world); });
    return out;
}

TEST(Assets, AddGetModifyAndEvents) {
    App app;
    app.init_asset<Text>();
    World& w = app.world();
    Handle<Text> h = w.resource_mut<Assets<Text>>().write().add(Text{"a"});
    ASSERT_TRUE(h.is_strong());
    EXPECT_EQ(w.resource<Assets<Text>>().get(h)->value, "a");
    app.update();
    using K = AssetEvent<Text>::Kind;
    EXPECT_EQ(events_seen(w), (std::vector<AssetEvent<Text>>{{K::Added, h.id()}}));

    w.resource_mut<Assets<Text>>().write().get_mut(h)->value = "b";
    app.update();
    EXPECT_EQ(events_seen(w), (std::vector<AssetEvent<Text>>{{K::Modified, h.id()}}));
    app.update();
    EXPECT_TRUE(events_seen(w).empty());  // reading only does not report

    // Two layers of tracking are bypassed here: change detection on the store resource and the
    // store's own record of modified assets.
    w.resource_mut<Assets<Text>>().bypass_change_detection().get_mut_untracked(h.id())->value = "c";
    app.update();
    EXPECT_TRUE(events_seen(w).empty()) << "untracked writes are not reported";
    EXPECT_EQ(w.resource<Assets<Text>>().get(h)->value, "c");
}

TEST(Assets, FreedWhenTheLastStrongHandleIsDropped) {
    App app;
    app.init_asset<Text>();
    World& w = app.world();
    Handle<Text> weak;
    {
        Handle<Text> strong = w.resource_mut<Assets<Text>>().write().add(Text{"x"});
        Handle<Text> copy = strong;
        weak = strong.clone_weak();
        EXPECT_EQ(weak, strong);
        EXPECT_FALSE(weak.is_strong());
        app.update();
        EXPECT_NE(w.resource<Assets<Text>>().get(weak), nullptr);  // copies keep it alive
    }
    // Both strong handles ended with the scope above; the asset is gone after this update, and the
    // weak handle then finds nothing.
    app.update();
    EXPECT_EQ(w.resource<Assets<Text>>().get(weak), nullptr);
    // This is the first read in the test, so earlier events may still be in the list; that is why
    // just the last one is compared.
    std::vector<AssetEvent<Text>> events = events_seen(w);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, AssetEvent<Text>::Kind::Removed);
    EXPECT_EQ(w.resource<Assets<Text>>().size(), 0u);
    EXPECT_EQ(w.resource<Assets<Text>>().get(Handle<Text>()), nullptr);
}

TEST(EmbeddedAssets, CompiledInFileIsFoundByItsAddress) {
    App app;
    embed_asset(app, embedded::engine_embed_probe);
    const EmbeddedAssets& files = app.world().resource<EmbeddedAssets>();
    std::optional<std::span<const std::uint8_t>> bytes = files.get("embedded://engine/test/embed_probe.txt");
    ASSERT_TRUE(bytes);
    const char raw[] = "embedded bytes\n\x00\xff end";
    // The text holds a zero byte, so the length comes from the array: 22 bytes less the terminator
    // is 21. Built from the pointer alone, the string would stop after 15.
    std::string expected(raw, sizeof(raw) - 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), expected);
    EXPECT_FALSE(files.get("engine/test/embed_probe.txt"));  // the scheme is part of the address
    EXPECT_FALSE(files.get("embedded://engine/test/missing.txt"));
}

}  // namespace
