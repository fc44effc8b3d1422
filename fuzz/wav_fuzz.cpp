// Fuzz target for sounds as the ambience plays them: the header repair, then the
// decoder at the mixer's rate. Any input must give a sound or an error.
#include <cstddef>
#include <cstdint>

#include "engine/audio/sound.hpp"
#include "sound/ambience/ambience.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    assets::Bytes bytes(data, data + size);
    ambience::fix_wav_header(bytes);
    if (bytes.size() != size) {
        std::abort();  // the repair only rewrites header fields
    }
    auto sound = engine::audio::decode_wav(bytes, 48'000);
    if (sound) {
        (void)sound->frames();
    }
    return 0;
}
