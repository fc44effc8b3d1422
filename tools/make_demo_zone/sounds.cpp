// Area, ambience and sound tables and the WAV files of the demo zone.
#include "demo.hpp"

namespace demo {

void write_sound_files(const std::filesystem::path& /*out*/) {}

}  // namespace demo
