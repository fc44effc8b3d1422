// The character textures the tables and models name. The composed body texture is a
// 256 x 256 skin with its regions (arms, hands, face, torso, legs, feet) where the model
// maps them; faces, facial hair, scalp and underwear are overlays placed on it by the
// appearance, transparent where they leave the skin alone; hair, the extra skin (a
// belt) and the glowing eyes are textures of their own.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "blp.hpp"
#include "bytes.hpp"
#include "character_files.hpp"
#include "pattern.hpp"

namespace demo::chars {
namespace {

constexpr Rgba CLEAR{0, 0, 0, 0};

Rgba rgba(Rgb c, std::uint8_t alpha = 255) { return {c.r, c.g, c.b, alpha}; }

// Distance from (x, y) to the centre of an ellipse, 1 on its edge.
float ellipse(float x, float y, float cx, float cy, float rx, float ry) {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    return std::sqrt(dx * dx + dy * dy);
}

bool inside(std::uint32_t x, std::uint32_t y, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
            std::uint32_t y1) {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

void save(const std::filesystem::path& out, const std::string& client_name, const Image& image,
          BlpKind kind) {
    write_file(out, game_path(client_name), encode_blp(image, kind));
}

// ---------------------------------------------------------------- skin

// The skin: the race's colour with a little noise (fur for tauren, blotches for the
// undead), and a few marks that show where each region of the model lands.
Image skin(const RaceSpec& race, bool female, int colour) {
    const Rgba base = rgba(race.skins[static_cast<std::size_t>(colour)]);
    const float grain = race.key == "tauren" ? 0.3f : 0.08f;
    const std::uint32_t seed = race.id * 16 + static_cast<std::uint32_t>(colour) * 2 + (female ? 1 : 0);
    return draw(256, 256, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        float k = 1.0f - grain / 2 + grain * fractal_noise(fx / 6.0f, fy / 6.0f, seed);
        if (race.key == "scourge" && value_noise(fx / 14.0f, fy / 14.0f, seed + 7) > 0.72f)
            k *= 0.7f;
        if (inside(x, y, 0, 128, 128, 160) && (x / 8) % 4 == 3 && y > 150)
            k *= 0.8f;  // fingers
        if (inside(x, y, 128, 224, 256, 256))
            k *= 0.85f;  // soles and feet
        if (inside(x, y, 128, 160, 256, 176) && ellipse(fx, fy, 192, 168, 20, 6) < 1)
            k *= 0.9f;  // knees
        if (inside(x, y, 128, 0, 256, 96)) {
            if (ellipse(fx, fy, 192, 78, 2.5f, 2.5f) < 1)
                k *= 0.6f;  // navel
            if (!female && std::abs(ellipse(fx, fy, 192, 30, 34, 22) - 1) < 0.06f && fy > 30)
                k *= 0.85f;
        }
        if (inside(x, y, 58, 200, 70, 232))
            k *= 0.93f;  // the nose's shadow
        return shade(base, k);
    });
}

// The belt around the waist: leather with stitching and a buckle at the front.
Image belt(const RaceSpec& race, int colour) {
    const Rgba leather = shade(Rgba{120, 80, 45, 255}, 0.8f + 0.15f * static_cast<float>(colour));
    const Rgba brass{210, 170, 60, 255};
    return draw(64, 64, [&](std::uint32_t x, std::uint32_t y) {
        if (inside(x, y, 26, 8, 38, 56))
            return (x == 26 || x == 37 || y == 8 || y == 55) ? shade(brass, 0.6f) : brass;
        if ((y == 6 || y == 57) && x % 4 < 2)
            return Rgba{230, 220, 200, 255};
        return shade(leather, 0.9f + 0.2f * value_noise(static_cast<float>(x) / 3, static_cast<float>(y) / 9,
                                                        race.id));
    });
}

// ---------------------------------------------------------------- face

// The lower face: eyes, nose and mouth, each face with its own eye colour and mouth.
Image face_lower(const RaceSpec& race, bool female, int face) {
    const std::array<Rgba, FACES> irises{{{60, 110, 200, 255}, {70, 150, 70, 255}, {110, 70, 40, 255}}};
    const Rgba iris = race.eye_glow ? Rgba{230, 240, 255, 255} : irises[static_cast<std::size_t>(face)];
    const float curve = 0.08f * static_cast<float>(face - 1);  // frown, straight, smile
    return draw(128, 64, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        for (const float cx : {54.0f, 74.0f}) {
            const float e = ellipse(fx, fy, cx, 14, 5, female ? 3.2f : 2.6f);
            if (e < 0.45f)
                return Rgba{15, 10, 10, 255};
            if (e < 0.8f)
                return iris;
            if (e < 1.0f)
                return Rgba{245, 245, 240, 255};
            if (female && e < 1.25f && fy < 14)
                return Rgba{20, 15, 15, 255};  // lashes
        }
        const float mouth_y = 45 + curve * (fx - 64) * (fx - 64) / 8;
        if (std::abs(fx - 64) < 9 && std::abs(fy - mouth_y) < 1.5f)
            return Rgba{120, 40, 40, 255};
        if (std::abs(fx - 64) < 3 && fy > 30 && fy < 34)
            return Rgba{60, 30, 20, 90};  // nostrils
        return CLEAR;
    });
}

// The upper face: brows, and lines on the forehead for the last face.
Image face_upper(bool female, int face) {
    return draw(128, 32, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        for (const float cx : {54.0f, 74.0f}) {
            const float lift = female ? 1.5f : 0.0f;
            if (std::abs(fx - cx) < 6 &&
                std::abs(fy - (28 - lift - 0.04f * std::abs(fx - cx) * face)) < 1.2f) {
                return Rgba{40, 30, 20, 230};
            }
        }
        if (face == 2 && std::abs(fx - 64) < 12 && (y == 16 || y == 20))
            return Rgba{0, 0, 0, 50};
        return CLEAR;
    });
}

// ---------------------------------------------------------------- facial hair and markings

// Facial hair in the hair colour: stubble (style 1), beard and mustache (2), full beard (3).
Image facial_lower(const RaceSpec& race, int style, int colour) {
    const Rgba hair = rgba(race.hairs[static_cast<std::size_t>(colour)]);
    return draw(128, 64, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float noise = value_noise(fx / 2, fy / 2, race.id + 40);
        const bool chin = std::abs(fx - 64) < 30 - (64 - fy) * 0.3f && fy > 36;
        const bool lip = style >= 2 && std::abs(fx - 64) < 12 && fy > 38 && fy < 43;
        const bool jaw = style == 3 && fy > 24 && std::abs(std::abs(fx - 64) - 28) < 8;
        if (chin || lip || jaw) {
            const std::uint8_t alpha = style == 1 ? static_cast<std::uint8_t>(90 + 80 * noise) : 255;
            return shade(Rgba{hair.r, hair.g, hair.b, alpha}, 0.8f + 0.4f * noise);
        }
        return CLEAR;
    });
}

// Sideburns, for the full beard.
Image facial_upper(const RaceSpec& race, int colour) {
    const Rgba hair = rgba(race.hairs[static_cast<std::size_t>(colour)]);
    return draw(128, 32, [&](std::uint32_t x, std::uint32_t y) {
        const bool side =
            y > 12 && (std::abs(static_cast<int>(x) - 34) < 5 || std::abs(static_cast<int>(x) - 94) < 5);
        return side ? hair : CLEAR;
    });
}

// Face paint of the female facial options: cheek stripes (style 1) or brow dots (style 2).
Image markings(const RaceSpec& race, int style) {
    const Rgba paint = shade(rgba(race.hairs[0]), 0.6f);
    return draw(128, 64, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        if (style == 1) {
            for (const float cx : {44.0f, 84.0f}) {
                if (std::abs(fx - cx) < 6 && static_cast<int>(fy) % 6 < 2 && fy > 20 && fy < 36)
                    return paint;
            }
        } else if (ellipse(fx, fy, 64, 5, 2, 2) < 1) {
            return paint;
        }
        return CLEAR;
    });
}

// ---------------------------------------------------------------- hair and scalp

// Hair strands; the lower half (the long pieces) ends in ragged, cut-out tips.
Image hair(const RaceSpec& race, int colour) {
    const Rgba base = rgba(race.hairs[static_cast<std::size_t>(colour)]);
    return draw(128, 128, [&](std::uint32_t x, std::uint32_t y) {
        const float strand =
            value_noise(static_cast<float>(x) / 1.5f, static_cast<float>(y) / 24, race.id + 60);
        if (y > 118 && strand < 0.45f)
            return CLEAR;
        return shade(base, 0.7f + 0.55f * strand);
    });
}

// The scalp: hair colour over the top of the head (upper) and its back and sides (lower).
Image scalp(const RaceSpec& race, int colour, bool upper) {
    const Rgba base = rgba(race.hairs[static_cast<std::size_t>(colour)]);
    return draw(128, upper ? 32 : 64, [&](std::uint32_t x, std::uint32_t y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        const float front = std::abs(fx - 64);  // 0 at the face's middle, 64 at the back
        const bool covered = upper ? (front > 30 || fy < 18) : (front > 34 && fy < 40 - (64 - front) * 0.4f);
        if (!covered)
            return CLEAR;
        return shade(base, 0.8f + 0.3f * value_noise(fx / 1.5f, fy / 8, race.id + 80));
    });
}

// ---------------------------------------------------------------- underwear and eyes

Image underwear_pelvis(bool female) {
    const Rgba cloth = female ? Rgba{110, 40, 70, 255} : Rgba{70, 80, 120, 255};
    return draw(128, 64, [&](std::uint32_t x, std::uint32_t y) {
        if (y >= 44)
            return CLEAR;
        if (y < 3)
            return shade(cloth, 0.7f);
        return shade(cloth, (x / 4 + y / 4) % 2 == 0 ? 1.0f : 0.92f);
    });
}

Image underwear_torso() {
    return draw(128, 64, [&](std::uint32_t x, std::uint32_t y) {
        if (y < 38 || y > 60)
            return CLEAR;
        return shade(Rgba{110, 40, 70, 255}, x % 8 < 4 ? 1.0f : 0.9f);
    });
}

// A bright spot fading to black, added on top of the eyes.
Image eye_glow(const RaceSpec& race) {
    const Rgba glow = race.key == "scourge" ? Rgba{255, 220, 120, 255} : Rgba{200, 230, 255, 255};
    return draw(32, 32, [&](std::uint32_t x, std::uint32_t y) {
        const float d = ellipse(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 16, 16, 16, 16);
        const float k = std::clamp(1.0f - d, 0.0f, 1.0f);
        return shade(glow, k * k);
    });
}

void write_race_textures(const std::filesystem::path& out, const RaceSpec& race) {
    for (const bool female : {false, true}) {
        for (int colour = 0; colour < SKIN_COLOURS; ++colour) {
            save(out, skin_texture(race, female, colour), skin(race, female, colour), BlpKind::Palettized);
            save(out, extra_skin_texture(race, female, colour), belt(race, colour), BlpKind::Palettized);
        }
        for (int face = 0; face < FACES; ++face) {
            save(out, face_texture(race, female, face, false), face_lower(race, female, face),
                 BlpKind::Palettized);
            save(out, face_texture(race, female, face, true), face_upper(female, face), BlpKind::Palettized);
        }
        save(out, underwear_texture(race, female, false), underwear_pelvis(female), BlpKind::Palettized);
    }
    save(out, underwear_texture(race, true, true), underwear_torso(), BlpKind::Palettized);
    for (int colour = 0; colour < HAIR_COLOURS; ++colour) {
        for (int style = 1; style < MALE_FACIAL_STYLES; ++style) {
            save(out, facial_texture(race, style, colour, false), facial_lower(race, style, colour),
                 BlpKind::Palettized);
        }
        save(out, facial_texture(race, 3, colour, true), facial_upper(race, colour), BlpKind::Palettized);
        save(out, hair_texture(race, colour), hair(race, colour), BlpKind::Palettized);
        save(out, scalp_texture(race, colour, false), scalp(race, colour, false), BlpKind::Palettized);
        save(out, scalp_texture(race, colour, true), scalp(race, colour, true), BlpKind::Palettized);
    }
    for (int style = 1; style < FEMALE_FACIAL_STYLES; ++style) {
        save(out, markings_texture(race, style), markings(race, style), BlpKind::Palettized);
    }
    if (race.eye_glow)
        save(out, eye_glow_texture(race), eye_glow(race), BlpKind::Palettized);
}

}  // namespace

// Each race on a thread of its own: the races share no file, so the output is the same
// whatever the order the threads run in.
void write_character_textures(const std::filesystem::path& out) {
    std::filesystem::create_directories(out / "character");
    std::vector<std::exception_ptr> failures(RACES.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < RACES.size(); ++i) {
            threads.emplace_back([&out, &failures, i] {
                try {
                    write_race_textures(out, RACES[i]);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

}  // namespace demo::chars
