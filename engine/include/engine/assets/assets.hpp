// Typed asset stores: `Assets<T>` (a resource) holds values of one asset type;
// `Handle<T>` names one. Strong handles are reference-counted: when the last
// strong handle of an asset is dropped, the asset is freed at the store's next
// event flush. Weak handles and AssetIds name an asset without keeping it.
//
// Change notification: every add, get_mut and removal is reported as an
// AssetEvent<T> in Events<AssetEvent<T>>, published in PostUpdate by
// flush_asset_events<T>; renderers read them (read_events) in Last to upload.
//
//   app.init_asset<Mesh>();                                          // once, in a plugin
//   Handle<Mesh> h = world.resource_mut<Assets<Mesh>>().write().add(std::move(mesh));
//   const Mesh* m = world.resource<Assets<Mesh>>().get(h);
//   Mesh* edit = world.resource_mut<Assets<Mesh>>().write().get_mut(h);   // reported as Modified
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"

namespace engine {

template <class T>
struct AssetId {
    std::uint64_t index = 0;  // 0: no asset

    bool is_valid() const { return index != 0; }
    friend constexpr bool operator==(AssetId, AssetId) = default;
    friend constexpr auto operator<=>(AssetId, AssetId) = default;
};

namespace detail {

// Ids of assets whose last strong handle was dropped (handles may be dropped on any thread).
class DropQueue {
public:
    void push(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        ids_.push_back(id);
    }
    std::vector<std::uint64_t> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(ids_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::uint64_t> ids_;
};

struct HandleToken {
    HandleToken(std::uint64_t id, std::shared_ptr<DropQueue> queue) : id(id), queue(std::move(queue)) {}
    ~HandleToken() { queue->push(id); }
    HandleToken(const HandleToken&) = delete;
    HandleToken& operator=(const HandleToken&) = delete;
    std::uint64_t id;
    std::shared_ptr<DropQueue> queue;
};

}  // namespace detail

template <class T>
class Assets;

template <class T>
class Handle {
public:
    // Names no asset.
    Handle() = default;
    static Handle weak(AssetId<T> id) { return Handle(id, nullptr); }

    AssetId<T> id() const { return id_; }
    bool is_valid() const { return id_.is_valid(); }
    bool is_strong() const { return token_ != nullptr; }
    Handle clone_weak() const { return weak(id_); }

    // Handles compare by the asset they name.
    friend bool operator==(const Handle& a, const Handle& b) { return a.id_ == b.id_; }
    friend auto operator<=>(const Handle& a, const Handle& b) { return a.id_ <=> b.id_; }

private:
    friend class Assets<T>;
    Handle(AssetId<T> id, std::shared_ptr<const detail::HandleToken> token)
        : id_(id), token_(std::move(token)) {}
    AssetId<T> id_;
    std::shared_ptr<const detail::HandleToken> token_;
};

template <class T>
struct AssetEvent {
    enum class Kind : std::uint8_t { Added, Modified, Removed };
    Kind kind;
    AssetId<T> id;
    friend bool operator==(const AssetEvent&, const AssetEvent&) = default;
};

template <class T>
class Assets {
public:
    Assets() : drops_(std::make_shared<detail::DropQueue>()) {}

    // Stores the value; the returned strong handle keeps it alive.
    Handle<T> add(T value) {
        std::uint64_t index = next_++;
        values_.emplace(index, std::move(value));
        events_.push_back({AssetEvent<T>::Kind::Added, AssetId<T>{index}});
        return Handle<T>(AssetId<T>{index}, std::make_shared<const detail::HandleToken>(index, drops_));
    }
    const T* get(AssetId<T> id) const {
        auto it = values_.find(id.index);
        return it == values_.end() ? nullptr : &it->second;
    }
    const T* get(const Handle<T>& h) const { return get(h.id()); }
    // Write access, reported as Modified.
    T* get_mut(AssetId<T> id) {
        auto it = values_.find(id.index);
        if (it == values_.end()) {
            return nullptr;
        }
        events_.push_back({AssetEvent<T>::Kind::Modified, id});
        return &it->second;
    }
    T* get_mut(const Handle<T>& h) { return get_mut(h.id()); }
    // Write access that is not reported: for the renderer emptying the data of a
    // render-only asset it has uploaded, whose GPU copy stays as it is.
    T* get_mut_untracked(AssetId<T> id) {
        auto it = values_.find(id.index);
        return it == values_.end() ? nullptr : &it->second;
    }
    bool contains(AssetId<T> id) const { return values_.count(id.index) != 0; }
    // Removes the asset whatever handles remain (they then name nothing).
    std::optional<T> remove(AssetId<T> id) {
        auto it = values_.find(id.index);
        if (it == values_.end()) {
            return std::nullopt;
        }
        std::optional<T> out(std::move(it->second));
        values_.erase(it);
        events_.push_back({AssetEvent<T>::Kind::Removed, id});
        return out;
    }
    std::size_t size() const { return values_.size(); }
    // All assets by id index, in the order they were added.
    const std::map<std::uint64_t, T>& entries() const { return values_; }

    // Frees assets without strong handles, then hands over the events since the last call.
    std::vector<AssetEvent<T>> take_events() {
        for (std::uint64_t index : drops_->take()) {
            remove(AssetId<T>{index});
        }
        return std::exchange(events_, {});
    }

private:
    std::map<std::uint64_t, T> values_;
    std::uint64_t next_ = 1;
    std::vector<AssetEvent<T>> events_;
    std::shared_ptr<detail::DropQueue> drops_;
};

// System (PostUpdate): frees dropped assets and publishes the store's events.
template <class T>
void flush_asset_events(World& world) {
    Mut<Assets<T>> assets = world.get_resource_mut<Assets<T>>();
    if (!assets) {
        return;
    }
    std::vector<AssetEvent<T>> events = assets.bypass_change_detection().take_events();
    if (events.empty()) {
        return;
    }
    Mut<Events<AssetEvent<T>>> channel = world.resource_mut<Events<AssetEvent<T>>>();
    for (const AssetEvent<T>& e : events) {
        channel.write().send(e);
    }
}

template <class T>
App& App::init_asset() {
    if (!world_->contains_resource<Assets<T>>()) {
        world_->insert_resource(Assets<T>{});
        add_event<AssetEvent<T>>();
        add_systems(PostUpdate, &flush_asset_events<T>);
    }
    return *this;
}

// Registers the built-in asset types (Image) and the embedded-asset table.
class AssetPlugin final : public Plugin {
public:
    std::string name() const override { return "engine::asset::AssetPlugin"; }
    void build(App& app) override;
};

}  // namespace engine

template <class T>
struct std::hash<engine::AssetId<T>> {
    std::size_t operator()(engine::AssetId<T> id) const noexcept {
        return std::hash<std::uint64_t>{}(id.index);
    }
};
template <class T>
struct std::hash<engine::Handle<T>> {
    std::size_t operator()(const engine::Handle<T>& h) const noexcept {
        return std::hash<std::uint64_t>{}(h.id().index);
    }
};
