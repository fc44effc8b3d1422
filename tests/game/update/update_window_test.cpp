// The updating window without a display: its text and bar for each reading of the
// progress, and the restart once the download thread is done (run in a child process
// that the restart replaces by the stand-in program).
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/assets/assets.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ui/ui.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_dir.hpp"
#include "update/update.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::ui::Text;
using engine::ui::Val;
using update::Progress;
using update::UpdateStage;
using update::detail::window_view;

// ---------------------------------------------------------------- what the window shows

TEST(WindowView, TextAndFillForEachStage) {
    struct Case {
        UpdateStage stage;
        std::uint64_t downloaded, total;
        std::string text;
        float fill;
    };
    const Case cases[] = {
        {UpdateStage::Downloading, 2'999'999, 5'000'000, "Downloading update... 2 of 5 MB", 59.99998f},
        {UpdateStage::Downloading, 0, 5'000'000, "Downloading update... 0 of 5 MB", 0.0f},
        {UpdateStage::Downloading, 6'000'000, 5'000'000, "Downloading update... 6 of 5 MB", 120.0f},
        {UpdateStage::Downloading, 1'999'999, 0, "Downloading update... 1 MB", 0.0f},
        {UpdateStage::Installing, 5'000'000, 5'000'000, "Installing...", 100.0f},
        {UpdateStage::Installed, 5'000'000, 5'000'000, "Starting...", 100.0f},
        {UpdateStage::Failed, 10, 0, "Starting...", 100.0f},
    };
    for (const auto& c : cases) {
        auto view = window_view(c.stage, c.downloaded, c.total);
        EXPECT_EQ(view.text, c.text);
        EXPECT_FLOAT_EQ(view.fill, c.fill) << c.text;
    }
}

// ---------------------------------------------------------------- the window's frames

// How often the label's text was marked changed.
struct LabelChanges {
    int count = 0;
};
void count_label_changes(engine::World& world) {
    for ([[maybe_unused]] auto [e, text] :
         world.query<Text>(engine::With<update::Label>{}, engine::Changed<Text>{})) {
        world.resource_mut<LabelChanges>().write().count++;
    }
}

// The updating window's systems on an application without a window.
class Window : public testing::Test {
protected:
    void SetUp() override {
        app_.insert_resource(progress_);
        app_.insert_resource(update::Exe{exe_});
        app_.insert_resource(LabelChanges{});
        app_.add_systems(engine::Update, &update::update_window);
        app_.add_systems(engine::Update, engine::system(&count_label_changes).after(&update::update_window));
        app_.world().run_system(&update::setup_window);  // what the window's start-up does
    }
    std::string label() {
        auto one = app_.world().single<Text>(engine::With<update::Label>{});
        return one ? std::get<1>(*one).value : "(no label)";
    }
    Val fill() {
        auto one = app_.world().single<engine::ui::Node>(engine::With<update::Fill>{});
        return one ? std::get<1>(*one).width : Val::automatic();
    }

    // Serves `archive` as a newer release on loopback, runs the download thread over the
    // old build at exe_, then the window's next frame; meant to run in a death test's child.
    void install_and_start(const test_support::Bytes& archive) {
        ::unsetenv("http_proxy");
        assets::init_http();
        test_support::LoopbackServer server({{"/files/v2.tar.gz", test_support::Reply{200, archive}}});
        update::detail::Settings settings;
        settings.base = server.base();
        settings.protocols = "http";
        update::Release release{"2099-01-01T00:00:00Z", "v2.tar.gz", update::detail::sha256_hex(archive)};
        update::detail::update_thread(settings, release, exe_, progress_);
        app_.update();
    }

    test_support::TempDir dir_;
    fs::path exe_ = dir_.path() / "velmora_game";
    Progress progress_ = Progress::start();
    engine::App app_;
};

TEST_F(Window, LabelAndBarFollowTheDownload) {
    app_.update();
    EXPECT_EQ(label(), "Downloading update... 0 MB");
    EXPECT_EQ(fill(), Val::percent(0));

    progress_.total->store(5'000'000);
    progress_.downloaded->store(2'999'999);
    app_.update();
    EXPECT_EQ(label(), "Downloading update... 2 of 5 MB");
    EXPECT_FLOAT_EQ(fill().value, 59.99998f);

    progress_.stage->store(static_cast<std::uint8_t>(UpdateStage::Installing));
    app_.update();
    EXPECT_EQ(label(), "Installing...");
    EXPECT_EQ(fill(), Val::percent(100));
}

TEST_F(Window, ShowsUpdatingUntilTheFirstFrameAndRewritesTheLabelOnlyWhenItChanges) {
    EXPECT_EQ(label(), "Updating...");
    EXPECT_EQ(fill(), Val::percent(0));

    app_.update();
    int after_first = app_.world().resource<LabelChanges>().count;
    progress_.downloaded->store(10);  // still 0 MB: the same text
    app_.update();
    app_.update();
    EXPECT_EQ(app_.world().resource<LabelChanges>().count, after_first);
    progress_.downloaded->store(1'000'000);
    app_.update();
    EXPECT_EQ(app_.world().resource<LabelChanges>().count, after_first + 1);
}

// ---------------------------------------------------------------- restart

// The child runs frames until the restart replaces it; its output is the stand-in's.
// The new build passed its start test before it was installed: its own check runs.
TEST_F(Window, InstalledBuildIsRestartedWithTheSameArgumentsAndUpdatesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::copy_file(VELMORA_STAND_IN, exe_);
    progress_.stage->store(static_cast<std::uint8_t>(UpdateStage::Installed));
    EXPECT_EXIT(
        app_.update(), testing::ExitedWithCode(0),
        "\\[update\\] installed, restarting\n\\[stand-in\\] args: .*--gtest_filter=Window\\."
        "InstalledBuildIsRestartedWithTheSameArgumentsAndUpdatesOn.* \\| VELMORA_NO_UPDATE=\\(unset\\)\n");
}

TEST_F(Window, FailedUpdateRestartsTheOldBuildWithUpdatesOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::copy_file(VELMORA_STAND_IN, exe_);
    progress_.stage->store(static_cast<std::uint8_t>(UpdateStage::Failed));
    EXPECT_EXIT(app_.update(), testing::ExitedWithCode(0),
                "^\\[stand-in\\] args: .* \\| VELMORA_NO_UPDATE=1\n");
}

TEST_F(Window, RestartThatCantBeMadeEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    progress_.stage->store(static_cast<std::uint8_t>(UpdateStage::Failed));
    EXPECT_EXIT(app_.update(), testing::ExitedWithCode(1),
                "^\\[update\\] restart failed: No such file or directory\n$");
}

// The whole road in one child: the download thread installs the stand-in over an old
// build, and the window's next frame starts it.
TEST_F(Window, NewerBuildIsInstalledAndStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::Bytes stand_in = test_support::read_whole(VELMORA_STAND_IN);
    test_support::Bytes archive = test_support::make_tar_gz({{"bin/velmora_game", stand_in}});
    std::ofstream(exe_) << "#!/bin/sh\necho old build\n";
    fs::permissions(exe_, fs::perms(0755));

    EXPECT_EXIT(install_and_start(archive), testing::ExitedWithCode(0),
                "checksum OK\n\\[update\\] installed, restarting\n\\[stand-in\\] args: .* \\| "
                "VELMORA_NO_UPDATE=\\(unset\\)\n");
}

// A build that can't start is never installed: the old one starts, with updates off, so
// the next start can try again while this one goes on.
TEST_F(Window, ABuildThatFailsItsStartTestLeavesTheOldBuildToStartWithUpdatesOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::Bytes crashes = test_support::read_whole(VELMORA_STAND_IN_CRASH);
    test_support::Bytes archive = test_support::make_tar_gz({{"velmora_game", crashes}});
    std::ofstream(exe_) << "#!/bin/sh\necho \"[old build] VELMORA_NO_UPDATE=$VELMORA_NO_UPDATE\" >&2\n";
    fs::permissions(exe_, fs::perms(0755));

    EXPECT_EXIT(install_and_start(archive), testing::ExitedWithCode(0),
                "checksum OK\n\\[update\\] update failed: the new build was ended by signal 6 .*\n"
                "\\[old build\\] VELMORA_NO_UPDATE=1\n$");
}

}  // namespace
