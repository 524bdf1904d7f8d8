#pragma once
// Sheet names of the workbook: derived from entity names, compared without case.

#include <string>
#include <string_view>

namespace quenza::sink {

//! Keeps the letters (Unicode Alphabetic), numbers (Nd, Nl, No), spaces and underscores
//! of an entity name, in order, up to 31 characters; drops everything else.
std::string sanitize_sheet_name(std::string_view entity_name);

//! The name with every character lower-cased, for the workbook's case-blind name check.
std::string lowercase_sheet_name(std::string_view name);

}  // namespace quenza::sink
