// Chunked "MD21" files (being written).
#include "qel_m2/model.hpp"

namespace qel_m2 {

M2Model init_m2_model() { return M2Model{}; }

Result<M2Model> parse_m2_chunked(Cursor&) {
  return tl::unexpected(M2Error(M2Error::MissingMD21Chunk{}));
}

}  // namespace qel_m2
