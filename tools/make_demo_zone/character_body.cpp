// The procedural character body: a skeleton of twelve bones, a body of tapered tubes
// whose texture coordinates land in the regions the composed skin texture keeps for
// arms, hands, face, torso, legs and feet, the geoset pieces the appearance switches
// (hair styles, beards, ears), a belt drawn with the extra-skin texture, glowing eyes
// for some races, and the keys of every animation sequence.
//
// [SECTION] vector helpers
// [SECTION] tubes
// [SECTION] measures and skeleton
// [SECTION] body, ears and horns
// [SECTION] hair, facial hair, belt and eyes
// [SECTION] animation

#include "character_body.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace demo::chars {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// ---------------------------------------------------------------- [SECTION] vector helpers

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero-length vector comes back as +z instead of dividing by zero, so the result has length 1
// either way. Rings of zero radius in `add_tube` reach this case, and their normal is replaced
// there.
V3 normalized(V3 a) {
    const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return length > 0.0f ? a * (1.0f / length) : V3{0.0f, 0.0f, 1.0f};
}

// `axis` must already have length 1, because nothing here normalises it and a longer one would
// give a quaternion that also scales. The helpers below pass unit axes.
Quat axis_angle(V3 axis, float angle) {
    const float s = std::sin(angle / 2.0f);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f)};
}
// The right-hand factor acts first. `swing_forward(x) * raise_left(y)` lifts the arm sideways and
// then swings the lifted arm; the other order gives a different pose, since the two turn about
// different axes.
Quat operator*(Quat a, Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// A hanging limb swings its lower end forward (+x); a rising part (torso, head) leans
// its upper end forward; an arm on the left (+y) side rises away from the body.
Quat swing_forward(float angle) { return axis_angle({0, 1, 0}, -angle); }
Quat lean_forward(float angle) { return axis_angle({0, 1, 0}, angle); }
Quat raise_left(float angle) { return axis_angle({1, 0, 0}, angle); }
// A positive angle turns +x towards +y, which is the character's left.
Quat turn(float angle) { return axis_angle({0, 0, 1}, angle); }

// ---------------------------------------------------------------- [SECTION] tubes

// A texture rectangle in texture coordinates.
struct Rect {
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};
// A region of the 256 x 256 composed skin, in pixels.
constexpr Rect skin_region(float x0, float y0, float x1, float y1) {
    // For example, `ARM_LOWER` at (0, 64) to (128, 128) becomes u 0 to 0.5 and v 0.25 to 0.5.
    return {x0 / 256.0f, y0 / 256.0f, x1 / 256.0f, y1 / 256.0f};
}
constexpr Rect ARM_UPPER = skin_region(0, 0, 128, 64);
constexpr Rect ARM_LOWER = skin_region(0, 64, 128, 128);
constexpr Rect HAND = skin_region(0, 128, 128, 160);
constexpr Rect FACE = skin_region(0, 160, 128, 256);  // upper part 160..192, lower 192..256
constexpr Rect TORSO = skin_region(128, 0, 256, 96);
// The top six rows of `TORSO`, so the neck takes its colour from the same pixels as the collar.
constexpr Rect NECK = skin_region(128, 0, 256, 6);
constexpr Rect PELVIS = skin_region(128, 96, 256, 128);
constexpr Rect THIGH = skin_region(128, 128, 256, 160);
constexpr Rect SHIN = skin_region(128, 160, 256, 224);
constexpr Rect FOOT = skin_region(128, 224, 256, 256);
// For pieces drawn with a texture of their own, such as the belt and the eyes, instead of a region
// of the skin.
constexpr Rect WHOLE{};

// A tube's rings are listed in rising `t`. Setting both radii to 0 closes the tube to a point,
// which makes a cap at that end unnecessary.
struct Ring {
    float t = 0.0f;  // distance along the axis from the base
    float ru = 0.0f;  // radius towards `front`
    float rv = 0.0f;  // radius across
};

// A tube around an axis: rings of vertices, texture u running once around (0.5 at
// `front`), v along the axis. Its first ring can be bound half to a second bone, so
// joints bend smoothly.
struct Tube {
    V3 base;
    V3 axis{0, 0, -1};
    // Must not be parallel to `axis`, because the direction across is their cross product and
    // would vanish. It need not be exactly perpendicular: when the axis leans, the rings stay in
    // the plane of `front` and across and the tube is sheared along the axis.
    V3 front{1, 0, 0};
    std::vector<Ring> rings;
    Rect rect;
    std::uint8_t bone = 0;
    // -1 binds the first ring to `bone` alone.
    int blend_bone = -1;
    // Faces around the tube. Each ring has one vertex more, because the seam needs both u = 0 and
    // u = 1 at the same position.
    int segments = 10;
    bool cap_start = false;
    bool cap_end = false;
};

// `u` and `v` run 0 to 1 within the piece and are mapped into `rect`. With `FACE`, (0.5, 0.5)
// becomes (0.25, 0.8125), which is pixel (64, 208) of the skin.
Vertex make_vertex(V3 position, V3 normal, float u, float v, const Rect& rect, std::uint8_t bone) {
    Vertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.u = rect.u0 + (rect.u1 - rect.u0) * u;
    vertex.v = rect.v0 + (rect.v1 - rect.v0) * v;
    // The four weights add up to 255, the full influence; `add_tube` keeps that sum when it splits
    // a vertex between two bones.
    vertex.bones = {bone, 0, 0, 0};
    vertex.weights = {255, 0, 0, 0};
    return vertex;
}

// The index the next vertex will get, so it has to be read before the vertices of a new piece are
// pushed. Indices are 16 bits wide: a mesh that outgrew them would wrap round and its triangles
// would join the wrong vertices.
std::uint16_t index_of(const Submesh& mesh) { return static_cast<std::uint16_t>(mesh.vertices.size()); }

void add_triangle(Submesh& mesh, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
    mesh.triangles.insert(mesh.triangles.end(), {a, b, c});
}

// Closes one end with a fan around a centre vertex. The rim is pushed again rather than shared
// with the tube's ring, because the cap needs a flat normal along the axis where the side has
// normals pointing outwards. It adds `segments` + 2 vertices.
void add_cap(Submesh& mesh, const Tube& tube, std::size_t ring_index, bool at_start, float v) {
    const V3 axis = normalized(tube.axis);
    const V3 front = normalized(tube.front);
    const V3 across = cross(axis, front);
    const Ring& ring = tube.rings[ring_index];
    const V3 centre = tube.base + axis * ring.t;
    const V3 normal = at_start ? axis * -1.0f : axis;
    const std::uint16_t first = index_of(mesh);
    mesh.vertices.push_back(make_vertex(centre, normal, 0.5f, v, tube.rect, tube.bone));
    for (int j = 0; j <= tube.segments; ++j) {
        // The same start and direction as in `add_tube`, so the rim falls exactly on the ring it
        // closes.
        const float angle = PI + 2.0f * PI * static_cast<float>(j) / static_cast<float>(tube.segments);
        const V3 p = centre + front * (ring.ru * std::cos(angle)) + across * (ring.rv * std::sin(angle));
        mesh.vertices.push_back(make_vertex(
            p, normal, static_cast<float>(j) / static_cast<float>(tube.segments), v, tube.rect, tube.bone));
    }
    for (int j = 0; j < tube.segments; ++j) {
        const auto a = static_cast<std::uint16_t>(first + 1 + j);
        const auto b = static_cast<std::uint16_t>(a + 1);
        // Seen along the axis the two ends face opposite ways, so the start cap swaps two corners
        // to keep its front side outwards.
        if (at_start) {
            add_triangle(mesh, first, b, a);
        } else {
            add_triangle(mesh, first, a, b);
        }
    }
}

// Pushes a grid of rings times columns, joins neighbouring rings with two triangles per cell, then
// adds the caps asked for. `rings` must not be empty. The head, with 6 rings and 12 segments,
// makes 6 * 13 = 78 vertices and 5 * 12 * 2 = 120 triangles before its cap.
void add_tube(Submesh& mesh, const Tube& tube) {
    const V3 axis = normalized(tube.axis);
    const V3 front = normalized(tube.front);
    const V3 across = cross(axis, front);  // (front, across, axis) is right-handed
    const float length = tube.rings.back().t - tube.rings.front().t;
    const std::uint16_t first = index_of(mesh);
    const auto columns = static_cast<std::uint16_t>(tube.segments + 1);
    for (std::size_t i = 0; i < tube.rings.size(); ++i) {
        const Ring& ring = tube.rings[i];
        // v follows distance and not ring number, so unevenly spaced rings do not stretch the
        // texture. A tube of no length gets v = 0 throughout.
        const float v = length > 0.0f ? (ring.t - tube.rings.front().t) / length : 0.0f;
        for (int j = 0; j <= tube.segments; ++j) {
            // Starting at PI puts the seam opposite `front`: column 0 has u = 0 at the back, and
            // halfway round the angle is 2 PI, which is `front` at u = 0.5.
            const float angle = PI + 2.0f * PI * static_cast<float>(j) / static_cast<float>(tube.segments);
            const float c = std::cos(angle), s = std::sin(angle);
            const V3 p = tube.base + axis * ring.t + front * (ring.ru * c) + across * (ring.rv * s);
            // The radii are swapped on purpose: the normal of an ellipse with radii ru and rv
            // points along (rv cos, ru sin). With ru = 2 and rv = 1 the broad flat sides then face
            // mostly across, as they should. The taper between rings is left out.
            V3 normal = normalized(front * (ring.rv * c) + across * (ring.ru * s));
            // A ring closed to a point has no outward direction, so its vertices face along the
            // axis, away from the tube.
            if (ring.ru <= 0.0f && ring.rv <= 0.0f)
                normal = i == 0 ? axis * -1.0f : axis;
            Vertex vertex = make_vertex(p, normal, static_cast<float>(j) / static_cast<float>(tube.segments),
                                        v, tube.rect, tube.bone);
            // 128 + 127 keeps the sum at 255. The ring at the joint moves about halfway between
            // the two bones, while the rings after it follow `bone` alone.
            if (i == 0 && tube.blend_bone >= 0) {
                vertex.bones = {tube.bone, static_cast<std::uint8_t>(tube.blend_bone), 0, 0};
                vertex.weights = {128, 127, 0, 0};
            }
            mesh.vertices.push_back(vertex);
        }
    }
    for (std::size_t i = 0; i + 1 < tube.rings.size(); ++i) {
        for (std::uint16_t j = 0; j < tube.segments; ++j) {
            // a and b are neighbours on this ring, d and c the vertices beyond them on the next.
            // Going round first and then along the axis winds both triangles counter-clockwise as
            // seen from outside, given the right-handed frame above.
            const auto a = static_cast<std::uint16_t>(first + i * columns + j);
            const auto b = static_cast<std::uint16_t>(a + 1);
            const auto c = static_cast<std::uint16_t>(b + columns);
            const auto d = static_cast<std::uint16_t>(a + columns);
            add_triangle(mesh, a, b, c);
            add_triangle(mesh, a, c, d);
        }
    }
    if (tube.cap_start)
        add_cap(mesh, tube, 0, true, 0.0f);
    if (tube.cap_end)
        add_cap(mesh, tube, tube.rings.size() - 1, false, 1.0f);
}

// A flat quad facing `normal`, centred on `centre`, with texture coordinates over `rect`.
void add_quad(Submesh& mesh, V3 centre, V3 right, V3 up, V3 normal, const Rect& rect, std::uint8_t bone) {
    // `right` and `up` are half the quad's width and height. Their cross product should point the
    // same way as `normal`, because the winding comes from them and the normal is only stored. v
    // is 0 at the top edge.
    const std::uint16_t first = index_of(mesh);
    mesh.vertices.push_back(make_vertex(centre - right - up, normal, 0, 1, rect, bone));
    mesh.vertices.push_back(make_vertex(centre + right - up, normal, 1, 1, rect, bone));
    mesh.vertices.push_back(make_vertex(centre + right + up, normal, 1, 0, rect, bone));
    mesh.vertices.push_back(make_vertex(centre - right + up, normal, 0, 0, rect, bone));
    add_triangle(mesh, first, static_cast<std::uint16_t>(first + 1), static_cast<std::uint16_t>(first + 2));
    add_triangle(mesh, first, static_cast<std::uint16_t>(first + 2), static_cast<std::uint16_t>(first + 3));
}

// ---------------------------------------------------------------- [SECTION] measures and skeleton

enum BoneIndex : std::uint8_t {
    // These values index the joint table in `skeleton` and the rotations of a `Pose`, so all of
    // them must keep the same order. Parents come before their children.
    ROOT,
    CHEST,
    HEAD,
    UPPER_ARM_L,
    FOREARM_L,
    UPPER_ARM_R,
    FOREARM_R,
    THIGH_L,
    SHIN_L,
    THIGH_R,
    SHIN_R,
    // Must stay the last bone: `add_animation` gives sequence keys to the bones before it and
    // treats this one separately.
    PONYTAIL,
    BONE_COUNT
};

// Heights along the body and limb sizes of one race and sex, in model units.
struct Measures {
    float height, bulk;
    // Heights above the ground (z), as are the elbow, wrist and hand end below.
    float ankle, knee, hip, waist, chest, shoulder, neck, chin;
    float elbow, wrist, hand_end;
    // Distances from the middle plane (y); the left side uses them as they are and the right side
    // negated.
    float shoulder_y, hip_y;
    float head_radius, head_forward;
    float upper_arm_r, forearm_r, thigh_r, shin_r;
    bool female;
};

// Works down from the top of the head, each height taken from the one above it, so the order of
// the assignments matters. With height 2, head 1 and arms 1 the chin is at 1.727, the shoulder at
// 1.617, the waist at 1.237, the hip at 1.077 and the knee at 0.56. A larger head lowers
// everything beneath it and so shortens the legs.
Measures measures_of(const RaceSpec& race, bool female) {
    Measures m{};
    const float h = race.height[female ? 1 : 0];
    // The narrower female build applies to the trunk and arms. Hips, thighs and shins below start
    // from `race.bulk` and have factors of their own.
    const float bulk = race.bulk * (female ? 0.88f : 1.0f);
    m.height = h;
    m.bulk = bulk;
    m.female = female;
    m.head_radius = 0.065f * h * race.head;
    m.chin = h - 2.0f * m.head_radius * 1.05f;
    m.neck = m.chin - 0.02f * h;
    m.shoulder = m.neck - 0.035f * h;
    m.chest = m.shoulder - 0.09f * h;
    m.waist = m.chest - 0.1f * h;
    m.hip = m.waist - 0.08f * h;
    m.knee = m.hip * 0.52f;
    m.ankle = m.hip * 0.09f;
    // With `race.arms` at 1 the hands end at 0.8 of the hip height; a larger value lengthens the
    // arm, and elbow and wrist move with it.
    const float arm = (m.shoulder - m.hip * 0.8f) * race.arms;
    m.elbow = m.shoulder - arm * 0.45f;
    m.wrist = m.shoulder - arm * 0.85f;
    m.hand_end = m.shoulder - arm;
    m.shoulder_y = 0.12f * h * bulk * (female ? 0.92f : 1.0f);
    m.hip_y = 0.05f * h * race.bulk * (female ? 1.08f : 1.0f);
    m.head_forward = 0.01f * h;
    m.upper_arm_r = 0.026f * h * bulk;
    m.forearm_r = 0.022f * h * bulk;
    m.thigh_r = 0.04f * h * race.bulk * (female ? 0.95f : 1.0f);
    m.shin_r = 0.028f * h * race.bulk;
    return m;
}

// Halfway between chin and crown. The head is 2.1 radii high, so 1.05 radii above this point is
// exactly `height`.
V3 head_centre(const Measures& m) { return {m.head_forward, 0.0f, m.chin + m.head_radius * 1.05f}; }

// Builds the bones at rest, without keys. Pivots are in model space, each at the joint its bone
// turns about: shoulder, elbow, hip or knee. Hands and feet have no bone and ride on the forearm
// and the shin.
std::vector<Bone> skeleton(const Measures& m) {
    struct Joint {
        std::int16_t parent;
        std::int32_t key_bone;
        V3 pivot;
    };
    // One row per `BoneIndex`, in that order. A key bone of -1 marks a bone that `build_body`
    // leaves out of its lookup table.
    const std::array<Joint, BONE_COUNT> joints{{
        {-1, 5, {0, 0, m.hip}},  // root: key bone Waist
        {ROOT, 4, {0, 0, m.waist}},  // chest: SpineLow
        {CHEST, 6, {0, 0, m.neck}},  // head: Head
        {CHEST, 2, {0, m.shoulder_y, m.shoulder}},  // ShoulderL
        {UPPER_ARM_L, 0, {0, m.shoulder_y, m.elbow}},  // ArmL
        {CHEST, 3, {0, -m.shoulder_y, m.shoulder}},  // ShoulderR
        {UPPER_ARM_R, 1, {0, -m.shoulder_y, m.elbow}},  // ArmR
        {ROOT, -1, {0, m.hip_y, m.hip}},  // thigh
        {THIGH_L, -1, {0, m.hip_y, m.knee}},  // shin
        {ROOT, -1, {0, -m.hip_y, m.hip}},  //
        {THIGH_R, -1, {0, -m.hip_y, m.knee}},  //
        {HEAD, -1, head_centre(m) + V3{-m.head_radius, 0, 0.3f * m.head_radius}},  // ponytail
    }};
    std::vector<Bone> bones(BONE_COUNT);
    for (std::size_t i = 0; i < bones.size(); ++i) {
        bones[i].parent = joints[i].parent;
        bones[i].key_bone = joints[i].key_bone;
        bones[i].pivot = joints[i].pivot;
    }
    return bones;
}

// ---------------------------------------------------------------- [SECTION] body, ears and horns

void add_limb(Submesh& mesh, V3 top, float bottom_z, float r_top, float r_bottom, const Rect& rect,
              std::uint8_t bone, int blend_bone, bool cap_top = false) {
    // `bottom_z` is a height, so the length is the drop from `top`. The middle ring has the
    // average radius across and a tenth more front to back: radii 0.04 and 0.03 give 0.035 and
    // 0.0385, a slight swell of muscle. The lower end stays open because the next piece starts
    // there.
    const float length = top.z - bottom_z;
    add_tube(mesh, {.base = top,
                    .rings = {{0, r_top, r_top},
                              {length * 0.5f, (r_top + r_bottom) * 0.55f, (r_top + r_bottom) * 0.5f},
                              {length, r_bottom, r_bottom}},
                    .rect = rect,
                    .bone = bone,
                    .blend_bone = blend_bone,
                    .segments = 8,
                    .cap_start = cap_top});
}

// The rings run from the crown down to the chin, so v goes down the face and u = 0.5, the middle
// of `FACE`, looks forward. The first ring is a point and needs no cap; the chin end does.
void add_head(Submesh& mesh, const Measures& m) {
    const float r = m.head_radius;
    const float span = 2.1f * r;
    const V3 crown = head_centre(m) + V3{0, 0, 1.05f * r};
    add_tube(mesh, {.base = crown,
                    .rings = {{0, 0, 0},
                              {0.12f * span, 0.62f * r, 0.55f * r},
                              {0.3f * span, 0.95f * r, 0.85f * r},
                              {0.55f * span, 1.02f * r, 0.88f * r},
                              {0.8f * span, 0.85f * r, 0.72f * r},
                              {span, 0.35f * r, 0.3f * r}},
                    .rect = FACE,
                    .bone = HEAD,
                    .segments = 12,
                    .cap_end = true});
    // The neck starts 0.2 radii up inside the head and ends 0.01 of the height below the shoulder
    // line, inside the torso. The overlap hides both open ends.
    add_tube(mesh, {.base = {0, 0, m.chin + 0.2f * r},
                    .rings = {{0, 0.4f * r, 0.42f * r},
                              {m.chin + 0.2f * r - m.shoulder + 0.01f * m.height, 0.5f * r, 0.55f * r}},
                    .rect = NECK,
                    .bone = HEAD,
                    .blend_bone = CHEST,
                    .segments = 8});
}

// Two tubes meet at the waist: the upper one is bound to the chest, the lower one to the root.
// Their rings there have the same radii (0.85 of the depth, 0.75 of the shoulder width), and
// changing only one of them would leave a step.
void add_torso(Submesh& mesh, const Measures& m) {
    const float depth = 0.055f * m.height * m.bulk;
    const float bust = m.female ? 1.35f : 1.0f;
    add_tube(mesh, {.base = {0, 0, m.neck},
                    .rings = {{0, depth * 0.7f, m.shoulder_y * 0.45f},
                              {m.neck - m.shoulder, depth * 1.0f, m.shoulder_y * 1.05f},
                              {m.neck - m.chest, depth * bust, m.shoulder_y * 0.95f},
                              {m.neck - m.waist, depth * 0.85f, m.shoulder_y * 0.75f}},
                    .rect = TORSO,
                    .bone = CHEST,
                    .segments = 12,
                    .cap_start = true});
    const float hips = m.female ? 1.15f : 1.0f;
    // Reaches 0.04 of the height below the hip, so that it covers the open tops of the thighs. Its
    // waist ring is shared with the chest bone and bends when the chest leans.
    add_tube(mesh,
             {.base = {0, 0, m.waist},
              .rings = {{0, depth * 0.85f, m.shoulder_y * 0.75f},
                        {m.waist - m.hip, depth * 0.95f, (m.hip_y + m.thigh_r) * hips},
                        {m.waist - m.hip + 0.04f * m.height, depth * 0.7f, (m.hip_y + m.thigh_r) * 0.9f}},
              .rect = PELVIS,
              .bone = ROOT,
              .blend_bone = CHEST,
              .segments = 12,
              .cap_end = true});
}

// `side` is 1 for the left and -1 for the right, and the two bones must belong to that side. Both
// arms use the same texture regions.
void add_arm(Submesh& mesh, const Measures& m, float side, std::uint8_t upper, std::uint8_t fore) {
    const float y = side * m.shoulder_y;
    // Starts half a radius above the shoulder joint to round off the shoulder, and is capped
    // because the top can show. It ends with the radius the forearm begins with.
    add_limb(mesh, {0, y, m.shoulder + m.upper_arm_r * 0.5f}, m.elbow, m.upper_arm_r, m.forearm_r, ARM_UPPER,
             upper, CHEST, true);
    add_limb(mesh, {0, y, m.elbow}, m.wrist, m.forearm_r, m.forearm_r * 0.8f, ARM_LOWER, fore, upper);
    const float hand = m.forearm_r * 0.9f;
    // Wider front to back than across, so the palm lies flat towards the body.
    add_tube(mesh, {.base = {0, y, m.wrist},
                    .rings = {{0, hand * 0.8f, hand * 0.6f},
                              {(m.wrist - m.hand_end) * 0.6f, hand * 1.1f, hand * 0.55f},
                              {m.wrist - m.hand_end, hand * 0.5f, hand * 0.35f}},
                    .rect = HAND,
                    .bone = fore,
                    .segments = 8,
                    .cap_end = true});
}

// Thigh and shin share the radius `shin_r` * 1.1 at the knee, so the pieces join without a step.
// The shin's first ring is blended with the thigh bone.
void add_leg(Submesh& mesh, const Measures& m, float side, std::uint8_t thigh, std::uint8_t shin) {
    const float y = side * m.hip_y;
    add_limb(mesh, {0, y, m.hip}, m.knee, m.thigh_r, m.shin_r * 1.1f, THIGH, thigh, ROOT);
    add_limb(mesh, {0, y, m.knee}, m.ankle, m.shin_r * 1.1f, m.shin_r * 0.75f, SHIN, shin, thigh);
    // The floor of 0.9 keeps slight builds from getting tiny feet: a bulk of 0.8 counts as 0.9
    // here.
    const float foot = 0.09f * m.height * std::max(m.bulk, 0.9f);
    // The tube lies along +x with `front` up, so the first radius is half the foot's height and u
    // = 0.5 runs along its top. The axis is at 0.6 of the ankle height and the middle ring has
    // that same radius, which brings the sole down to z = 0.
    add_tube(mesh, {.base = {-0.02f * m.height, y, m.ankle * 0.6f},
                    .axis = {1, 0, 0},
                    .front = {0, 0, 1},
                    .rings = {{0, m.ankle * 0.5f, m.shin_r * 0.8f},
                              {foot * 0.4f, m.ankle * 0.6f, m.shin_r * 0.9f},
                              {foot, m.ankle * 0.3f, m.shin_r * 0.7f}},
                    .rect = FOOT,
                    .bone = shin,
                    .segments = 8,
                    .cap_start = true,
                    .cap_end = true});
}

// Ears grow from the sides of the head: their direction and length tell the races apart.
void add_ears(Submesh& mesh, const RaceSpec& race, const Measures& m) {
    const float r = m.head_radius;
    struct Shape {
        V3 direction;  // for the left ear
        float length, width, thickness;
    };
    // The directions need not have length 1, because `add_tube` normalises the axis; `length` is
    // therefore the true length in head radii times r.
    Shape shape{};
    switch (race.ears) {
        case Ears::Small: shape = {{-0.2f, 1, 0.1f}, 0.25f * r, 0.22f * r, 0.08f * r}; break;
        case Ears::Pointed: shape = {{-0.3f, 1, 0.45f}, 0.6f * r, 0.25f * r, 0.07f * r}; break;
        case Ears::Long: shape = {{-0.45f, 1, 0.6f}, 1.5f * r, 0.28f * r, 0.06f * r}; break;
        case Ears::Wide: shape = {{-0.15f, 1, 0.12f}, 1.3f * r, 0.25f * r, 0.06f * r}; break;
        case Ears::Big: shape = {{-0.25f, 1, 0.35f}, 1.0f * r, 0.45f * r, 0.07f * r}; break;
        case Ears::Cow: shape = {{0.0f, 1, -0.25f}, 0.9f * r, 0.35f * r, 0.05f * r}; break;
    }
    // The right ear is built anew from a mirrored axis and base. Mirroring finished vertices would
    // turn the triangles inside out.
    for (const float side : {1.0f, -1.0f}) {
        const V3 direction{shape.direction.x, side * shape.direction.y, shape.direction.z};
        add_tube(mesh, {.base = head_centre(m) + V3{-0.05f * r, side * 0.8f * r, 0},
                        .axis = direction,
                        .front = {0, 0, 1},
                        .rings = {{0, shape.width, shape.thickness},
                                  {shape.length * 0.5f, shape.width * 0.8f, shape.thickness},
                                  {shape.length, 0, 0}},
                        .rect = ARM_UPPER,
                        .bone = HEAD,
                        .segments = 6,
                        .cap_start = true});
    }
}

// Horns rise outwards from the upper sides of the head and end in a point. They go into the body
// mesh, so no appearance choice can hide them, and borrow the colour of the hand region.
void add_horns(Submesh& mesh, const Measures& m) {
    const float r = m.head_radius;
    for (const float side : {1.0f, -1.0f}) {
        const V3 root = head_centre(m) + V3{0.1f * r, side * 0.7f * r, 0.6f * r};
        add_tube(mesh,
                 {.base = root,
                  .axis = {0.2f, side * 1.0f, 0.9f},
                  .front = {1, 0, 0},
                  .rings = {{0, 0.22f * r, 0.22f * r}, {0.6f * r, 0.15f * r, 0.15f * r}, {1.3f * r, 0, 0}},
                  .rect = HAND,
                  .bone = HEAD,
                  .segments = 6,
                  .cap_start = true});
    }
}

Submesh body_mesh(const RaceSpec& race, const Measures& m) {
    Submesh mesh;  // geoset 0: always shown
    add_head(mesh, m);
    add_torso(mesh, m);
    add_arm(mesh, m, 1.0f, UPPER_ARM_L, FOREARM_L);
    add_arm(mesh, m, -1.0f, UPPER_ARM_R, FOREARM_R);
    add_leg(mesh, m, 1.0f, THIGH_L, SHIN_L);
    add_leg(mesh, m, -1.0f, THIGH_R, SHIN_R);
    if (race.horns)
        add_horns(mesh, m);
    return mesh;
}

// ---------------------------------------------------------------- [SECTION] hair, facial hair, belt and eyes

void add_scalp(Submesh& mesh, const Measures& m, float lift) {
    // Scaling the radius scales the whole cap of hair: at 1.0 its top is 0.03 radii above the
    // crown, and a larger lift moves it further out. It uses the upper half of the hair texture,
    // while the hanging and standing pieces use the lower half.
    const float r = m.head_radius * lift;
    const V3 crown = head_centre(m) + V3{-0.05f * r, 0, 1.08f * r};
    add_tube(mesh, {.base = crown,
                    .rings = {{0, 0, 0},
                              {0.25f * r, 0.7f * r, 0.65f * r},
                              {0.6f * r, 1.0f * r, 0.92f * r},
                              {1.0f * r, 1.08f * r, 0.97f * r}},
                    .rect = {0, 0, 1, 0.5f},
                    .bone = HEAD,
                    .segments = 12});
}

// Each style is the scalp plus at most one further piece, in a submesh of its own so that it can
// be shown or hidden alone. A number without a case gets the scalp only.
Submesh hair_mesh(const Measures& m, std::uint16_t geoset) {
    Submesh mesh{.id = geoset, .slot = Slot::Hair, .material = Material::AlphaKey};
    const float r = m.head_radius;
    const V3 centre = head_centre(m);
    add_scalp(mesh, m, geoset == 4 ? 1.0f : 1.06f);
    switch (geoset) {
        case 2:  // ponytail, swinging on its own bone
            // The base is the same point as the ponytail bone's pivot in `skeleton`. If the two
            // drifted apart, the hair would swing about a point beside its root and come loose
            // from the head.
            add_tube(mesh,
                     {.base = centre + V3{-1.0f * r, 0, 0.3f * r},
                      .axis = {-0.35f, 0, -1},
                      .rings = {{0, 0.2f * r, 0.2f * r}, {0.8f * r, 0.28f * r, 0.25f * r}, {2.4f * r, 0, 0}},
                      .rect = {0, 0.5f, 1, 1},
                      .bone = PONYTAIL,
                      .segments = 8,
                      .cap_start = true});
            break;
        case 3:  // long hair down the back
            // Wide across and thin front to back, a sheet rather than a tail. It is bound to the
            // head, so it turns stiffly with it.
            add_tube(mesh, {.base = centre + V3{-0.6f * r, 0, 0.4f * r},
                            .axis = {-0.25f, 0, -1},
                            .rings = {{0, 0.45f * r, 0.95f * r},
                                      {1.5f * r, 0.3f * r, 1.05f * r},
                                      {3.2f * r, 0.12f * r, 0.9f * r}},
                            .rect = {0, 0.5f, 1, 1},
                            .bone = HEAD,
                            .segments = 10,
                            .cap_end = true});
            break;
        case 4:  // a crest from brow to nape
            // The axis runs from front to back and `front` points up, so the first radius is the
            // crest's height (up to 0.55 r) and the second its thickness.
            add_tube(mesh, {.base = centre + V3{0.9f * r, 0, 0.75f * r},
                            .axis = {-1, 0, 0.15f},
                            .front = {0, 0, 1},
                            .rings = {{0, 0.1f * r, 0.08f * r},
                                      {0.9f * r, 0.55f * r, 0.1f * r},
                                      {1.9f * r, 0.2f * r, 0.08f * r}},
                            .rect = {0, 0.5f, 1, 1},
                            .bone = HEAD,
                            .segments = 6,
                            .cap_start = true,
                            .cap_end = true});
            break;
        case 5:  // a bun on top
            // This axis points up, unlike the other hair, and the last ring closes the top.
            add_tube(mesh, {.base = centre + V3{-0.4f * r, 0, 0.9f * r},
                            .axis = {-0.3f, 0, 1},
                            .rings = {{0, 0.2f * r, 0.2f * r},
                                      {0.2f * r, 0.45f * r, 0.45f * r},
                                      {0.55f * r, 0.35f * r, 0.35f * r},
                                      {0.7f * r, 0, 0}},
                            .rect = {0, 0.5f, 1, 1},
                            .bone = HEAD,
                            .segments = 10,
                            .cap_start = true});
            break;
        default: break;  // 1: the close crop alone
    }
    return mesh;
}

// The male facial geosets: beards 102 and 103, sideburns 202, mustache 302.
std::vector<Submesh> facial_meshes(const Measures& m) {
    const float r = m.head_radius;
    const V3 chin = head_centre(m) + V3{0.55f * r, 0, -0.85f * r};
    std::vector<Submesh> meshes;
    // The short and the long beard differ only in this length: they end 0.8 r and 1.75 r below the
    // base. The ids depend on the order, the first one built being 102.
    for (const float length : {0.45f * r, 1.4f * r}) {
        Submesh beard{.id = static_cast<std::uint16_t>(meshes.empty() ? 102 : 103),
                      .slot = Slot::Hair,
                      .material = Material::AlphaKey};
        add_tube(beard, {.base = chin + V3{0, 0, 0.35f * r},
                         .axis = {0.35f, 0, -1},
                         .rings = {{0, 0.4f * r, 0.75f * r},
                                   {0.3f * r + length * 0.3f, 0.45f * r, 0.6f * r},
                                   {0.35f * r + length, 0, 0}},
                         .rect = {0, 0.5f, 1, 1},
                         .bone = HEAD,
                         .segments = 10});
        meshes.push_back(std::move(beard));
    }
    Submesh sideburns{.id = 202, .slot = Slot::Hair, .material = Material::AlphaKey};
    // Both sides share one submesh and appear together. `front` points outwards on each side,
    // which turns the texture's seam in towards the head.
    for (const float side : {1.0f, -1.0f}) {
        add_tube(sideburns, {.base = head_centre(m) + V3{0.1f * r, side * 0.86f * r, 0.1f * r},
                             .axis = {0.15f, 0, -1},
                             .front = {0, side, 0},
                             .rings = {{0, 0.1f * r, 0.2f * r}, {0.8f * r, 0.08f * r, 0.15f * r}},
                             .rect = {0, 0.5f, 1, 1},
                             .bone = HEAD,
                             .segments = 6,
                             .cap_end = true});
    }
    meshes.push_back(std::move(sideburns));
    Submesh mustache{.id = 302, .slot = Slot::Hair, .material = Material::AlphaKey};
    // Runs across the face from 0.45 r on the left to 0.45 r on the right. Both ends close to a
    // point, so it has no caps.
    add_tube(mustache, {.base = head_centre(m) + V3{1.0f * r, 0.45f * r, -0.45f * r},
                        .axis = {0, -1, 0},
                        .front = {1, 0, 0},
                        .rings = {{0, 0, 0},
                                  {0.3f * r, 0.1f * r, 0.1f * r},
                                  {0.6f * r, 0.12f * r, 0.12f * r},
                                  {0.9f * r, 0, 0}},
                        .rect = {0, 0.5f, 1, 1},
                        .bone = HEAD,
                        .segments = 6});
    meshes.push_back(std::move(mustache));
    return meshes;
}

// Geoset 702: the ears, which the appearance always shows.
Submesh ears_mesh(const RaceSpec& race, const Measures& m) {
    Submesh mesh{.id = 702};
    add_ears(mesh, race, m);
    return mesh;
}

// A short open band over the waist seam, from 0.01 of the height above the waist to 0.03 below it.
// It starts slightly wider than the torso's waist ring (0.92 against 0.85 of the depth) so that
// the skin does not show through.
Submesh belt_mesh(const Measures& m) {
    Submesh mesh{.slot = Slot::Extra};
    const float depth = 0.055f * m.height * m.bulk * 0.92f;
    add_tube(mesh, {.base = {0, 0, m.waist + 0.01f * m.height},
                    .rings = {{0, depth, m.shoulder_y * 0.8f},
                              {0.04f * m.height, depth * 1.02f, m.shoulder_y * 0.82f}},
                    .rect = WHOLE,
                    .bone = ROOT,
                    .segments = 12});
    return mesh;
}

Submesh eyes_mesh(const Measures& m) {
    Submesh mesh{.slot = Slot::Glow, .material = Material::Glow};
    const float r = m.head_radius;
    for (const float side : {1.0f, -1.0f}) {
        // One head radius forward, just in front of the curved face at this height, so the quads
        // are not buried in it. Each spans 0.14 r to 0.46 r from the middle, which keeps the two
        // apart.
        const V3 eye = head_centre(m) + V3{1.0f * r, side * 0.3f * r, 0.1f * r};
        add_quad(mesh, eye, V3{0, 0.16f * r, 0}, V3{0, 0, 0.1f * r}, V3{1, 0, 0}, WHOLE, HEAD);
    }
    return mesh;
}

// ---------------------------------------------------------------- [SECTION] animation

struct Pose {
    std::array<Quat, BONE_COUNT> rotation{};
    V3 root_offset;
    // Stays at 1 except in the standing sequences, where it shows the breath.
    V3 chest_scale{1, 1, 1};
};

// The pose of sequence `index` at phase p in [0, 1]; looping sequences end where they begin.
Pose pose_at(std::size_t index, float p, const Measures& m) {
    Pose pose;
    auto& q = pose.rotation;
    // Both are the same at p = 0 and p = 1, which is what lets the loops close without a jump.
    const float s = std::sin(2.0f * PI * p);
    const float c = std::cos(2.0f * PI * p);
    // One full cycle of two steps, with legs opposed and each arm opposed to the leg on its side.
    // In Walk at p = 0.25 the left thigh is 0.45 forward, the right 0.45 back, and the right arm
    // 0.35 forward. Angles are in radians.
    const auto gait = [&](float legs, float knees, float arms, float elbows, float lean, float bob) {
        q[THIGH_L] = swing_forward(legs * s);
        q[THIGH_R] = swing_forward(-legs * s);
        // Negative, because a knee only folds backwards. A bend of 0.15 always remains; the rest
        // is added in the half of the cycle where `s` has this leg's sign, and `max` keeps the
        // other half from overextending the knee.
        q[SHIN_L] = swing_forward(-(0.15f + knees * std::max(0.0f, s)));
        q[SHIN_R] = swing_forward(-(0.15f + knees * std::max(0.0f, -s)));
        q[UPPER_ARM_L] = swing_forward(-arms * s) * raise_left(0.08f);
        q[UPPER_ARM_R] = swing_forward(arms * s) * raise_left(-0.08f);
        q[FOREARM_L] = swing_forward(elbows);
        q[FOREARM_R] = swing_forward(elbows);
        q[CHEST] = turn(0.08f * s) * lean_forward(lean);
        // Twice the frequency of the legs, one rise per step: highest as the legs pass each other,
        // lowest when they are furthest apart.
        pose.root_offset = {0, 0, bob * m.height * std::cos(4.0f * PI * p)};
    };
    switch (index) {
        case 0:  // Stand: breathing
        case 1:  // Stand, looking around
            q[CHEST] = lean_forward(0.02f * s);
            q[UPPER_ARM_L] = raise_left(0.07f + 0.015f * s);
            q[UPPER_ARM_R] = raise_left(-0.07f - 0.015f * s);
            q[FOREARM_L] = q[FOREARM_R] = swing_forward(0.12f);
            // The second variant looks 0.6 radians to each side and nods a little in between; the
            // cosine term is 0 at both ends of the loop.
            q[HEAD] =
                index == 0 ? lean_forward(0.03f * s) : turn(0.6f * s) * lean_forward(0.05f * (1.0f - c));
            // Maps the sine from -1..1 to 0..1, so the chest swells by 0 to 2 percent in width and
            // depth but never shrinks below its rest size. Its height is left alone.
            pose.chest_scale = {1.0f + 0.02f * (0.5f + 0.5f * s), 1.0f + 0.02f * (0.5f + 0.5f * s), 1.0f};
            break;
        case 2: {  // Death: falls on its back and stays
            // The fall takes the first 0.6 of the sequence and the clamp holds the final pose
            // after that. `e` eases in and out: at p = 0.3, t and e are both 0.5. The keys from
            // phase 5/8 on are therefore identical.
            const float t = std::min(p / 0.6f, 1.0f);
            const float e = t * t * (3.0f - 2.0f * t);
            q[ROOT] = lean_forward(-0.5f * PI * e);
            // The root turns about the hip, so the hip itself has to sink. It ends 0.06 of the
            // height above the ground, leaving room for the thickness of the body.
            pose.root_offset = {0, 0, -(m.hip - 0.06f * m.height) * e};
            q[UPPER_ARM_L] = raise_left(0.9f * e);
            q[UPPER_ARM_R] = raise_left(-0.9f * e);
            q[SHIN_L] = q[SHIN_R] = swing_forward(-0.3f * e);
            q[HEAD] = turn(0.4f * e);
            break;
        }
        case 3: gait(0.45f, 0.5f, 0.35f, 0.25f, 0.05f, 0.012f); break;  // Walk
        case 4: gait(0.85f, 1.2f, 0.7f, 1.3f, 0.25f, 0.03f); break;  // Run
        // Negative leg and arm swings reverse the cycle, and the body leans slightly back.
        case 5: gait(-0.35f, 0.35f, -0.2f, 0.2f, -0.03f, 0.01f); break;  // Walkbackwards
        case 6:  // EmoteDance
            q[ROOT] = turn(0.3f * s);
            // Four hops per loop. With keys at eighths the samples alternate between 0 and the
            // full height, so fewer keys would lose the hops.
            pose.root_offset = {0, 0, 0.02f * m.height * std::abs(std::sin(4.0f * PI * p))};
            // Both arms are held well above the shoulders, and the same +0.3 s on each makes them
            // sway to the same side together.
            q[UPPER_ARM_L] = raise_left(2.3f + 0.3f * s);
            q[UPPER_ARM_R] = raise_left(-2.3f + 0.3f * s);
            q[FOREARM_L] = q[FOREARM_R] = swing_forward(0.5f + 0.3f * c);
            q[THIGH_L] = swing_forward(0.2f * s);
            q[THIGH_R] = swing_forward(-0.2f * s);
            q[HEAD] = raise_left(0.15f * s);
            break;
        // A sequence without a case keeps the default pose, so a new entry in `SEQUENCES` needs
        // one here at the same index.
        default: break;
    }
    return pose;
}

constexpr int KEYS_PER_SEQUENCE = 9;  // phases 0, 1/8, ..., 1

// Samples `pose_at` into keys. All sequences share one timeline, each starting at its index times
// `SEQUENCE_SPACING`; that spacing must exceed every duration, or key times would stop rising from
// one sequence to the next.
void add_animation(std::vector<Bone>& bones, const Measures& m) {
    for (std::size_t index = 0; index < SEQUENCES.size(); ++index) {
        const std::uint32_t start = static_cast<std::uint32_t>(index) * SEQUENCE_SPACING;
        const std::uint32_t duration = SEQUENCES[index].duration;
        for (int k = 0; k < KEYS_PER_SEQUENCE; ++k) {
            const auto step = static_cast<std::uint32_t>(k);
            // Multiplying before dividing keeps the whole-number steps even: a duration of 1000
            // puts key 3 at 375, and the last key falls exactly on the end.
            const std::uint32_t time = start + duration * step / (KEYS_PER_SEQUENCE - 1);
            const Pose pose = pose_at(index, static_cast<float>(k) / (KEYS_PER_SEQUENCE - 1), m);
            for (std::size_t b = 0; b < PONYTAIL; ++b) {
                bones[b].rotation.times.push_back(time);
                bones[b].rotation.values.push_back(pose.rotation[b]);
            }
            // Only the root moves and only the chest is scaled; the other bones get rotations
            // alone.
            bones[ROOT].translation.times.push_back(time);
            bones[ROOT].translation.values.push_back(pose.root_offset);
            bones[CHEST].scale.times.push_back(time);
            bones[CHEST].scale.values.push_back(pose.chest_scale);
        }
    }
    // The ponytail swings on a global sequence, whatever the character does.
    Keys<Quat>& sway = bones[PONYTAIL].rotation;
    // Its times count from 0 in the loop listed in `global_sequences`, not on the shared timeline.
    sway.global = true;
    for (int k = 0; k < KEYS_PER_SEQUENCE; ++k) {
        const float p = static_cast<float>(k) / (KEYS_PER_SEQUENCE - 1);
        // Keys every 250, from 0 to 2000. The 2000 must match the loop length `build_body` stores,
        // or the swing would be cut short or pause.
        sway.times.push_back(static_cast<std::uint32_t>(2000 * k / (KEYS_PER_SEQUENCE - 1)));
        sway.values.push_back(swing_forward(0.25f * std::sin(2.0f * PI * p)));
    }
}

}  // namespace

// Everything is derived from one set of measures, which is what keeps bones, skin and hair
// aligned. The skeleton comes first because `add_animation` writes keys into its bones by index.
Body build_body(const RaceSpec& race, bool female) {
    const Measures m = measures_of(race, female);
    Body body;
    body.bones = skeleton(m);
    add_animation(body.bones, m);
    body.global_sequences = {2000};
    // The reverse of each bone's `key_bone`: from key bone number to bone index, with -1 for none.
    // The table in `skeleton` fills all seven as 4, 6, 3, 5, 1, 0, 2. A key bone number above 6
    // would need a larger table.
    body.key_bones.assign(7, -1);
    for (std::size_t i = 0; i < body.bones.size(); ++i) {
        const std::int32_t key = body.bones[i].key_bone;
        if (key >= 0)
            body.key_bones[static_cast<std::size_t>(key)] = static_cast<std::int16_t>(i);
    }
    body.submeshes.push_back(body_mesh(race, m));
    body.submeshes.push_back(belt_mesh(m));
    if (race.eye_glow)
        body.submeshes.push_back(eyes_mesh(m));
    // A copy, so sorting leaves the shared constant untouched. The hair pieces then follow in
    // rising id, ahead of the facial pieces and the ears.
    auto hair_geosets = female ? FEMALE_HAIR_GEOSETS : MALE_HAIR_GEOSETS;
    std::sort(hair_geosets.begin(), hair_geosets.end());
    for (const std::uint16_t geoset : hair_geosets)
        body.submeshes.push_back(hair_mesh(m, geoset));
    if (!female) {
        // The loop keeps the returned vector alive while it runs, so its meshes can be moved out
        // instead of copied.
        for (Submesh& mesh : facial_meshes(m))
            body.submeshes.push_back(std::move(mesh));
    }
    body.submeshes.push_back(ears_mesh(race, m));
    return body;
}

}  // namespace demo::chars
