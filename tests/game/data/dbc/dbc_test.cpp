// DBC table reader: the layout's edge cases and hostile headers, on tables built here
// byte by byte, and loading through the fetcher from a folder root.
#include "data/dbc/dbc.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/panic.hpp"
#include "data/assets/assets.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint32_t>>;

// Builds WDBC tables in memory as bytes and checks what the reader makes of them: rows, string
// block or an exact error text. The helpers write whatever counts they are given without checking
// that they agree, so one builder serves both sound tables and hostile headers. The row container
// and string lookup are then tested on values made in code, with no file involved. The last tests
// put the same bytes into a temporary folder, point the asset root at it and load by table name,
// so the root must be set before any load.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// "WDBC", the four header numbers, then `cells` as u32s, then `tail` bytes as they are.
Bytes table(std::uint32_t records, std::uint32_t fields, std::uint32_t record_size,
            std::vector<std::uint32_t> cells = {}, Bytes tail = {}, std::uint32_t string_size = 0) {
    Bytes out = {'W', 'D', 'B', 'C'};
    put_u32(out, records);
    put_u32(out, fields);
    put_u32(out, record_size);
    // The size written here is the caller's number and is never derived from `tail`, which lets a
    // test claim a string block of 1000 bytes and supply three.
    put_u32(out, string_size);
    for (auto c : cells) {
        put_u32(out, c);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Copies by the view's length, so a view built with an explicit length keeps its NUL bytes; a
// plain literal stops before its first NUL.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ReadDbc, ReadsRowsAndTheStringBlockByTheLayout) {
    struct Case {
        const char* what;
        Bytes bytes;
        Rows rows;
        Bytes strings;
    };
    // Row i starts at i * record_size and reads fields * 4 bytes, whatever the record size. With 2
    // records, 2 fields and size 4, row 0 reads bytes 0 to 7 and row 1 bytes 4 to 11, so 11
    // appears in both. Strings start at records * record_size, here byte 8, so the last cell is
    // also the string block.
    const Case cases[] = {
        {"plain table",
         table(2, 2, 8, {1, 2, 3, 4}, text(std::string_view("\0ab\0", 4)), 4),
         {{1, 2}, {3, 4}},
         text(std::string_view("\0ab\0", 4))},
        {"exactly the header, no records", table(0, 5, 8), {}, {}},
        {"no fields: one empty row per record", table(3, 0, 4, {9, 9, 9}), {{}, {}, {}}, {}},
        {"padding after the last field is skipped", table(2, 1, 8, {7, 0xAAAA, 8, 0xBBBB}), {{7}, {8}}, {}},
        {"small record size: rows share bytes",
         table(2, 2, 4, {10, 11, 12}),
         {{10, 11}, {11, 12}},
         Bytes{12, 0, 0, 0}},  // the records end after 8 bytes; the rest is the string block
        {"string block size disagrees: the rest of the file counts",
         table(1, 1, 4, {5}, text("xyz"), 1000),
         {{5}},
         text("xyz")},
        {"floats and offsets stay raw bits",
         table(1, 2, 8, {0x3F800000, 0xFFFFFFFF}),
         {{0x3F800000, 0xFFFFFFFF}},
         {}},
    };
    for (const auto& c : cases) {
        auto result = dbc::read_dbc("light", c.bytes);
        // The assertion ends the test before a failed result is dereferenced, and error() is
        // evaluated only when it fails.
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(result->rows, c.rows) << c.what;
        EXPECT_EQ(result->strings, c.strings) << c.what;
    }
}

TEST(ReadDbc, RefusesFilesThatAreNotTablesOrTooShortForTheirHeader) {
    // A header of 20 bytes with all counts zero; the cases below cut it at 8, 12, 16 and 19 bytes,
    // so length is the only thing wrong with them.
    Bytes header = table(0, 0, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // The magic is judged first and its error carries the table name; every later failure is the
    // bare "short DBC". In "last cell past the end" the records claim 2 * 4 = 8 bytes, which fit,
    // but row 1 starts at 4 and needs 12 more, ending at 16 in a body of 12.
    const Case cases[] = {
        {"empty", {}, "light: not a WDBC file"},
        {"three bytes", text("WDB"), "light: not a WDBC file"},
        {"wrong magic", text("CBDW0000000000000000"), "light: not a WDBC file"},
        {"magic only", text("WDBC"), "short DBC"},
        {"no field count", Bytes(header.begin(), header.begin() + 8), "short DBC"},
        {"no record size", Bytes(header.begin(), header.begin() + 12), "short DBC"},
        {"16 bytes, no records", Bytes(header.begin(), header.begin() + 16), "short DBC"},
        {"19 bytes, no records", Bytes(header.begin(), header.begin() + 19), "short DBC"},
        {"records past the end", table(3, 1, 4, {1, 2}), "short DBC"},
        {"last cell past the end", table(2, 3, 4, {1, 2, 3}), "short DBC"},
        {"one field wider than its record", table(1, 2, 4, {1}), "short DBC"},
    };
    for (const auto& c : cases) {
        auto result = dbc::read_dbc("light", c.bytes);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
}

// Headers whose counts would decode a small file into gigabytes of rows are refused
// before any row is built.
TEST(ReadDbc, RefusesHeadersThatPromiseMoreRowsThanTheFileHolds) {
    Bytes megabyte = table(0, 0, 0);
    // Twenty header bytes plus 1 MiB of filler, so a refusal cannot come from a nearly empty body.
    megabyte.resize(20 + (1u << 20), 0x11);
    // Overwrites just the first 20 bytes of a copy, leaving the body and the shared megabyte as
    // they were.
    auto with_header = [&](std::uint32_t records, std::uint32_t fields, std::uint32_t record_size) {
        Bytes bytes = megabyte;
        Bytes header = table(records, fields, record_size);
        std::copy(header.begin(), header.end(), bytes.begin());
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // A check on bytes alone would pass some of these. With 2^19 one-byte records of 2^17 fields,
    // the last row starts at 524287 and ends at 1048575, inside the body, yet the rows would hold
    // 2^36 cells. With every count at its largest, the end of the last row exceeds 64 bits, so a
    // plain sum would wrap to a small number.
    const Case cases[] = {
        {"record size 0, four billion records", table(0xFFFFFFFF, 1, 0, {1})},
        {"record size 0, no fields", table(0xFFFFFFFF, 0, 0)},
        {"one-byte records under 128 Ki fields", with_header(1u << 19, 1u << 17, 1)},
        {"four billion fields", with_header(1, 0xFFFFFFFF, 4)},
        {"every count at its largest", with_header(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)},
    };
    for (const auto& c : cases) {
        auto result = dbc::read_dbc("light", c.bytes);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), "short DBC") << c.what;
    }
}

// Tables built in memory index and iterate like read ones; tables compare by their
// cells, however they were built.
TEST(DbcRows, IndexIterateAndCompareRows) {
    // Two empty rows differ from no rows: the row count has to be kept on its own, since it cannot
    // be worked out from zero cells.
    const Rows cases[] = {{}, {{}, {}}, {{1, 2}, {3, 4}}, {{5, 70, 0}, {6, 0, 0}, {5, 71, 72}}};
    for (const Rows& rows : cases) {
        dbc::Rows table(rows);
        ASSERT_EQ(table.size(), rows.size());
        EXPECT_EQ(table.empty(), rows.empty());
        Rows walked;
        for (dbc::Row row : table) {
            walked.emplace_back(row.begin(), row.end());
        }
        EXPECT_EQ(walked, rows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_TRUE(std::ranges::equal(table[i], rows[i])) << i;
            // Indexing the iterator must reach the same row as indexing the table, as random
            // access requires.
            EXPECT_TRUE(std::ranges::equal(table.begin()[static_cast<std::ptrdiff_t>(i)], rows[i])) << i;
        }
        EXPECT_EQ(table.end() - table.begin(), static_cast<std::ptrdiff_t>(rows.size()));
    }
    // The arguments are the flat cells, the row count and the field count. The expected value
    // stands in parentheses because the macro would otherwise split it at the commas between its
    // braces.
    EXPECT_EQ(dbc::Rows({1, 2, 3, 4}, 2, 2), (Rows{{1, 2}, {3, 4}}));
    EXPECT_EQ(dbc::Rows({}, 3, 0), (Rows{{}, {}, {}}));
    // Equal cells are not enough: one row of four is a different table from two rows of two.
    EXPECT_FALSE(dbc::Rows({1, 2, 3, 4}, 2, 2) == (Rows{{1, 2, 3, 4}}));
    EXPECT_FALSE(dbc::Rows({1, 2, 3, 4}, 2, 2) == (Rows{{1, 2}, {3, 5}}));
    EXPECT_FALSE(dbc::Rows({}, 3, 0) == (Rows{{}, {}}));
}

// A table's rows are all as long; one built in memory with a row of another length is
// a bug in the code that built it.
TEST(DbcRows, RowsOfUnequalLengthsPanic) {
    // Each capture must be ended by its matching get call. EXPECT_THROW does not leave the test on
    // failure, so that call is reached either way.
    testing::internal::CaptureStderr();  // the panic describes itself there
    EXPECT_THROW(dbc::Rows(Rows{{5, 70}, {6}}), panic::Panic);
    testing::internal::GetCapturedStderr();
}

TEST(DbcStringAt, ReadsToTheFirstNulOrTheEndOfTheBlock) {
    dbc::Dbc table;
    // The length is given because the block begins with a NUL. "Light" fills bytes 1 to 5, the
    // invalid text bytes 7 to 9, and "z" byte 11.
    std::string block("\0Light\0ab\xff\0z", 12);
    table.strings.assign(block.begin(), block.end());
    struct Case {
        std::uint32_t offset;
        std::string text;
    };
    // An offset may point into the middle of a string. Text that is not UTF-8 gives an empty
    // string as a whole, not its valid start, and offsets at or past the block's size of 12 give
    // an empty string too.
    const Case cases[] = {
        {0, ""},   {1, "Light"},     {3, "ght"}, {7, ""},  // not UTF-8
        {11, "z"},  // the last byte, no closing NUL
        {12, ""},  {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dbc::string_at(table, c.offset), c.text) << c.offset;
    }
}

// Loads through the fetcher from a folder of its own.
class LoadDbc : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Process id and random number together keep test processes running at the same time out
        // of each other's folders.
        root_ = fs::temp_directory_path() / fmt::format("velmora-dbc-{}-{:08x}", ::getpid(), random());
        fs::create_directories(root_ / "dbfilesclient");
        assets::set_asset_root(root_.string());
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw on a filesystem error, so a failed
        // clean-up cannot fail a test.
        fs::remove_all(root_, ignored);
    }
    void write(const std::string& name, const Bytes& bytes) {
        // The stream is closed when the function returns, so the bytes are in the file before a
        // test loads it.
        std::ofstream out(root_ / "dbfilesclient" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    fs::path root_;
};

TEST_F(LoadDbc, FetchesTheTableByName) {
    write("lightintband.dbc", table(1, 2, 8, {21, 0x00FF00}, text(std::string_view("\0", 1))));
    testing::internal::CaptureStderr();
    auto result = dbc::load_dbc("lightintband");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->rows, (Rows{{21, 0x00FF00}}));
    // The header gives a string size of 0, yet the one trailing byte is returned: the block is
    // what follows the records.
    EXPECT_EQ(result->strings, Bytes{0});
}

TEST_F(LoadDbc, PassesFetchErrorsThroughAndNamesTheTableWhenItIsNotOne) {
    // At 22 bytes this is longer than a header, so it is refused for its magic and not for its
    // length.
    write("areatable.dbc", text("<html>not found</html>"));
    testing::internal::CaptureStderr();
    auto missing = dbc::load_dbc("light");
    auto not_table = dbc::load_dbc("areatable");
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(missing);
    // A fetch error names the file by its path under the root, while the reader's error below
    // names just the table.
    EXPECT_EQ(missing.error(), "dbfilesclient/light.dbc: No such file or directory");
    ASSERT_FALSE(not_table);
    EXPECT_EQ(not_table.error(), "areatable: not a WDBC file");
}

}  // namespace
