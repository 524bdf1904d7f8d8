#pragma once
// The independent readers of the Excel tests: openpyxl (excel/read_workbook.py) and
// exceljs under node (excel/read_workbook.mjs, installed from tools/node), neither of
// which shares code with the writer; Python's zipfile checks the container.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "../command_output.hpp"

namespace quenza::sink::testing {

//! What the command prints on standard output; a failed command adds its status.
inline std::string run_reader(const std::string& command) {
    CommandOutput run = run_command(command);
    if (!run.started) return "popen failed";
    if (run.status != 0) run.text += "reader exit status " + std::to_string(run.status);
    return run.text;
}

//! openpyxl's view of a workbook (see read_workbook.py for the options).
inline std::string read_workbook(const std::filesystem::path& path, std::string_view option = "") {
    return run_reader(std::string(QUENZA_PYTHON) + " " + QUENZA_XLSX_READER + " " + std::string(option) + " " +
                      shell_quoted(path.string()));
}

//! exceljs's view of the cells, in the form of `read_workbook.py --cells`.
inline std::string read_workbook_with_node(const std::filesystem::path& path) {
    const std::filesystem::path modules = QUENZA_NODE_TOOLS;
    if (!std::filesystem::is_directory(modules / "exceljs"))
        return "exceljs is not installed in " + modules.string() + "; `./dev test` installs it from tools/node";
    return run_reader("node " + shell_quoted(QUENZA_XLSX_NODE_READER) + " " + shell_quoted(modules.string()) + " " +
                      shell_quoted(path.string()) + " 2>&1");
}

//! Both readers see the same cells, and every part's data matches its CRC-32; returns
//! the cells as openpyxl sees them.
inline std::string read_cells_checked(const std::filesystem::path& path) {
    const std::string openpyxl = read_workbook(path, "--cells");
    EXPECT_EQ(read_workbook_with_node(path), openpyxl) << path;
    EXPECT_EQ(read_workbook(path, "--zip-check"), "parts ok\n") << path;
    return openpyxl;
}

}  // namespace quenza::sink::testing
