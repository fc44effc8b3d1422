// The include boundary check on small trees written into a temporary folder: a
// clean tree passes, and each kind of forbidden include planted into it is
// reported with its file, its line and the rule it breaks.
#include "boundaries.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Two stacks the game uses (a library with layers and an internal src/, a reader),
// one it does not use (a tool); the game's modules show only their faces.
constexpr char TABLE[] = R"(# a test table
stack lib
roots lib/include lib/src
internal lib/src
layer low
layer high
layer a b
module low lib/include/lib/low lib/src/low
module high lib/include/lib/high lib/src/high
module a lib/include/lib/a
module b lib/include/lib/b

stack reader
roots reader/include reader/src
internal reader/src
layer reader

stack tool
roots tool/include
layer tool

stack game uses lib reader
roots game
faces except util
layer util
layer terrain
layer game
module util game/util
module terrain game/terrain
)";

// Paths are relative to the root of the tree, texts are whole files. The tests below plant their
// changes in copies of this map, so it has to stay free of violations, or their counts of exactly
// one would fail.
const std::map<std::string, std::string> CLEAN_TREE = {
    {"lib/include/lib/low/low.hpp", "#pragma once\n"},
    {"lib/src/low/low.cpp", "#include \"lib/low/low.hpp\"\n#include <vector>\n"},
    {"lib/include/lib/high/high.hpp", "#pragma once\n#include \"lib/low/low.hpp\"\n"},
    {"lib/src/high/secret.hpp", "#pragma once\n"},
    {"lib/src/high/high.cpp", "#include \"lib/high/high.hpp\"\n#include \"high/secret.hpp\"\n"},
    {"lib/include/lib/a/a.hpp", "#include \"lib/high/high.hpp\"\n"},
    {"lib/include/lib/b/b.hpp", "#include \"lib/low/low.hpp\"\n"},
    {"reader/include/reader/reader.hpp", "#pragma once\n"},
    {"reader/src/parse.hpp", "#include <reader/reader.hpp>\n"},
    {"tool/include/tool/tool.hpp", "#pragma once\n"},
    {"game/util/log.hpp", "#pragma once\n"},
    {"game/terrain/chunk.hpp", "#pragma once\n"},
    {"game/terrain/terrain.hpp", "#pragma once\n#include \"terrain/chunk.hpp\"\n"},
    {"game/main.cpp",
     "#include \"lib/a/a.hpp\"\n#include <reader/reader.hpp>\n#include \"embedded/gen.hpp\"\n"
     "#include \"terrain/terrain.hpp\"\n#include \"util/log.hpp\"\n"},
};

// Owns a real folder on disk from construction to destruction. It cannot be copied, as two objects
// would then delete the same folder.
class TempTree {
public:
    explicit TempTree(const std::map<std::string, std::string>& files) {
        // A writable string, because `mkdtemp` replaces the six X's in place with a unique ending.
        std::string pattern = (fs::temp_directory_path() / "velmora_boundaries_XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (const auto& [path, text] : files) {
            // The parent folders come first, since opening a file for writing does not create
            // them.
            fs::create_directories((root_ / path).parent_path());
            // The stream is a temporary that closes at the end of this statement, so the text is
            // on disk before `check` reads it.
            std::ofstream(root_ / path) << text;
        }
    }
    ~TempTree() { fs::remove_all(root_); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Parses the table from memory under the name "layers.txt", which is why messages cite that
    // name though the tree holds no such file. A table that fails to parse marks the test as
    // failed and gives an empty report.
    boundaries::Report check(const std::string& table_text = TABLE) const {
        auto table = boundaries::read_table(table_text, "layers.txt");
        EXPECT_TRUE(table) << table.error();
        return table ? boundaries::check(root_, *table) : boundaries::Report{};
    }

private:
    fs::path root_;
};

TEST(Boundaries, CleanTreePasses) {
    // The tree lives only until the end of this statement, so the report must not depend on the
    // folder still being there.
    boundaries::Report report = TempTree(CLEAN_TREE).check();
    // The message is evaluated only on failure, so `front()` is never called on an empty list.
    EXPECT_TRUE(report.violations.empty()) << boundaries::describe(report.violations.front());
    EXPECT_EQ(report.files, CLEAN_TREE.size());
    // By file: low.cpp 1, high.hpp 1, high.cpp 2, a.hpp 1, b.hpp 1, parse.hpp 1, terrain.hpp 1 and
    // main.cpp 4. An include added to the clean tree changes this number, while the file count
    // follows the map.
    EXPECT_EQ(report.includes, 12u);  // <vector> and the generated header name no file of the tree
}

struct Planted {
    const char* what;
    const char* file;
    const char* text;
    // Counted from 1; 0 stands for a violation of the file as a whole and not of one include.
    int line;
    // Only a part of the message has to match, so a case may leave out its beginning.
    const char* rule;
};

TEST(Boundaries, ReportsEachPlantedIncludeWithItsLineAndRule) {
    const Planted cases[] = {
        {"an internal header from outside", "game/bad.cpp", "// x\n#include \"high/secret.hpp\"\n", 2,
         "include of \"high/secret.hpp\": lib/src/high/secret.hpp is internal to lib (layers.txt:4)"},
        {"an internal header by a relative path", "game/sub/bad.cpp",
         "#include \"../../lib/src/high/secret.hpp\"\n", 1,
         "lib/src/high/secret.hpp is internal to lib (layers.txt:4)"},
        {"a reader's src/ from outside the reader", "game/bad.cpp", "#include \"parse.hpp\"\n", 1,
         "reader/src/parse.hpp is internal to reader (layers.txt:15)"},
        {"a stack that is not used", "game/bad.cpp", "\n\n#include <tool/tool.hpp>\n", 3,
         "stack tool is not used by game (layers.txt:22)"},
        {"the game from a library", "lib/src/low/bad.cpp", "#include \"main.cpp\"\n", 1,
         "stack game is not used by lib (layers.txt:2)"},
        {"an upward include", "lib/src/low/bad.cpp", "#include \"lib/high/high.hpp\"\n", 1,
         "include of \"lib/high/high.hpp\": upward: module high (layers.txt:6) is above low (layers.txt:5)"},
        {"a peer on the same layer", "lib/include/lib/a/bad.hpp", "  #  include \"lib/b/b.hpp\"\n", 1,
         "modules a and b share a layer (layers.txt:7), and peers do not include each other"},
        {"another module's private header", "game/bad.cpp", "#include \"terrain/chunk.hpp\"\n", 1,
         "game/terrain/chunk.hpp is private to module terrain; other modules include its face terrain.hpp "
         "(layers.txt:24)"},
        {"a file in no module", "lib/src/stray/stray.cpp", "#include \"lib/low/low.hpp\"\n", 0,
         "in no module of stack lib (layers.txt:2)"},
    };
    for (const Planted& c : cases) {
        // A fresh copy for each case, so that one planted file cannot add a violation to the next.
        std::map<std::string, std::string> files = CLEAN_TREE;
        files[c.file] = c.text;
        boundaries::Report report = TempTree(files).check();
        // Stops the test here when the count is wrong, because the lines below need the first
        // element.
        ASSERT_EQ(report.violations.size(), 1u) << c.what;
        const boundaries::Violation& v = report.violations[0];
        EXPECT_EQ(v.file, c.file) << c.what;
        EXPECT_EQ(v.line, c.line) << c.what;
        EXPECT_NE(v.message.find(c.rule), std::string::npos) << c.what << ": " << v.message;
    }
}

TEST(Boundaries, DescribesAViolationAsFileLineAndRule) {
    std::map<std::string, std::string> files = CLEAN_TREE;
    files["game/bad.cpp"] = "#include \"lib/a/a.hpp\"\n#include \"high/secret.hpp\"\n";
    boundaries::Report report = TempTree(files).check();
    ASSERT_EQ(report.violations.size(), 1u);
    EXPECT_EQ(boundaries::describe(report.violations[0]),
              "game/bad.cpp:2: include of \"high/secret.hpp\": lib/src/high/secret.hpp is internal to lib "
              "(layers.txt:4)");
}

TEST(Boundaries, AModulePathThatIsNotThereIsReportedAgainstTheTable) {
    std::string table = TABLE;
    // The 9 is the length of "layer a b". The new module needs a layer, or the table would be
    // refused before any path is looked at.
    table.replace(table.find("layer a b"), 9, "layer a b gone");
    table.insert(table.find("\n\nstack reader") + 1, "module gone lib/src/gone\n");
    boundaries::Report report = TempTree(CLEAN_TREE).check(table);
    ASSERT_EQ(report.violations.size(), 1u);
    EXPECT_EQ(boundaries::describe(report.violations[0]),
              "layers.txt:12: module gone: lib/src/gone does not exist");
}

TEST(Boundaries, RefusesTablesItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"layer a\n", "layers.txt:1: \"layer\" before any stack"},
        {"stack s\nlayers a\n", "layers.txt:2: unknown declaration \"layers\""},
        {"stack s uses t\nlayer a\n", "layers.txt:1: stack t is not declared"},
        {"stack s\nroots x\n", "layers.txt:1: stack s has no layer"},
        {"stack s\nlayer a\nmodule b x\n", "layers.txt:3: module b is in no layer"},
        {"stack s\nlayer a\nlayer a\n", "layers.txt:3: module a is already in a layer"},
        {"stack s\nlayer a\nstack s\n", "layers.txt:3: stack s declared twice"},
        {"stack s\nfaces except b\nlayer a\n", "layers.txt:2: module b is in no layer"},
    };
    for (const auto& [text, error] : cases) {
        auto table = boundaries::read_table(text, "layers.txt");
        // Ends the test if the table was accepted, as there would be no error to read below.
        ASSERT_FALSE(table) << text;
        EXPECT_EQ(table.error(), error) << text;
    }
}

}  // namespace
