#pragma once
// The unit that travels from generation to the sink writers.

#include <string>

#include "quenza-model/record_batch.hpp"

namespace quenza::engine {

struct EntityBatch {
    std::string entity_id;
    std::string entity_name;  //!< the sink's file, sheet or collection name
    RecordBatch records;      //!< 1 to rows_per_batch rows
};

}  // namespace quenza::engine
