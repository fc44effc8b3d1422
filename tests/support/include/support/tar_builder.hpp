// Release archives built in the test: a gzip-compressed tar of the entries given.
// Needs libarchive (link LibArchive::LibArchive).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace test_support {

// One archive member; every field but the path has a default, so a test names only
// what it sets.
struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink };
    std::string path;
    std::vector<std::uint8_t> content{};  // files only
    Kind kind = Kind::File;
    std::string link{};  // what a symlink or hard link points to
};

inline std::vector<std::uint8_t> make_tar_gz(const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // Generous, so the whole archive fits; `used` says how much it took.
    std::vector<std::uint8_t> out(1 << 20);
    for (const auto& e : entries) {
        out.resize(std::max(out.size(), e.content.size() * 2 + (1 << 20)));
    }
    std::size_t used = 0;
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(a.get()));
    }
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), 0755);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.link.c_str());
                break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(a.get()));
        }
        if (e.kind == TarEntry::Kind::File && !e.content.empty()) {
            archive_write_data(a.get(), e.content.data(), e.content.size());
        }
    }
    archive_write_close(a.get());
    out.resize(used);
    return out;
}

}  // namespace test_support
