// JPEG levels through libjpeg-turbo. BLP stores four-channel JPEGs whose channels are
// B, G, R, A without colour transform, so four-component streams are read back as
// their raw channels; three-component and grey streams come out as RGB with alpha 255.
// Red and blue are then exchanged in every pixel. The decoder's allocation (its own
// working memory and our output) is held to MAX_DECODED_BYTES.
#include <csetjmp>
#include <cstdio>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "convert/convert.hpp"
#include "types/jpeg.hpp"

namespace qel_blp::convert {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    // A stream cut short decodes as grey without this; treat it as the failure it is.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF && !errors->truncated) {
        errors->truncated = true;
        cinfo->err->format_message(cinfo, errors->message);
    }
}

// Returns an empty string on success, else the decoder's message. Only trivially
// destructible locals live in this frame, since an error longjmps back into it.
std::string_view decode_into(ByteView stream, DecodedImage& out, ErrorManager& errors) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.emit_message = on_message;
    errors.truncated = false;
    errors.message[0] = '\0';
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return errors.message;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = static_cast<long>(MAX_DECODED_BYTES);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (errors.truncated) {
        jpeg_destroy_decompress(&cinfo);
        return errors.message;
    }
    bool four_channel = cinfo.num_components == 4;
    cinfo.out_color_space = four_channel ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    std::uint64_t pixels = std::uint64_t{cinfo.output_width} * cinfo.output_height;
    if (pixels > MAX_DECODED_BYTES / 4) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(errors.message, sizeof errors.message,
                      "Image of %ux%u exceeds the decoder's memory limit", cinfo.output_width,
                      cinfo.output_height);
        return errors.message;
    }
    jpeg_start_decompress(&cinfo);
    if (errors.truncated) {
        jpeg_destroy_decompress(&cinfo);
        return errors.message;
    }
    const std::size_t channels = four_channel ? 4 : 3;
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.layout = PixelLayout::Rgba8;
    out.pixels.resize(static_cast<std::size_t>(pixels) * 4);
    std::size_t row_bytes = std::size_t{out.width} * 4;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (errors.truncated)
            break;
        if (channels == 3) {
            // Spread RGB to RGBA in place, from the right so nothing is overwritten early.
            for (std::size_t x = out.width; x-- > 0;) {
                row[x * 4 + 3] = 255;
                row[x * 4 + 2] = row[x * 3 + 2];
                row[x * 4 + 1] = row[x * 3 + 1];
                row[x * 4 + 0] = row[x * 3 + 0];
            }
        }
    }
    if (!errors.truncated) {
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return errors.truncated ? std::string_view(errors.message) : std::string_view();
}

// Exchanges bytes 0 and 2 of every 4-byte pixel.
void swap_red_blue(Bytes& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
    }
}

}  // namespace

tl::expected<DecodedImage, std::string> decode_jpeg(ByteView stream) {
    ErrorManager errors{};
    DecodedImage image;
    std::string_view failure = decode_into(stream, image, errors);
    if (!failure.empty()) {
        return tl::unexpected(std::string(failure));
    }
    return image;
}

Result jpeg_to_image(const JpegContent& content, std::uint32_t level) {
    auto stream = types::jpeg_mipmap_bytes(content, level);
    if (!stream)
        return tl::unexpected(no_image_at(level));
    auto decoded = decode_jpeg(*stream);
    if (!decoded) {
        return tl::unexpected(BlpConvertError{BlpConvertError::Decode{std::move(decoded.error())}});
    }
    swap_red_blue(decoded->pixels);
    return std::move(*decoded);
}

}  // namespace qel_blp::convert
