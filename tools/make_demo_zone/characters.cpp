// Character tables and models of the demo zone: for every race and sex the viewer
// offers, a blocky figure (body, head, and a hair cap per hair style) with a root and
// a head bone, Stand, Walk, Run and Walkbackwards sequences, and its skin, face and
// hair textures. Races differ in height and colours so a change of race shows.
#include <array>
#include <string>

#include "character_model.hpp"
#include "demo.hpp"

namespace demo {
namespace {

struct Race {
    const char* key;
    std::uint32_t id;
    float height;  // of the male; females are a tenth shorter
};

constexpr std::array<Race, 8> RACES = {{
    {"human", 1, 1.9f},
    {"orc", 2, 2.1f},
    {"dwarf", 3, 1.4f},
    {"nightelf", 4, 2.3f},
    {"scourge", 5, 1.8f},
    {"tauren", 6, 2.6f},
    {"gnome", 7, 1.0f},
    {"troll", 8, 2.4f},
}};

// Skin colours (two per race and sex), hair colours (two per style).
constexpr std::uint8_t SKINS[2][3] = {{220, 40, 200}, {60, 170, 220}};
constexpr std::uint8_t HAIRS[2][3] = {{240, 220, 60}, {250, 250, 250}};
constexpr int HAIR_STYLES = 2;

// Animation ids and names the demo models use.
constexpr std::uint16_t STAND = 0, WALK = 4, RUN = 5, WALK_BACKWARDS = 13;

// Appends a box from (x0, y0, z0) to (x1, y1, z1) in file axes (z up), all its corners
// weighted to `bone`, as one submesh.
void add_box(ModelSpec& m, std::uint16_t submesh_id, std::uint8_t bone, const float lo[3],
             const float hi[3]) {
    auto first = static_cast<std::uint16_t>(m.vertices.size());
    for (int i = 0; i < 8; ++i) {
        ModelVertex v;
        v.x = (i & 1) ? hi[0] : lo[0];
        v.y = (i & 2) ? hi[1] : lo[1];
        v.z = (i & 4) ? hi[2] : lo[2];
        v.bones[0] = bone;
        v.nx = (i & 1) ? 1.0f : -1.0f;
        v.ny = (i & 2) ? 1.0f : -1.0f;
        v.nz = (i & 4) ? 1.0f : -1.0f;
        v.u = (i & 2) ? 1.0f : 0.0f;
        v.v = (i & 4) ? 0.0f : 1.0f;
        m.vertices.push_back(v);
        m.skin_indices.push_back(static_cast<std::uint16_t>(first + i));
    }
    constexpr std::uint16_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 7, 5}, {4, 6, 7}, {0, 5, 1}, {0, 4, 5},
                                            {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    auto start = static_cast<std::uint16_t>(m.skin_triangles.size());
    for (const auto& f : faces)
        for (std::uint16_t c : f)
            m.skin_triangles.push_back(static_cast<std::uint16_t>(first + c));
    m.submeshes.push_back({submesh_id, start, 36});
}

ModelSpec figure(float height) {
    ModelSpec m;
    m.sequences = {
        {STAND, 0, 0, 2999}, {WALK, 0, 3000, 3999}, {RUN, 0, 4000, 4666}, {WALK_BACKWARDS, 0, 5000, 5999}};
    float neck = height * 0.8f;
    ModelBone root;
    // Walking and running sway the body about its feet.
    root.rotation.timestamps = {0, 3000, 3500, 3999, 4000, 4333, 4666, 5000, 5500, 5999};
    root.rotation.values = {{0, 0, 0, 1},      {0, 0, 0, 1},     {0.06f, 0, 0, 1}, {0, 0, 0, 1},
                            {0, 0, 0, 1},      {0.12f, 0, 0, 1}, {0, 0, 0, 1},     {0, 0, 0, 1},
                            {-0.06f, 0, 0, 1}, {0, 0, 0, 1}};
    ModelBone head;
    head.parent = 0;
    head.pivot[2] = neck;
    // Standing, the head turns a little to each side and back.
    head.rotation.timestamps = {0, 1000, 2000, 2999};
    head.rotation.values = {{0, 0, 0, 1}, {0, 0, 0.17f, 1}, {0, 0, -0.17f, 1}, {0, 0, 0, 1}};
    m.bones = {root, head};

    const float body_lo[3] = {-0.2f, -0.35f, 0.0f}, body_hi[3] = {0.2f, 0.35f, neck};
    const float head_lo[3] = {-0.15f, -0.15f, neck}, head_hi[3] = {0.15f, 0.15f, height - 0.05f};
    add_box(m, 0, 0, body_lo, body_hi);
    add_box(m, 0, 1, head_lo, head_hi);
    for (int style = 0; style < HAIR_STYLES; ++style) {
        // Style s shows submesh s + 1 (hair geoset value s + 1): a flat cap or a tall one.
        float top = height + (style == 0 ? 0.02f : 0.25f);
        const float cap_lo[3] = {-0.17f, -0.17f, height - 0.08f}, cap_hi[3] = {0.17f, 0.17f, top};
        add_box(m, static_cast<std::uint16_t>(style + 1), 1, cap_lo, cap_hi);
    }
    m.textures = {{1, ""}, {6, ""}};
    m.texture_lookup = {0, 1};
    m.materials = {{0, 0}};
    m.batches = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}};
    return m;
}

std::string texture_path(const Race& race, const char* sex, const std::string& name) {
    return std::string("character/") + race.key + "/" + sex + "/" + name + ".blp";
}

// A path as the game client's tables name it: backslashes, capitals.
std::string client_name(std::string path) {
    bool word_start = true;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
        if (word_start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        word_start = c == '\\';
    }
    return path;
}

}  // namespace

void write_character_files(const std::filesystem::path& out) {
    DbcWriter sections(10), hair_geosets(5), facial(9), animations(2);
    std::uint32_t row_id = 1;
    for (const Race& race : RACES) {
        for (std::uint32_t female = 0; female < 2; ++female) {
            const char* sex = female ? "female" : "male";
            float height = race.height * (female ? 0.9f : 1.0f);
            std::string stem = std::string(race.key) + sex;
            write_file(out, std::string("character/") + race.key + "/" + sex + "/" + stem + ".m2",
                       character_model(figure(height)));
            for (std::uint32_t colour = 0; colour < 2; ++colour) {
                std::string skin = texture_path(race, sex, stem + "skin00_0" + std::to_string(colour));
                const std::uint8_t* c = SKINS[colour];
                write_file(out, skin, solid_blp(64, 64, c[0], c[1], c[2]));
                // The table names files as the game client does: mixed case, backslashes.
                sections.add_row({row_id++, race.id, female, 0, 0, colour,
                                  sections.add_string(client_name(skin)), 0, 0, 0});
                std::string face = texture_path(race, sex, stem + "facelower00_0" + std::to_string(colour));
                write_file(out, face, solid_blp(64, 32, 40, 40, 40, 160));
                sections.add_row({row_id++, race.id, female, 1, 0, colour,
                                  sections.add_string(client_name(face)), 0, 0, 0});
            }
            for (std::uint32_t style = 0; style < HAIR_STYLES; ++style) {
                hair_geosets.add_row({row_id++, race.id, female, style, style + 1});
                for (std::uint32_t colour = 0; colour < 2; ++colour) {
                    std::string hair = texture_path(
                        race, sex, "hair0" + std::to_string(style) + "_0" + std::to_string(colour));
                    const std::uint8_t* c = HAIRS[colour];
                    write_file(out, hair, solid_blp(16, 16, c[0], c[1], c[2]));
                    sections.add_row({row_id++, race.id, female, 3, style, colour,
                                      sections.add_string(client_name(hair)), 0, 0, 0});
                }
            }
            facial.add_row({race.id, female, 0, 0, 0, 0, 0, 0, 0});
        }
    }
    for (auto [id, name] :
         {std::pair{STAND, "Stand"}, {WALK, "Walk"}, {RUN, "Run"}, {WALK_BACKWARDS, "WalkBackwards"}}) {
        animations.add_row({id, animations.add_string(name)});
    }
    write_file(out, "dbfilesclient/charsections.dbc", sections.build());
    write_file(out, "dbfilesclient/charhairgeosets.dbc", hair_geosets.build());
    write_file(out, "dbfilesclient/characterfacialhairstyles.dbc", facial.build());
    write_file(out, "dbfilesclient/animationdata.dbc", animations.build());
}

}  // namespace demo
