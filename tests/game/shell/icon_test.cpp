// The icon compiled into the program and the rules for "icon.png" on disk.
#include "shell/icon.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ecs/query.hpp"
#include "engine/window/window.hpp"

namespace {

namespace fs = std::filesystem;

// PNG numbers are stored with the highest byte first, so 00 00 01 00 reads as 256. The caller
// makes sure that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A file that can't be opened reads as empty, so a missing icon shows up as a size or content
// mismatch.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating keeps no tail of a longer earlier file, and the stream closes on return, before the
// code under test opens the file.
void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class IconFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side out of each other's folder.
        dir = fs::temp_directory_path() / ("velmora_icon_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        target = dir / "icon.png";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::uint8_t> icon() {
        auto png = icon::icon_png();
        return {png.begin(), png.end()};
    }
    fs::path dir, target;
};

TEST(IconPng, IsA256SquareRgbaPngOfTheFixedSize) {
    auto png = icon::icon_png();
    ASSERT_EQ(png.size(), icon::ICON_PNG_SIZE);
    ASSERT_EQ(png.size(), 56'389u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Eight signature bytes and a four-byte length come first, so the first chunk's type stands at
    // 12 and its fields start at 16.
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(&png[16]), 256u);  // width
    EXPECT_EQ(be32(&png[20]), 256u);  // height
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
    EXPECT_EQ(png[28], 0);  // not interlaced
    // The closing chunk is empty: length, type and checksum, four bytes each, which puts its type
    // eight bytes before the end.
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

TEST_F(IconFile, MissingFileIsCreated) {
    // The result is an error text or nothing, so false means success here, not that nothing was
    // written.
    EXPECT_FALSE(icon::write_icon_file(target));
    EXPECT_EQ(read_file(target), icon());
}

TEST_F(IconFile, IdenticalFileIsLeftUntouched) {
    write_file(target, icon());
    // A rewrite would set the time to now; a day's distance makes that plain.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(target, old);
    EXPECT_FALSE(icon::write_icon_file(target));
    EXPECT_EQ(fs::last_write_time(target), old);
}

TEST_F(IconFile, DifferentFileIsReplaced) {
    std::vector<std::uint8_t> one_byte = icon();
    // The size stays equal, so only comparing the contents finds this difference. The longer file
    // below starts with the whole icon, so comparing just that many bytes would miss it.
    one_byte[1000] ^= 0x01;
    std::vector<std::uint8_t> longer = icon();
    longer.push_back(0);
    std::vector<std::uint8_t> shorter = icon();
    shorter.pop_back();
    for (const auto& content : {one_byte, longer, shorter, std::vector<std::uint8_t>{}}) {
        write_file(target, content);
        EXPECT_FALSE(icon::write_icon_file(target));
        EXPECT_EQ(read_file(target), icon());
    }
}

TEST_F(IconFile, UnwritableTargetGivesTheSystemsReason) {
    auto error = icon::write_icon_file(dir / "missing-folder" / "icon.png");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "No such file or directory");
    fs::create_directories(target);  // a folder where the file should be
    EXPECT_TRUE(icon::write_icon_file(target));
}

TEST(IconPlugin, WritesTheIconBesideTheExecutable) {
    fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "icon.png";
    fs::remove(beside);
    engine::App app;
    app.add_plugins(icon::IconPlugin{});
    // Adding the plugin writes the file already, before the first update.
    EXPECT_EQ(read_file(beside).size(), icon::ICON_PNG_SIZE);
    app.update();  // without a window the system waits quietly
    fs::remove(beside);
}

TEST(IconPlugin, GivesThePrimaryWindowTheIconOnce) {
    engine::App app;
    app.add_plugins(engine::WindowPlugin{});
    app.add_systems(engine::Update, &icon::set_window_icon);
    app.update();
    auto primary = app.world().single<engine::Window>(engine::With<engine::PrimaryWindow>{});
    ASSERT_TRUE(primary);
    // Holding a share keeps this icon alive, so a second one could not reuse its address and pass
    // the pointer comparison below.
    std::shared_ptr<const engine::Icon> given = std::get<1>(*primary).icon;
    ASSERT_TRUE(given);
    EXPECT_EQ(given->width(), 256u);
    EXPECT_EQ(given->height(), 256u);
    EXPECT_EQ(given->rgba().size(), 256u * 256u * 4u);
    app.update();
    EXPECT_EQ(std::get<1>(*app.world().single<engine::Window>()).icon, given);  // not given again
}

}  // namespace
