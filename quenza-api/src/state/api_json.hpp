#pragma once
// Number forms of the server's JSON answers that differ from the model writer.

#include <string>

namespace quenza::api {

//! A 32-bit float as its shortest round-trip text: fixed notation with at
//! least one fractional digit while the leading digit's power of ten lies in
//! -6..12, else d[.ddd]e+N / e-N; a non-finite value is null.
void append_api_f32(std::string& out, float value);

}  // namespace quenza::api
