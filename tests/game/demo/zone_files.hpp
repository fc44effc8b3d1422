// Reading the demo zone the build wrote (VELMORA_DEMO_ZONE) in the demo-zone tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/dbc/dbc.hpp"

namespace zone_files {

inline const std::filesystem::path ZONE = VELMORA_DEMO_ZONE;

// A file's bytes; empty when it is missing.
inline std::vector<std::uint8_t> read(const std::string& relative) {
    std::ifstream file(ZONE / relative, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A client table of the zone through the DBC reader; a failure fails the test.
inline dbc::Dbc read_table(const std::string& name) {
    auto table = dbc::read_dbc(name, read("dbfilesclient/" + name + ".dbc"));
    EXPECT_TRUE(table.has_value()) << name;
    return table.value_or(dbc::Dbc{});
}

}  // namespace zone_files
