// The reader's entry on an already opened stream.
#pragma once

#include <tl/expected.hpp>

#include "byte_stream.hpp"
#include "qel_adt/adt.hpp"

namespace qel_adt {

// Scans the chunks, detects kind and version, and hands the stream to the kind's
// parser. The stream may be anywhere and is left anywhere.
tl::expected<ParsedAdt, AdtError> parse_adt(ByteStream& s);

}  // namespace qel_adt
