// Loading with a path: the level files of BLP0 textures beside the texture file.
#include <gtest/gtest.h>

#include <fstream>

#include <qel_blp/blp.hpp>

#include "qel_blp_test/blp_test_files.hpp"

using namespace qel_blp;
using namespace blp_test;
namespace fs = std::filesystem;

namespace {

// The process id and the test name in the directory name keep tests that run at the same time
// apart. TearDown also runs after a failed ASSERT, so the directory is removed then too.
class BlpLoader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qel_blp_loader_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "textures");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& relative, const Bytes& bytes) {
        // The stream closes on return, so the bytes are written out before the loader looks for
        // the file. It does not create directories, which is why SetUp makes textures.
        std::ofstream out(dir_ / relative, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    fs::path dir_;
};

// A BLP0 palettized 2x2 texture with mip levels (levels 0 and 1).
Bytes blp0_texture() {
    Bytes bytes = {'B', 'L', 'P', '0'};
    for (std::uint32_t v : {1u, 0u, 2u, 2u, 0u, 1u})
        append_u32(bytes, v);
    append(bytes, test_palette());
    return bytes;
}

}  // namespace

TEST_F(BlpLoader, ReadsBlp0LevelsFromSiblingFiles) {
    write("textures/foo.b00", {1, 2, 3, 4});
    write("textures/foo.b01", {9});
    // The file foo.blp is never written: its bytes are passed in, and the path serves to derive
    // the level names, with .blp becoming .b00 for level 0 and .b01 for level 1.
    auto image = parse_blp_with_loader(dir_ / "textures/foo.blp", blp0_texture());
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    const auto& raw1 = std::get<Raw1Content>(image->content);
    ASSERT_EQ(raw1.images.size(), 2u);
    EXPECT_EQ(raw1.images[0].indexes, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(raw1.images[1].indexes, (Bytes{9}));
    auto level1 = blp_to_image(*image, 1);
    ASSERT_TRUE(level1.has_value());
    // The level is a single pixel, and the texture has 0 alpha bits, so the image holds three
    // bytes and no fourth for alpha.
    EXPECT_EQ(level1->pixels, (Bytes{11, 10, 9}));
}

TEST_F(BlpLoader, ExtensionReplacesOnlyTheLastDotPart) {
    // For a.b.blp the level files are a.b00 and a.b01: the middle .b does not stay in front of the
    // level extension, and no a.b.b00 is written.
    write("a.b00", {1, 2, 3, 4});
    write("a.b01", {5});
    auto image = parse_blp_with_loader(dir_ / "a.b.blp", blp0_texture());
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(std::get<Raw1Content>(image->content).images[1].indexes, (Bytes{5}));
}

TEST_F(BlpLoader, MissingLevelFilesFailBlp0Only) {
    auto blp0 = parse_blp_with_loader(dir_ / "textures/none.blp", blp0_texture());
    ASSERT_FALSE(blp0.has_value());
    EXPECT_EQ(to_string(blp0.error()),
              "Context: image content. Error: Context: direct content. Error: There is no body of "
              "image for BLP0 mipmap number 0");

    Bytes blp1 = blp1_file({.content = 1, .width = 1, .height = 1}, test_palette(), {Bytes{3}});
    // The same path without level files works for BLP1, whose levels lie inside its own bytes.
    EXPECT_TRUE(parse_blp_with_loader(dir_ / "textures/none.blp", blp1).has_value());
}

TEST_F(BlpLoader, RejectsPathsWithoutAFileName) {
    // The texture bytes are the ones that load in the tests above, so the path alone causes the
    // failure. The error repeats the path as given and has no context in front of it.
    for (const char* path : {"textures/", "", ".", "..", "textures/.."}) {
        auto result = parse_blp_with_loader(fs::path(path), blp0_texture());
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(to_string(result.error()), std::string("Cannot derive mipmap name for ") + path);
    }
}

TEST_F(BlpLoader, ReadsBlp0JpegBodiesFromSiblingFiles) {
    // 2x2 with mip levels: mip count 1, so bodies 0 and 1; a third file is not read.
    Bytes blp0 = {'B', 'L', 'P', '0'};
    for (std::uint32_t v : {0u, 0u, 2u, 2u, 0u, 1u})
        append_u32(blp0, v);
    append(blp0, jpeg_prefix(Bytes{0xFF, 0xD8}));
    write("textures/sky.b00", {1, 2, 3});
    write("textures/sky.b01", {4});
    write("textures/sky.b02", {5});
    clear_log();
    auto image = parse_blp_with_loader(dir_ / "textures/sky.blp", blp0);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    const auto& jpeg = std::get<JpegContent>(image->content);
    EXPECT_EQ(jpeg.images, (std::vector<Bytes>{{1, 2, 3}, {4}}));
    // The text gives the level number over the mip count, so 1/1 is the second and last of two
    // levels.
    EXPECT_TRUE(logged("qel_blp::parser::jpeg", spdlog::level::trace, "Parsing mipmap level 1/1"));

    // Without the level file of level 1 the texture fails on it.
    fs::remove(dir_ / "textures/sky.b01");
    // The file of level 0 is still there, but a gap later in the chain fails the whole texture and
    // does not shorten it.
    auto missing = parse_blp_with_loader(dir_ / "textures/sky.blp", blp0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(to_string(missing.error()),
              "Context: image content. Error: Context: jpeg content. Error: There is no body of "
              "image for BLP0 mipmap number 1");
}
