// Wall grid: inserting placed triangles within the bounds, a step at a time, and the
// three-probe test.
#include "world/collision/collision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>

namespace collision {

namespace {

// Below this normal length a triangle has no area to speak of.
constexpr float DEGENERATE_NORMAL = 1e-9f;
constexpr float INVERSE_CELL_SIZE = 1.0f / CELL_SIZE;
// What a cell's grown square is grown by further for rounding: a little everywhere, and
// in proportion to the coordinates.
constexpr double ROUNDING_ALLOWANCE = 1.0 / 64.0;
constexpr double RELATIVE_ROUNDING = 0x1p-40;

// The allocator's part in what the grid holds, as glibc's malloc hands memory out: a
// request up to its mapping threshold takes a chunk of the request and an 8-byte header
// rounded up to 16 bytes, 32 at the least; a larger one whole pages with a 16-byte header.
constexpr std::size_t MAPPED_REQUEST = std::size_t{128} << 10;
constexpr std::size_t PAGE = 4096;

constexpr std::size_t round_up(std::size_t n, std::size_t step) { return (n + step - 1) / step * step; }

// The heap a request of `n` bytes takes.
constexpr std::size_t heap_bytes(std::size_t n) {
    if (n == 0) {
        return 0;
    }
    if (n >= MAPPED_REQUEST) {
        return round_up(n + 16, PAGE);
    }
    return std::max<std::size_t>(32, round_up(n + 8, 16));
}

constexpr std::size_t list_bytes(std::size_t capacity) {
    return heap_bytes(capacity * sizeof(std::uint32_t));
}

// A block of triangles, and its slot in the store's list of blocks, which doubles as it
// grows: at the moment it moves, three slots a block.
constexpr std::size_t BLOCK_BYTES =
    heap_bytes(TriangleStore::BLOCK * sizeof(WallTriangle)) + 3 * sizeof(std::vector<WallTriangle>);
// A cell's node in the map: the link, the key with its list, the kept hash.
constexpr std::size_t NODE_BYTES = heap_bytes(sizeof(void*) + sizeof(std::size_t) +
                                              sizeof(std::pair<const Cell, std::vector<std::uint32_t>>));
// The map's buckets, reserved for every cell of the zone at the first insertion so they
// never grow again: a prime count at most twice the cells.
constexpr std::size_t BUCKET_BYTES = heap_bytes(2 * ZONE_CELL_COUNT * sizeof(void*));

// Triangle indices are 32 bits; the zone's bound keeps them far below that.
static_assert(MAX_ZONE_WALL_BYTES / sizeof(WallTriangle) < std::numeric_limits<std::uint32_t>::max());

std::size_t blocks_for(std::size_t triangles) {
    return (triangles + TriangleStore::BLOCK - 1) / TriangleStore::BLOCK;
}

// The zone cell's place in a dense table of all of them.
std::size_t zone_index(Cell cell) {
    const auto columns = static_cast<std::size_t>(ZONE_LAST_CELL.z - ZONE_FIRST_CELL.z + 1);
    return static_cast<std::size_t>(cell.x - ZONE_FIRST_CELL.x) * columns +
           static_cast<std::size_t>(cell.z - ZONE_FIRST_CELL.z);
}

// The bound a grid growing by `bytes` would pass, `moving` more held for a moment while a
// list moves to its larger home.
std::optional<WallBound> bound_passed(const Colliders& colliders, std::size_t bytes, std::size_t moving,
                                      std::size_t model_budget) {
    if (bytes > model_budget) {
        return WallBound::Model;
    }
    if (colliders.held_bytes + bytes + moving > MAX_ZONE_WALL_BYTES) {
        return WallBound::Zone;
    }
    return std::nullopt;
}

// floor(v / 8) as i32, saturating; not-a-number gives 0.
std::int32_t cell_coordinate(float v) {
    const float cell = std::floor(v * INVERSE_CELL_SIZE);
    if (std::isnan(cell)) {
        return 0;
    }
    if (cell >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (cell <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(cell);
}

bool is_finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

glm::vec3 vertex(const WallTriangle& t, int i) { return {t[3 * i], t[3 * i + 1], t[3 * i + 2]}; }

// The triangle placed in the scene, when it is a wall there.
std::optional<WallTriangle> place_wall(const WallTriangle& triangle, const engine::Transform& placement) {
    const glm::vec3 a = transform_point(placement, vertex(triangle, 0));
    const glm::vec3 b = transform_point(placement, vertex(triangle, 1));
    const glm::vec3 c = transform_point(placement, vertex(triangle, 2));
    // A non-finite vertex has no place in the grid and no meaningful distance to anything.
    if (!is_finite(a) || !is_finite(b) || !is_finite(c)) {
        return std::nullopt;
    }
    const glm::vec3 n = glm::cross(b - a, c - a);
    const float length = glm::length(n);
    // Vertices far enough apart overflow the normal: no such triangle is a wall.
    if (!(length >= DEGENERATE_NORMAL) || !std::isfinite(length) ||
        std::abs(n.y) / length > MAX_WALL_NORMAL_Y) {
        return std::nullopt;
    }
    return WallTriangle{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z};
}

// floor(v / 8), held within [low, high].
std::int32_t cell_within(double v, std::int32_t low, std::int32_t high) {
    const double cell = std::floor(v / CELL_SIZE);
    if (cell <= low) {
        return low;
    }
    return cell >= high ? high : static_cast<std::int32_t>(cell);
}

// Calls `visit` with each cell of the zone whose square, grown by CELL_MARGIN, the
// triangle's footprint (its x-z projection) meets, column by column: in column x the
// footprint's part within the column's grown strip spans some z range, and the cells
// whose grown squares meet that range are the column's. Stops when `visit` returns
// false, and then returns false.
//
// The margin is grown a little more for rounding: the walk's float distances may come
// out a little below the exact ones, and coordinates far from the zone lose precision.
template <typename Visit>
bool for_each_cell(const WallTriangle& t, Visit&& visit) {
    const std::array<double, 3> xs{t[0], t[3], t[6]};
    const std::array<double, 3> zs{t[2], t[5], t[8]};
    double magnitude = 0.0;
    for (int i = 0; i < 3; ++i) {
        magnitude = std::max({magnitude, std::abs(xs[i]), std::abs(zs[i])});
    }
    const double margin = CELL_MARGIN + ROUNDING_ALLOWANCE + magnitude * RELATIVE_ROUNDING;
    const std::int32_t first_x =
        cell_within(std::min({xs[0], xs[1], xs[2]}) - margin, ZONE_FIRST_CELL.x, ZONE_LAST_CELL.x + 1);
    const std::int32_t last_x =
        cell_within(std::max({xs[0], xs[1], xs[2]}) + margin, ZONE_FIRST_CELL.x - 1, ZONE_LAST_CELL.x);
    for (std::int32_t x = first_x; x <= last_x; ++x) {
        const double strip_low = x * double{CELL_SIZE} - margin;
        const double strip_high = (x + 1) * double{CELL_SIZE} + margin;
        double low_z = std::numeric_limits<double>::infinity();
        double high_z = -low_z;
        const auto take = [&](double z) {
            low_z = std::min(low_z, z);
            high_z = std::max(high_z, z);
        };
        for (int i = 0; i < 3; ++i) {
            if (xs[i] >= strip_low && xs[i] <= strip_high) {
                take(zs[i]);
            }
            // Where the edge to the next vertex crosses a side of the strip.
            const int j = (i + 1) % 3;
            for (double side : {strip_low, strip_high}) {
                if ((xs[i] < side && xs[j] > side) || (xs[i] > side && xs[j] < side)) {
                    take(zs[i] + (side - xs[i]) / (xs[j] - xs[i]) * (zs[j] - zs[i]));
                }
            }
        }
        if (low_z > high_z) {
            continue;  // the footprint passes this column by
        }
        const std::int32_t first_z = cell_within(low_z - margin, ZONE_FIRST_CELL.z, ZONE_LAST_CELL.z + 1);
        const std::int32_t last_z = cell_within(high_z + margin, ZONE_FIRST_CELL.z - 1, ZONE_LAST_CELL.z);
        for (std::int32_t z = first_z; z <= last_z; ++z) {
            if (!visit(Cell{x, z})) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

Cell cell_of(float x, float z) { return Cell{cell_coordinate(x), cell_coordinate(z)}; }

glm::vec3 transform_point(const engine::Transform& placement, glm::vec3 p) {
    return placement.translation + placement.rotation * (placement.scale * p);
}

void TriangleStore::push_back(const WallTriangle& triangle) {
    if (size_ == blocks_.size() * BLOCK) {
        blocks_.emplace_back().reserve(BLOCK);
    }
    blocks_.back().push_back(triangle);
    ++size_;
}

WallInsertion::WallInsertion(const engine::Transform& placement, std::size_t model_budget)
    : placement_(placement), model_budget_(model_budget), slot_of_(ZONE_CELL_COUNT, 0) {}

std::optional<WallResult> WallInsertion::step(Colliders& colliders,
                                              const std::vector<WallTriangle>& triangles, std::size_t work) {
    std::size_t done = 0;
    while (done < work) {
        if (next_ >= triangles.size()) {
            if (!counting_) {
                return grows_by_;
            }
            if (std::optional<WallResult> refused = commit(colliders)) {
                return refused;
            }
            done += touched_.size();
            continue;
        }
        const std::optional<WallTriangle> wall = place_wall(triangles[next_++], placement_);
        ++done;
        if (!wall) {
            continue;
        }
        if (!counting_) {
            add(colliders, *wall, done);
        } else if (std::optional<WallBound> refused = count(colliders, *wall, done)) {
            return tl::unexpected(*refused);
        }
    }
    return std::nullopt;
}

// Counts the wall's entries and what they take at least: the store's new blocks, new
// cells, and entries past their list's free room. Stops at the bound this passes.
std::optional<WallBound> WallInsertion::count(const Colliders& colliders, const WallTriangle& wall,
                                              std::size_t& work) {
    std::optional<WallBound> refused;
    bool listed = false;
    for_each_cell(wall, [&](Cell cell) {
        ++work;
        std::uint32_t& slot = slot_of_[zone_index(cell)];
        if (slot == 0) {
            Touched first{cell};
            auto found = colliders.cells.find(cell);
            if (found == colliders.cells.end()) {
                first.is_new = true;
                least_bytes_ += NODE_BYTES;
            } else {
                first.size = found->second.size();
                first.capacity = found->second.capacity();
            }
            touched_.push_back(first);
            slot = static_cast<std::uint32_t>(touched_.size());
        }
        Touched& touched = touched_[slot - 1];
        ++touched.added;
        if (touched.size + touched.added > touched.capacity) {
            least_bytes_ += sizeof(std::uint32_t);
        }
        if (!listed) {
            listed = true;  // a wall wholly outside the zone is not kept
            ++walls_;
            const std::size_t stored = colliders.triangles.size();
            least_bytes_ += (blocks_for(stored + walls_) - blocks_for(stored + walls_ - 1)) * BLOCK_BYTES;
        }
        refused = bound_passed(colliders, least_bytes_, 0, model_budget_);
        return !refused;
    });
    return refused;
}

// Reckons exactly what the counted walls take and, when that fits, charges it and sets
// each list's capacity to come: a grown list takes half as much again, or what it needs.
std::optional<WallResult> WallInsertion::commit(Colliders& colliders) {
    const std::size_t stored = colliders.triangles.size();
    std::size_t bytes = (blocks_for(stored + walls_) - blocks_for(stored)) * BLOCK_BYTES;
    const bool first_cells = !touched_.empty() && colliders.cells.bucket_count() < ZONE_CELL_COUNT;
    if (first_cells) {
        bytes += BUCKET_BYTES;
    }
    std::size_t moving = 0;
    for (Touched& touched : touched_) {
        const std::size_t needed = touched.size + touched.added;
        if (touched.is_new) {
            touched.capacity = needed;
            bytes += NODE_BYTES + list_bytes(needed);
        } else if (needed > touched.capacity) {
            const std::size_t capacity = std::max(needed, touched.capacity + touched.capacity / 2);
            bytes += list_bytes(capacity) - list_bytes(touched.capacity);
            moving = std::max(moving, list_bytes(touched.capacity));
            touched.capacity = capacity;
        }
    }
    if (std::optional<WallBound> refused = bound_passed(colliders, bytes, moving, model_budget_)) {
        return tl::unexpected(*refused);
    }
    colliders.held_bytes += bytes;
    if (first_cells) {
        colliders.cells.reserve(ZONE_CELL_COUNT);
    }
    grows_by_ = bytes;
    counting_ = false;
    next_ = 0;
    return std::nullopt;
}

void WallInsertion::add(Colliders& colliders, const WallTriangle& wall, std::size_t& work) {
    const auto index = static_cast<std::uint32_t>(colliders.triangles.size());
    bool listed = false;
    for_each_cell(wall, [&](Cell cell) {
        ++work;
        Touched& touched = touched_[slot_of_[zone_index(cell)] - 1];
        if (touched.list == nullptr) {
            touched.list = &colliders.cells[touched.cell];
            touched.list->reserve(touched.capacity);
            work += touched.size / 16;  // the move
        }
        touched.list->push_back(index);
        listed = true;
        return true;
    });
    if (listed) {
        colliders.triangles.push_back(wall);
    }
}

WallResult insert_wall_triangles(Colliders& colliders, const std::vector<WallTriangle>& triangles,
                                 const engine::Transform& placement, std::size_t model_budget) {
    WallInsertion insertion(placement, model_budget);
    for (;;) {
        if (std::optional<WallResult> result =
                insertion.step(colliders, triangles, std::numeric_limits<std::size_t>::max())) {
            return *result;
        }
    }
}

bool blocked(const Colliders& colliders, glm::vec3 position, float radius) {
    auto it = colliders.cells.find(cell_of(position.x, position.z));
    if (it == colliders.cells.end()) {
        return false;
    }
    const float radius_squared = radius * radius;
    for (float height : PROBE_HEIGHTS) {
        const glm::vec3 probe(position.x, position.y + height, position.z);
        for (std::uint32_t index : it->second) {
            const WallTriangle& t = colliders.triangles[index];
            const glm::vec3 q = closest_point_on_triangle(probe, vertex(t, 0), vertex(t, 1), vertex(t, 2));
            const glm::vec3 d = q - probe;
            if (glm::dot(d, d) < radius_squared) {
                return true;
            }
        }
    }
    return false;
}

glm::vec3 closest_point_on_triangle(glm::vec3 p, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    const glm::vec3 ab = b - a;
    const glm::vec3 ac = c - a;
    const glm::vec3 ap = p - a;
    const float d1 = glm::dot(ab, ap);
    const float d2 = glm::dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        return a;
    }
    const glm::vec3 bp = p - b;
    const float d3 = glm::dot(ab, bp);
    const float d4 = glm::dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        return b;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        return a + ab * (d1 / (d1 - d3));
    }
    const glm::vec3 cp = p - c;
    const float d5 = glm::dot(ab, cp);
    const float d6 = glm::dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        return a + ac * (d2 / (d2 - d6));
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    const float s = 1.0f / (va + vb + vc);
    return a + ab * (vb * s) + ac * (vc * s);
}

}  // namespace collision
