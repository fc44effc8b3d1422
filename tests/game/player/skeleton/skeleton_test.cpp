// Skeleton reading from hand-built model files, and bone sampling: windows, steps,
// interpolation, global sequences and the pivot.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "character_model.hpp"
#include "player/skeleton/skeleton.hpp"

namespace skeleton {
namespace {

using demo::ModelBone;
using demo::ModelSpec;

// Two routes lead to a skeleton here. The reading tests describe a model, have it written to
// bytes, parse those and pass both the parsed model and the bytes to read_skeleton, since the
// model's tracks only hold counts and offsets into the bytes; this pair therefore has to stay
// together. The sampling tests skip the file and build tracks and bones by hand. Sampling picks a
// time and a window of keys, takes a value from each track, and combines the values into a pose
// about the bone's pivot.
struct Parsed {
    std::vector<std::uint8_t> bytes;
    qel_m2::M2Model model;
};

Parsed parse(const ModelSpec& spec) {
    Parsed p{demo::character_model(spec), {}};
    qel_m2::Cursor cursor(p.bytes);
    auto file = qel_m2::parse_m2(cursor);
    // A fatal assertion cannot be used in a function that returns a value, so a failed parse is
    // recorded here and an empty model goes back to the caller.
    EXPECT_TRUE(file) << (file ? "" : file.error().message());
    if (file)
        p.model = std::move(file->model);
    return p;
}

BoneTrack<glm::vec3> vec_track(std::vector<std::uint32_t> ts, std::vector<glm::vec3> vs,
                               bool interpolated = true) {
    return {std::nullopt, interpolated, std::move(ts), std::move(vs)};
}

void expect_vec(std::optional<glm::vec3> got, glm::vec3 want, const char* what) {
    // On an empty value this returns from the helper only, before the dereferences below; the
    // calling test goes on.
    ASSERT_TRUE(got) << what;
    EXPECT_NEAR(got->x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got->y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got->z, want.z, 1e-5f) << what;
}

TEST(SkeletonRead, ConvertsKeysToSceneAxes) {
    ModelSpec spec;
    spec.global_sequences = {500, 0};
    spec.sequences = {{0, 0, 10, 20}, {4, 1, 21, 40}};
    ModelBone root;
    root.translation.timestamps = {0};
    // The axes rotate from (x, y, z) to (y, z, x), so this becomes (2, 3, 1). The pivot (4, 5, 6)
    // becomes (5, 6, 4) in the same way, and the child's scale (2, 3, 4) becomes (3, 4, 2).
    root.translation.values = {{1, 2, 3}};
    root.rotation.timestamps = {0};
    // The file stores w last and this value has length 2. Reading normalizes it, giving the
    // identity, which glm's constructor writes with w first.
    root.rotation.values = {{0, 0, 0, 2}};
    root.rotation.interpolation = 0;
    root.pivot[0] = 4, root.pivot[1] = 5, root.pivot[2] = 6;
    ModelBone child;
    child.parent = 0;
    child.scale.global_sequence = 1;
    child.scale.timestamps = {0, 5};
    child.scale.values = {{1, 1, 1}, {2, 3, 4}};
    spec.bones = {root, child};
    Parsed p = parse(spec);

    auto s = read_skeleton(p.model, p.bytes);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->global_sequences, (std::vector<std::uint32_t>{500, 0}));
    EXPECT_EQ(s->sequences, (std::vector<AnimSequence>{{0, 0, 10, 20}, {4, 1, 21, 40}}));
    ASSERT_EQ(s->bones.size(), 2u);
    const Bone& b = s->bones[0];
    EXPECT_EQ(b.parent, std::nullopt);
    EXPECT_EQ(s->bones[1].parent, 0u);
    EXPECT_EQ(b.translation.values, (std::vector<glm::vec3>{{2, 3, 1}}));
    EXPECT_TRUE(b.translation.interpolated);
    EXPECT_EQ(b.translation.global_sequence, std::nullopt);
    EXPECT_FALSE(b.rotation.interpolated);
    ASSERT_EQ(b.rotation.values.size(), 1u);
    EXPECT_EQ(b.rotation.values[0], glm::quat(1, 0, 0, 0));
    EXPECT_EQ(b.pivot, glm::vec3(5, 6, 4));
    EXPECT_EQ(s->bones[1].scale.global_sequence, 1u);
    EXPECT_EQ(s->bones[1].scale.values[1], glm::vec3(3, 4, 2));
}

TEST(SkeletonRead, EmptyModelGivesEmptyLists) {
    Parsed p = parse(ModelSpec{});
    auto s = read_skeleton(p.model, p.bytes);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(s->bones.empty());
    EXPECT_TRUE(s->sequences.empty());
    EXPECT_TRUE(s->global_sequences.empty());
}

TEST(SkeletonRead, ReadsOnlyTheFirstTwelveBytesOfEachSequence) {
    ModelSpec spec;
    spec.sequences = {{0, 0, 0, 100}};
    Parsed p = parse(spec);
    std::uint32_t offset = p.model.header.sequences.offset;
    // The record's last 56 bytes past the end are fine; its end field is not.
    p.model.header.sequences.offset = static_cast<std::uint32_t>(p.bytes.size() - 12);
    std::copy_n(p.bytes.begin() + offset, 12, p.bytes.end() - 12);
    auto s = read_skeleton(p.model, p.bytes);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->sequences[0].end, 100u);
    // One byte further on only 11 bytes remain, so the end field no longer fits.
    p.model.header.sequences.offset += 1;
    auto short_read = read_skeleton(p.model, p.bytes);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error(), "M2 data out of bounds");
}

TEST(SkeletonRead, KeysPastTheBytesFailTheRead) {
    ModelSpec spec;
    ModelBone bone;
    bone.translation.timestamps = {0};
    bone.translation.values = {{1, 2, 3}};
    spec.bones = {bone};
    Parsed p = parse(spec);
    struct Case {
        const char* what;
        std::function<void(qel_m2::M2Model&)> damage;
    } cases[] = {
        {"timestamps", [&](qel_m2::M2Model& m) { m.bones[0].translation.timestamps.count = 1u << 30; }},
        {"values", [&](qel_m2::M2Model& m) { m.bones[0].translation.values.offset = 0xFFFFFFF0u; }},
        {"global sequences",
         [&](qel_m2::M2Model& m) {
             m.header.global_sequences = {2, 0xFFFFFFFEu};
         }},
    };
    for (const Case& c : cases) {
        // Each case damages its own copy, so one fault cannot hide the next.
        qel_m2::M2Model damaged = p.model;
        c.damage(damaged);
        auto s = read_skeleton(damaged, p.bytes);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error(), "M2 data out of bounds") << c.what;
    }
}

TEST(SkeletonSample, UsesOnlyTheKeysInsideTheWindow) {
    // Keys of two sequences: [0, 100] and [200, 300].
    auto track = vec_track({0, 100, 200, 300}, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
    expect_vec(sample_vec3_track(track, 50, 0, 100), {5, 0, 0}, "between keys");
    expect_vec(sample_vec3_track(track, 100, 0, 100), {10, 0, 0}, "on a key");
    // The key at 200 lies outside the window, so the value holds at 10 and does not blend to 15.
    expect_vec(sample_vec3_track(track, 150, 0, 150), {10, 0, 0}, "after the window's last key");
    expect_vec(sample_vec3_track(track, 150, 150, 300), {20, 0, 0}, "before the window's first key");
    expect_vec(sample_vec3_track(track, 250, 0, 400), {25, 0, 0}, "a wide window");
    // The neighbours at 100 and 200 are both outside, and the result is empty, not a value
    // borrowed from them.
    EXPECT_FALSE(sample_vec3_track(track, 120, 110, 190)) << "no key in the window";
    EXPECT_FALSE(sample_vec3_track(vec_track({}, {}), 0, 0, 10)) << "no keys";
}

TEST(SkeletonSample, StepsWhenNotInterpolated) {
    auto track = vec_track({0, 100}, {{1, 1, 1}, {3, 3, 3}}, false);
    expect_vec(sample_vec3_track(track, 99, 0, 100), {1, 1, 1}, "holds the earlier key");
    expect_vec(sample_vec3_track(track, 100, 0, 100), {3, 3, 3}, "then the next");
}

TEST(SkeletonSample, OneKeyHoldsItsValueAndMissingValuesAreNeverRead) {
    auto one = vec_track({40}, {{7, 8, 9}});
    for (std::uint32_t t : {0u, 40u, 90u})
        expect_vec(sample_vec3_track(one, t, 0, 100), {7, 8, 9}, "one key");
    // Three times but one value: only the first key is complete, so time 15 holds its value and
    // never reaches for the missing ones.
    auto short_values = vec_track({0, 10, 20}, {{1, 0, 0}});
    expect_vec(sample_vec3_track(short_values, 15, 0, 20), {1, 0, 0}, "keys with values only");
}

TEST(SkeletonSample, RotationsTakeTheShorterArc) {
    glm::quat a(1, 0, 0, 0);
    glm::quat b = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // The dot product of a and -b is negative, so a plain blend would go the long way round. The
    // shorter arc passes through 45 degrees.
    BoneTrack<glm::quat> track{std::nullopt, true, {0, 100}, {a, -b}};  // -b is the same rotation
    auto mid = sample_quat_track(track, 50, 0, 100);
    ASSERT_TRUE(mid);
    glm::quat want = glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0));
    // The absolute value accepts either sign, since q and -q are the same rotation.
    EXPECT_NEAR(std::abs(glm::dot(*mid, want)), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::length(*mid), 1.0f, 1e-5f);
}

Skeleton one_bone(Bone bone, std::vector<std::uint32_t> globals = {}) {
    // The fields are the bones, the sequences and the global sequence durations. The sequence list
    // stays empty because sample_bone is handed its sequence directly.
    return Skeleton{{std::move(bone)}, {}, std::move(globals)};
}

TEST(SkeletonSample, BoneWithoutKeysHasTheIdentityPose) {
    Bone bone;
    bone.pivot = {1, 2, 3};
    engine::Transform pose = sample_bone(one_bone(bone), 0, {0, 0, 0, 100}, 30, 0);
    // The pivot is not zero, but with no turn or scale the moves to it and back cancel out.
    EXPECT_EQ(pose.translation, glm::vec3(0));
    EXPECT_EQ(pose.rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(pose.scale, glm::vec3(1));
}

TEST(SkeletonSample, PoseTurnsAndScalesAboutThePivot) {
    Bone bone;
    bone.pivot = {0, 1, 0};
    bone.rotation = {std::nullopt, true, {0}, {glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1))}};
    bone.scale = {std::nullopt, true, {0}, {glm::vec3(2)}};
    bone.translation = vec_track({0}, {{0, 0, 5}});
    // The turn and scale take the pivot (0, 1, 0) to (-2, 0, 0), so the pose's own translation is
    // P + T minus that: (2, 1, 5).
    engine::Transform pose = sample_bone(one_bone(bone), 0, {0, 0, 0, 100}, 0, 0);
    // translate(P) translate(T) rotate(R) scale(S) translate(-P): the pivot goes to P + T.
    glm::vec3 pivot = pose.transform_point(bone.pivot);
    EXPECT_NEAR(pivot.x, 0.0f, 1e-5f);
    EXPECT_NEAR(pivot.y, 1.0f, 1e-5f);
    EXPECT_NEAR(pivot.z, 5.0f, 1e-5f);
    glm::vec3 above = pose.transform_point({0, 2, 0});  // one unit above the pivot turns to -x, doubled
    EXPECT_NEAR(above.x, -2.0f, 1e-5f);
    EXPECT_NEAR(above.y, 1.0f, 1e-5f);
}

TEST(SkeletonSample, SequenceTimeIsClampedToTheSequence) {
    Bone bone;
    // The key at 300 has an outlying value, so a sample that strays past the sequence's end at 200
    // shows up at once.
    bone.translation = vec_track({100, 200, 300}, {{0, 0, 0}, {10, 0, 0}, {99, 0, 0}});
    Skeleton s = one_bone(bone);
    // Time counts from the sequence's start: 100 + 50 is track time 150, halfway between 0 and 10.
    // The 5000 below stops at the end, 200.
    EXPECT_NEAR(sample_bone(s, 0, {0, 0, 100, 200}, 50, 0).translation.x, 5.0f, 1e-5f);
    EXPECT_NEAR(sample_bone(s, 0, {0, 0, 100, 200}, 5000, 0).translation.x, 10.0f, 1e-5f);
    // A single-millisecond sequence samples only keys at that millisecond.
    EXPECT_NEAR(sample_bone(s, 0, {0, 0, 200, 200}, 40, 0).translation.x, 10.0f, 1e-5f);
    // End below start: an empty window, so the default.
    EXPECT_EQ(sample_bone(s, 0, {0, 0, 300, 100}, 0, 0).translation, glm::vec3(0));
}

TEST(SkeletonSample, GlobalSequencesFollowTheGlobalClock) {
    Bone bone;
    // The value is the track time divided by 100, so each expected x tells which time was sampled.
    bone.translation = vec_track({0, 1000}, {{0, 0, 0}, {10, 0, 0}});
    bone.translation.global_sequence = 0;
    AnimSequence seq{0, 0, 0, 1000};
    struct Case {
        std::vector<std::uint32_t> globals;
        std::uint32_t global_ms;
        float x;
    } cases[] = {
        {{400}, 2500, 1.0f},  // 2500 mod 400 = 100
        {{0}, 2500, 0.0f},  // duration 0: sampled at time 0
        {{}, 2500, 7.5f},  // index past the list: the sequence's own time, 750
    };
    for (const Case& c : cases) {
        // The sequence's own time is 750 in every case, so only the last one, which falls back to
        // it, may give 7.5.
        EXPECT_NEAR(sample_bone(one_bone(bone, c.globals), 0, seq, 750, c.global_ms).translation.x, c.x,
                    1e-5f);
    }
}

}  // namespace
}  // namespace skeleton
