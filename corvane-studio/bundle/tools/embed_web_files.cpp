// Build-time tool: embed_web_files <folder> <output.cpp>
// Writes the C++ source of a web bundle holding every regular file under the
// folder (see embed_support.hpp). The output depends only on the files' paths
// and bytes, so rebuilds are reproducible.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "embed_support.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "embed_web_files: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return fail("usage: embed_web_files <folder> <output.cpp>");
    }
    const std::filesystem::path folder = argv[1];
    const std::filesystem::path output = argv[2];

    auto files = corvane::bundle::embed::read_web_folder(folder);
    if (!files) {
        return fail(files.error());
    }
    auto source = corvane::bundle::embed::generate_bundle_source(*files);
    if (!source) {
        return fail(source.error());
    }

    // Write beside the target, then rename: an interrupted run leaves no half file.
    std::error_code ec;
    if (output.has_parent_path()) {
        std::filesystem::create_directories(output.parent_path(), ec);
    }
    std::filesystem::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(source->data(), static_cast<std::streamsize>(source->size()));
        out.close();
        if (!out) {
            return fail("cannot write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, output, ec);
    if (ec) {
        return fail("cannot write " + output.string() + ": " + ec.message());
    }
    return 0;
}
