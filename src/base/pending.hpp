// The one hand-over point between a module's loader threads and its systems.
//
// A loader thread finishes its work, locks the cell just long enough to store the
// result, and ends; a per-frame system takes what is there and puts it into the
// world. Copies of a Cell share one store, so the module's `Pending` resource keeps
// one copy and each thread gets another: the store lives as long as either does.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pending {

template <class T>
class Cell {
public:
    Cell() : store_(std::make_shared<Store>()) {}

    // Appends one result (for modules whose threads each add an item, like tiles).
    void push(T value) {
        std::lock_guard lock(store_->mutex);
        store_->items.push_back(std::move(value));
    }

    // Stores one result in place of any that was not taken yet (latest wins).
    void put(T value) {
        std::lock_guard lock(store_->mutex);
        store_->items.clear();
        store_->items.push_back(std::move(value));
    }

    // Takes every stored result, oldest first; empty when nothing has arrived.
    std::vector<T> take_all() {
        std::lock_guard lock(store_->mutex);
        return std::exchange(store_->items, {});
    }

    // Takes the oldest stored result and leaves the rest for later.
    std::optional<T> take_oldest() {
        std::lock_guard lock(store_->mutex);
        if (store_->items.empty()) {
            return std::nullopt;
        }
        T value = std::move(store_->items.front());
        store_->items.erase(store_->items.begin());
        return value;
    }

    // Takes the newest stored result and drops any older ones.
    std::optional<T> take() {
        std::lock_guard lock(store_->mutex);
        if (store_->items.empty()) {
            return std::nullopt;
        }
        T value = std::move(store_->items.back());
        store_->items.clear();
        return value;
    }

    bool empty() const {
        std::lock_guard lock(store_->mutex);
        return store_->items.empty();
    }

private:
    struct Store {
        mutable std::mutex mutex;
        std::vector<T> items;
    };
    std::shared_ptr<Store> store_;
};

}  // namespace pending
