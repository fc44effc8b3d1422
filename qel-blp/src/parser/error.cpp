// Display texts of the parse and load errors. Their wording, spelling included, is the
// reader's established output and is matched by callers and logs; keep it as it is.
#include <fmt/format.h>

#include <qel_blp/blp.hpp>

namespace qel_blp {

namespace {

// Inherits from the lambdas it is built from and brings their call operators into one scope, so
// std::visit can choose by the type of the stored alternative. Without the using declaration a
// call would be ambiguous between the bases.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets `Overloaded{...}` take its base types from the lambdas, whose types cannot
// be spelled out by hand.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The visitor has no catch-all, so an alternative added to the variant stops the build here until
// it gets a text. Nested contexts print from the outside in: a file that ends inside the width
// gives "Context: header. Error: Context: width field. Error: Unexpected end of file".
std::string to_string(const BlpParseError& error) {
    using E = BlpParseError;
    return std::visit(
        Overloaded{
            [](const E::UnexpectedMagic& e) {
                return fmt::format("Unexpected magic value {}. The file format is not BLP or not supported.",
                                   e.magic);
            },
            [](const E::NoBlp0Mipmap& e) {
                return fmt::format("There is no body of image for BLP0 mipmap number {}", e.level);
            },
            [](const E::OutOfBounds& e) {
                return fmt::format("Part of image exceeds bounds of file at offset {} with size {}", e.offset,
                                   e.size);
            },
            [](const E::Blp2ExternalMipmaps&) {
                return std::string("BLP2 doesn't support external mipmaps");
            },
            [](const E::UnsupportedCompression& e) {
                return fmt::format("Library doesn't support compression tag: {}", e.compression);
            },
            [](const E::UnsupportedAlphaType& e) {
                return fmt::format("Library doesn't support alpha type: {}", e.alpha_type);
            },
            [](const E::UnknownAlphaType& e) {
                return fmt::format("Unknown alpha type value: {}", e.alpha_type);
            },
            [](const E::JpegCompressionDirect&) {
                return std::string("Impossible branch, JPEG compression but direct content type");
            },
            [](const E::UnexpectedEof&) { return std::string("Unexpected end of file"); },
            [](const E::Context& e) {
                // Recurses through the wrapped errors down to the innermost one; a null `inner`
                // ends the chain with an empty text instead of being dereferenced.
                return fmt::format("Context: {}. Error: {}", e.label,
                                   e.inner ? to_string(*e.inner) : std::string());
            },
        },
        error.value);
}

// A Parsing error already holds finished text, because parse_blp_with_loader renders the
// BlpParseError before storing it, so it is passed through unchanged.
std::string to_string(const BlpLoadError& error) {
    using E = BlpLoadError;
    return std::visit(Overloaded{
                          [](const E::Parsing& e) { return e.text; },
                          [](const E::FileSystem& e) {
                              return fmt::format("File system error with file {}, due: {}", e.path.string(),
                                                 e.error.message());
                          },
                          [](const E::InvalidMipmapName& e) {
                              return fmt::format("Cannot derive mipmap name for {}", e.path.string());
                          },
                      },
                      error.value);
}

}  // namespace qel_blp
