// The passes of the legacy body that follow the record arrays: key loading, which
// copies every track's arrays out as raw bytes, and the embedded model views.
#pragma once

#include "array_reader.hpp"
#include "qel_m2/cursor.hpp"
#include "qel_m2/error.hpp"
#include "qel_m2/model.hpp"

namespace qel_m2 {

// Fills the ten *_track_data lists of the model from its records, in the fixed order
// bones, particle emitters, ribbon emitters, texture animations, colours, transparency,
// events, attachments, cameras, lights. The copies share the budget of the typed keys.
Result<void> load_all_track_data(Cursor& cursor, KeyBudget& budget, M2Model& model);

// The raw bytes of every embedded view; empty from version 264 on or without views.
Result<std::vector<ModelViewData>> read_model_views(Cursor& cursor, const M2Header& header);

}  // namespace qel_m2
