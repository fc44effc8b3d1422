// Game-path normalization, apart from the fetcher so the model readers' fuzz targets
// can take it without the fetcher's network and cache code.
#include <unicode/ucasemap.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "data/assets/assets.hpp"

namespace assets {

std::string normalize_asset_path(std::string_view path) {
    std::string slashed(path);
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (slashed.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return slashed;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) {
        return slashed;
    }
    // Lower-casing can lengthen the text (İ becomes i and a combining dot); ask for the
    // size first.
    auto source_size = static_cast<int32_t>(slashed.size());
    status = U_ZERO_ERROR;
    int32_t needed = ucasemap_utf8ToLower(map.get(), nullptr, 0, slashed.data(), source_size, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return slashed;
    }
    std::string lower(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    ucasemap_utf8ToLower(map.get(), lower.data(), needed, slashed.data(), source_size, &status);
    if (U_FAILURE(status)) {
        return slashed;
    }
    return lower;
}

}  // namespace assets
