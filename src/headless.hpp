// Headless screenshot mode: renders one image of the scene without a window.
#pragma once

#include <string>

namespace headless {

// Builds the headless application with its plugins and runs it to its end.
void run(const std::string& output_path);

}  // namespace headless
