// Runs the game program in its headless screenshot mode and reads the picture back,
// for end-to-end tests. The including test program defines STB_IMAGE_IMPLEMENTATION
// once (before this header) so stb's decoder is compiled into it.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "support/shell.hpp"

namespace test_support {

struct ShotRun {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string err;  // everything it wrote on standard error
};

// Runs `game --screenshot out` with `env` ("NAME=value" words, shell-quoted by the
// caller) added to the environment.
inline ShotRun run_headless_shot(const std::string& game, const std::filesystem::path& out,
                                 const std::string& env) {
    std::string command =
        "env " + env + " '" + game + "' --screenshot '" + out.string() + "' 2>&1 >/dev/null";
    CommandRun run = run_command(command);
    return ShotRun{run.status, std::move(run.out)};
}

// A decoded picture: RGBA8, top row first; empty when it could not be read.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

inline Picture read_picture(const std::filesystem::path& path) {
    Picture p;
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    if (pixels == nullptr) {
        return {};
    }
    p.rgba.assign(pixels, pixels + static_cast<std::size_t>(p.width) * p.height * 4);
    stbi_image_free(pixels);
    return p;
}

// A rectangle of a picture, in pixels: [x0, x1) by [y0, y1).
struct Region {
    int x0 = 0;
    int y0 = 0;
    int x1 = 1280;
    int y1 = 720;
};

// The HUD readout's box in the top right corner of a 1280 x 720 shot.
inline constexpr Region READOUT_BOX{1280 - 330, 0, 1280, 70};

// How many pixels of `region` differ between two same-sized pictures by more than
// `tolerance` in a colour channel (SIZE_MAX when they cannot be compared).
inline std::size_t differing_pixels(const Picture& a, const Picture& b, Region region = {},
                                    int tolerance = 8) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty() || region.x1 > a.width ||
        region.y1 > a.height) {
        return SIZE_MAX;
    }
    std::size_t count = 0;
    for (int y = region.y0; y < region.y1; ++y) {
        for (int x = region.x0; x < region.x1; ++x) {
            const std::uint8_t* p = a.at(x, y);
            const std::uint8_t* q = b.at(x, y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(p[c]) - int(q[c])) > tolerance) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

}  // namespace test_support
