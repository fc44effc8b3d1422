// The update download: the archive, its digest, the executable inside it, and the
// replacement of the running executable by one rename of a self-tested copy.
//
// One update at a time works in an install folder (it holds a lock on the folder), and
// only on files of its own: the new program goes straight from memory into a hidden
// file created under a unique name, is started once from there and renamed over the
// executable, so what is installed is byte for byte what was verified and tested. The
// leftovers of updates that were killed are removed by the next one.
#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/files.hpp"
#include "update/http.hpp"
#include "update/update.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;
using http::print_line;

constexpr std::string_view ENTRY_NAME = "velmora_game";
constexpr std::size_t READ_PIECE = 64 * 1024;

#if defined(__x86_64__)
constexpr std::uint16_t NATIVE_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t NATIVE_MACHINE = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t NATIVE_MACHINE = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t NATIVE_MACHINE = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t NATIVE_MACHINE = EM_RISCV;
#else
#error "the updater needs this machine's ELF machine number"
#endif

constexpr std::string_view TEMP_MARK = ".__temp__";
constexpr std::size_t TEMP_TAG_DIGITS = 16;

std::string describe(int error_number) { return std::generic_category().message(error_number); }

// The hidden name of a new executable beside `target`: ".velmora_game.__temp__" and a tag.
std::string temp_prefix(const fs::path& target) {
    return fmt::format(".{}{}", target.stem().string(), TEMP_MARK);
}

// True for the names an update of `target` creates or older builds created beside it:
// the hidden new executables and the unpacked program "<stem>.update".
bool is_leftover_name(const fs::path& target, const std::string& name) {
    fs::path update_file = target.filename();
    update_file.replace_extension("update");
    if (name == update_file.native()) {
        return true;
    }
    std::string prefix = temp_prefix(target);
    if (!name.starts_with(prefix) || name.size() != prefix.size() + TEMP_TAG_DIGITS) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
    });
}

// A file's identity: the same device and inode is the same file, whatever its name.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

FileId id_of(const struct stat& state) { return FileId{state.st_dev, state.st_ino}; }

// Removes what killed updates of `target` left beside it: files and links of the
// updater's own names only, never a folder, whatever it holds. A leftover that can't be
// removed is no hindrance (new files get new names) and is left to the next update.
// The running program may itself bear such a name (older builds downloaded to
// "velmora_game.update", and a user may copy the game under any name): a name alone
// proves nothing, so the program's file, the link it was started through and any link
// to the program are kept, told by their identity.
void remove_leftovers(const fs::path& exe, const fs::path& target) {
    std::vector<FileId> running;
    struct stat state {};
    if (::stat(target.c_str(), &state) == 0) {
        running.push_back(id_of(state));
    }
    if (::lstat(exe.c_str(), &state) == 0) {
        running.push_back(id_of(state));
    }
    auto is_running = [&](const struct stat& found) {
        return std::find(running.begin(), running.end(), id_of(found)) != running.end();
    };
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (!is_leftover_name(target, name) || ::lstat(entry.path().c_str(), &state) != 0 ||
            !(S_ISREG(state.st_mode) || S_ISLNK(state.st_mode)) || is_running(state)) {
            continue;
        }
        struct stat linked {};
        if (S_ISLNK(state.st_mode) && ::stat(entry.path().c_str(), &linked) == 0 && is_running(linked)) {
            continue;
        }
        ::unlink(entry.path().c_str());
    }
}

// Takes the install folder's update lock, held while `lock` stays open. Another
// update at work there (a second start of the program) makes this one give way.
tl::expected<void, Error> lock_install_folder(const files::FileDescriptor& lock, const fs::path& folder) {
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return tl::unexpected(fmt::format("another update is under way in {}", folder.string()));
        }
        return tl::unexpected(fmt::format("{}: {}", folder.string(), describe(errno)));
    }
    return {};
}

// The last component of an archive path, trailing slashes ignored ("a/b/" gives "b").
std::string_view last_component(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

Error archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? Error(text) : Error("the release archive can't be read");
}

// The archive's unpacked bytes as the tar reader takes them, counted: a gzip stream
// read through a reader of its own, so every byte the tar reader sees (entries it
// skips, their padding and headers included) passes here and the total stays bounded.
struct Unpacked {
    archive* gzip = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t total = 0;
    bool over_limit = false;
};

la_ssize_t read_unpacked(archive* tar, void* user, const void** buffer) {
    auto& unpacked = *static_cast<Unpacked*>(user);
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(unpacked.gzip, buffer, &size, &offset);
    if (status == ARCHIVE_EOF) {
        return 0;
    }
    if (status < ARCHIVE_WARN) {
        archive_set_error(tar, EINVAL, "%s", archive_error(unpacked.gzip).c_str());
        return -1;
    }
    unpacked.total += size;
    if (unpacked.total > unpacked.limit) {
        unpacked.over_limit = true;
        archive_set_error(tar, EINVAL, "the release archive unpacks to more than the limit");
        return -1;
    }
    return static_cast<la_ssize_t>(size);
}

// The content of the entry the reader stands on, at most `limit` bytes.
tl::expected<Bytes, Error> read_entry_data(archive* a, archive_entry* entry, std::uint64_t limit) {
    auto too_large = [&] {
        return tl::unexpected(
            fmt::format("the release archive's {} is larger than {} bytes", ENTRY_NAME, limit));
    };
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > limit) {
        return too_large();
    }
    Bytes content;
    std::array<std::uint8_t, READ_PIECE> buffer;
    for (;;) {
        la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got < 0) {
            return tl::unexpected(archive_error(a));
        }
        if (got == 0) {
            return content;
        }
        if (content.size() + static_cast<std::size_t>(got) > limit) {
            return too_large();
        }
        content.insert(content.end(), buffer.begin(), buffer.begin() + got);
    }
}

}  // namespace

Progress Progress::start() {
    return Progress{
        std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<std::uint64_t>>(0),
        std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(UpdateStage::Downloading))};
}

namespace detail {

std::string archive_url(std::string_view base, std::string_view url) {
    if (url.starts_with("https://")) {
        return std::string(url);
    }
    // Plain concatenation could move the host ("base" + "@evil.example/x" or a base
    // without a path); one "/" keeps the url a path below the base.
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    while (!url.empty() && url.front() == '/') {
        url.remove_prefix(1);
    }
    return fmt::format("{}/{}", base, url);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

bool is_native_executable(std::span<const std::uint8_t> bytes) {
    constexpr unsigned char NATIVE_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char NATIVE_DATA =
        std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    constexpr std::size_t HEADER_SIZE = sizeof(void*) == 8 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != NATIVE_CLASS || bytes[EI_DATA] != NATIVE_DATA) {
        return false;
    }
    // e_type and e_machine follow the 16 identification bytes in both classes, in the
    // file's (here: our own) byte order.
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::memcpy(&type, bytes.data() + EI_NIDENT, 2);
    std::memcpy(&machine, bytes.data() + EI_NIDENT + 2, 2);
    return (type == ET_EXEC || type == ET_DYN) && machine == NATIVE_MACHINE;
}

tl::expected<Bytes, Error> read_executable_entry(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                                 std::uint64_t unpacked_limit) {
    ArchivePtr gzip(archive_read_new(), &archive_read_free);
    ArchivePtr a(archive_read_new(), &archive_read_free);
    if (!gzip || !a) {
        return tl::unexpected(Error("the archive reader could not be created"));
    }
    archive_read_support_filter_gzip(gzip.get());
    archive_read_support_format_raw(gzip.get());
    archive_entry* stream = nullptr;
    if (archive_read_open_memory(gzip.get(), bytes.data(), bytes.size()) != ARCHIVE_OK ||
        archive_read_next_header(gzip.get(), &stream) < ARCHIVE_WARN) {
        return tl::unexpected(archive_error(gzip.get()));
    }
    Unpacked unpacked{gzip.get(), unpacked_limit};
    archive_read_support_format_tar(a.get());
    auto over_limit = [&] {
        return tl::unexpected(
            fmt::format("the release archive unpacks to more than {} bytes", unpacked_limit));
    };
    if (archive_read_open(a.get(), &unpacked, nullptr, &read_unpacked, nullptr) != ARCHIVE_OK) {
        return unpacked.over_limit ? over_limit() : tl::unexpected(archive_error(a.get()));
    }
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) {
            return tl::unexpected(fmt::format("the release archive has no {} in it", ENTRY_NAME));
        }
        if (status < ARCHIVE_WARN) {
            return unpacked.over_limit ? over_limit() : tl::unexpected(archive_error(a.get()));
        }
        const char* path = archive_entry_pathname(entry);
        if (path == nullptr) {
            return tl::unexpected(Error("an entry of the release archive has no readable path"));
        }
        // A release packed as a folder ("velmora_game/velmora_game") names the folder first.
        if (last_component(path) != ENTRY_NAME || archive_entry_filetype(entry) == AE_IFDIR) {
            continue;  // the next header call skips the entry's data
        }
        // Only the program itself may be installed: a link or a device of that name
        // would put something else where the executable belongs.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            return tl::unexpected(fmt::format("the release archive's {} is not a regular file", path));
        }
        auto content = read_entry_data(a.get(), entry, limit);
        if (!content) {
            return unpacked.over_limit ? over_limit() : content;
        }
        if (content->empty()) {
            return tl::unexpected(fmt::format("the release archive's {} is empty", path));
        }
        if (!is_native_executable(*content)) {
            return tl::unexpected(
                fmt::format("the release archive's {} is not a program for this machine", path));
        }
        return content;
    }
}

tl::expected<fs::path, Error> install_target(const fs::path& exe) {
    std::error_code error;
    fs::path target = exe;
    if (fs::is_symlink(exe, error)) {
        target = fs::canonical(exe, error);
        if (error) {
            return tl::unexpected(fmt::format("{}: {}", exe.string(), error.message()));
        }
    }
    if (!target.has_parent_path()) {
        return tl::unexpected(Error("executable has no known parent folder"));
    }
    return target;
}

tl::expected<void, Error> replace_executable(const fs::path& exe, std::span<const std::uint8_t> content,
                                             const ProgramCheck& accept) {
    auto found = install_target(exe);
    if (!found) {
        return tl::unexpected(found.error());
    }
    const fs::path& target = *found;
    struct stat target_state {};
    if (::stat(target.c_str(), &target_state) != 0) {
        return tl::unexpected(fmt::format("{}: {}", target.string(), describe(errno)));
    }

    // A new file under a fresh name (never an existing file, never through a link),
    // readable by nobody else until it has the target's permissions.
    auto created = files::create_unique(
        [&](std::uint64_t tag) {
            return target.parent_path() / fmt::format("{}{:016x}", temp_prefix(target), tag);
        },
        0600);
    if (!created) {
        return tl::unexpected(
            fmt::format("{}: {}", target.parent_path().string(), describe(created.error())));
    }
    const fs::path& temp = created->path;
    files::FileDescriptor copy(created->fd);
    int failure = files::write_all(copy.get(), content);
    if (failure == 0 && ::fchmod(copy.get(), target_state.st_mode & 07777) != 0) {
        failure = errno;
    }
    // On disk before the rename, so a crash never leaves an empty executable behind.
    if (failure == 0 && ::fsync(copy.get()) != 0) {
        failure = errno;
    }
    // Closed before it is started: a program open for writing can't be run.
    if (int closed = copy.close(); failure == 0) {
        failure = closed;
    }
    if (failure == 0 && accept) {
        if (auto accepted = accept(temp); !accepted) {
            ::unlink(temp.c_str());
            return accepted;
        }
    }
    if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temp.c_str());
        return tl::unexpected(fmt::format("{}: {}", target.string(), describe(failure)));
    }
    return {};
}

tl::expected<void, Error> download_and_install(const Settings& settings, const Release& release,
                                               const fs::path& exe, const Progress& progress) {
    auto target = install_target(exe);
    if (!target) {
        return tl::unexpected(target.error());
    }
    fs::path folder = target->parent_path();
    files::FileDescriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (auto locked = lock_install_folder(lock, folder); !locked) {
        return locked;
    }
    remove_leftovers(exe, *target);

    std::string url = archive_url(settings.base, release.url);
    print_line(fmt::format("[update] downloading {}", url));
    http::Request request{url,
                          settings.connect_timeout,
                          settings.download_timeout,
                          settings.archive_limit,
                          settings.ca_file,
                          settings.protocols};
    http::Listener listener{
        [&](std::uint64_t length) { progress.total->store(length); },
        [&](std::uint64_t piece) { progress.downloaded->fetch_add(piece); },
    };
    auto archive = http::get(request, listener);
    if (!archive) {
        return tl::unexpected(archive.error());
    }
    progress.stage->store(static_cast<std::uint8_t>(UpdateStage::Installing));

    if (sha256_hex(*archive) != release.sha256) {
        return tl::unexpected(Error("the download didn't match its checksum"));
    }
    print_line(fmt::format("[update] downloaded {} MB, checksum OK", archive->size() / 1'000'000));

    auto content = read_executable_entry(*archive, settings.archive_limit, settings.unpacked_limit);
    if (!content) {
        return tl::unexpected(content.error());
    }
    archive->clear();
    archive->shrink_to_fit();
    return replace_executable(exe, *content, [&](const fs::path& program) {
        return self_test(program, release.date, settings.self_test_timeout);
    });
}

void update_thread(const Settings& settings, Release release, fs::path exe, Progress progress) {
    // Should the job panic (say, out of memory for the archive), the window must still
    // learn that it ended, or it would wait for ever: the old build is restarted.
    struct FailedUnlessFinished {
        const Progress& progress;
        ~FailedUnlessFinished() {
            auto stage = progress.load_stage();
            if (stage != UpdateStage::Installed && stage != UpdateStage::Failed) {
                progress.stage->store(static_cast<std::uint8_t>(UpdateStage::Failed));
            }
        }
    } guard{progress};
    auto result = download_and_install(settings, release, exe, progress);
    if (!result) {
        print_line(fmt::format("[update] update failed: {}", result.error()));
        progress.stage->store(static_cast<std::uint8_t>(UpdateStage::Failed));
        return;
    }
    progress.stage->store(static_cast<std::uint8_t>(UpdateStage::Installed));
}

}  // namespace detail

tl::expected<void, Error> download_and_install(const Release& release, const fs::path& exe,
                                               const Progress& progress) {
    return detail::download_and_install(detail::Settings{}, release, exe, progress);
}

void update_thread(Release release, fs::path exe, Progress progress) {
    detail::update_thread(detail::Settings{}, std::move(release), std::move(exe), std::move(progress));
}

}  // namespace update
