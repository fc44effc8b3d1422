// parse_adt: scan, detect, dispatch. Warnings of the kind parsers are dropped here.
#include "api.hpp"

#include "chunk_discovery.hpp"
#include "log.hpp"
#include "root_parser.hpp"
#include "split_parser.hpp"

namespace qel_adt {

// Turns a stream, or a plain span of bytes, into one ParsedAdt, and supplies the names used when
// its version and kind are logged. The chunk map must be built first, because both detections and
// the chosen kind parser work from it. An error from the scan or from the kind parser ends the
// call and is moved to the caller unchanged. The const accessors then give a pointer to one
// alternative of the result, or null when it holds another.
std::string_view to_string(AdtVersion version) {
    switch (version) {
        case AdtVersion::Gen1Early: return "Gen1Early";
        case AdtVersion::Gen1Late: return "Gen1Late";
        case AdtVersion::Gen2: return "Gen2";
        case AdtVersion::Gen3: return "Gen3";
        case AdtVersion::Gen4: return "Gen4";
        case AdtVersion::Gen5: return "Gen5";
    }
    // Reached only when the value is none of the enumerators.
    return "Gen1Early";
}

std::string_view to_string(AdtFileType kind) {
    switch (kind) {
        case AdtFileType::Root: return "Root";
        case AdtFileType::Tex0: return "Tex0";
        case AdtFileType::Tex1: return "Tex1";
        case AdtFileType::Obj0: return "Obj0";
        case AdtFileType::Obj1: return "Obj1";
        case AdtFileType::Lod: return "Lod";
    }
    return "Lod";
}

// The root alternative is held through a unique_ptr, so get_if yields a pointer to that owner and
// a second step reaches the object. The ParsedAdt keeps ownership.
const RootAdt* ParsedAdt::root() const {
    const auto* p = std::get_if<std::unique_ptr<RootAdt>>(&file);
    return p ? p->get() : nullptr;
}
const TexAdt* ParsedAdt::tex() const { return std::get_if<TexAdt>(&file); }
const ObjAdt* ParsedAdt::obj() const { return std::get_if<ObjAdt>(&file); }
const LodAdt* ParsedAdt::lod() const { return std::get_if<LodAdt>(&file); }

tl::expected<ParsedAdt, AdtError> parse_adt(ByteStream& s) {
    auto map = discover_chunks(s);
    if (!map)
        return tl::unexpected(std::move(map.error()));
    const AdtVersion version = detect_adt_version(*map);
    const AdtFileType kind = detect_adt_file_kind(*map);
    log::write(spdlog::level::debug, log::API, "Discovered {} chunks, version: {}, file type: {}",
               map->total_chunks, to_string(version), to_string(kind));

    switch (kind) {
        case AdtFileType::Root: {
            auto root = parse_root_adt(s, *map, version);
            if (!root)
                return tl::unexpected(std::move(root.error()));
            return ParsedAdt{kind, std::make_unique<RootAdt>(std::move(root->file))};
        }
        case AdtFileType::Tex0:
        case AdtFileType::Tex1: {
            auto tex = read_tex_file(s, *map, version);
            if (!tex)
                return tl::unexpected(std::move(tex.error()));
            // Tex0 and Tex1 share the TexAdt alternative, so the stored kind is what tells them
            // apart; the two object kinds do the same with ObjAdt.
            return ParsedAdt{kind, std::move(tex->file)};
        }
        case AdtFileType::Obj0:
        case AdtFileType::Obj1: {
            auto obj = read_obj_file(s, *map, version);
            if (!obj)
                return tl::unexpected(std::move(obj.error()));
            return ParsedAdt{kind, std::move(obj->file)};
        }
        // Leaves the switch instead of returning, so the Lod read below also ends the function for
        // a value outside the enumerators.
        case AdtFileType::Lod: break;
    }
    auto lod = read_lod_file(s, *map, version);
    if (!lod)
        return tl::unexpected(std::move(lod.error()));
    return ParsedAdt{AdtFileType::Lod, lod->file};
}

tl::expected<ParsedAdt, AdtError> parse_adt(std::span<const std::uint8_t> file) {
    // The stream only views the bytes, so they must stay valid throughout the call.
    ByteStream s(file);
    return parse_adt(s);
}

}  // namespace qel_adt
