// libFuzzer entry: arbitrary bytes as the body of the start-run and
// connection-test routes. Besides the sanitizers' checks, every answer must
// satisfy the invariants shared with the bounded random-input test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader_invariants.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string problem = quenza::testing::check_body_readers(body);
    if (!problem.empty()) {
        std::fprintf(stderr, "invariant violated: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
