#include "state/api_json.hpp"

#include <cmath>

#include "quenza-model/json/writer.hpp"

namespace quenza::api {

void append_api_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The model writer already switches notation at the same thresholds; the
    // answers of the server also sign a positive exponent (2.5e+13).
    char buf[48];
    const std::size_t n = json::format_f32(value, buf);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(buf[i]);
        if (buf[i] == 'e' && i + 1 < n && buf[i + 1] != '-') out.push_back('+');
    }
}

}  // namespace quenza::api
