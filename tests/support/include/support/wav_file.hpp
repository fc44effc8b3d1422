// The smallest WAV file the audio playback takes: 16-bit mono PCM at 44,100 Hz with
// one frame, whose value tells files apart.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

inline std::vector<std::uint8_t> one_frame_wav(std::uint8_t sample) {
    return {'R', 'I', 'F', 'F', 38,  0,   0,   0,   'W',  'A',  'V', 'E', 'f',    'm',  't', ' ',
            16,  0,   0,   0,   1,   0,   1,   0,   0x44, 0xAC, 0,   0,   0x88,   0x58, 1,   0,
            2,   0,   16,  0,   'd', 'a', 't', 'a', 2,    0,    0,   0,   sample, 0};
}

}  // namespace test_support
