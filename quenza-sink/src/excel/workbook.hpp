#pragma once
// A workbook written as an Office Open XML package in one pass: the fixed parts
// (content types, relationships, workbook, styles with the bold header font), then one
// worksheet part per sheet. A sheet's rows are formatted as XML in chunks and deflated
// on worker threads (a couple of chunks more than there are workers in flight), and go
// straight into the file in order.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-sink/file_sink.hpp"
#include "sheet_xml.hpp"
#include "zip_writer.hpp"

namespace quenza::sink {

struct WorkbookOptions {
    //! Sizes and offsets from here up go into the container's ZIP64 records.
    std::uint64_t zip64_from = ZipWriter::kZip64From;
    //! About how many bytes of sheet XML one chunk of rows makes.
    std::size_t chunk_bytes = std::size_t{256} << 10;
};

class Workbook {
public:
    explicit Workbook(WorkbookOptions options = {}) : options_(options) {}

    //! Adds a sheet after the others: its name, its header (the views must outlive
    //! the workbook) and its rows. The name is checked when the workbook is saved.
    void add_sheet(std::string name, std::vector<std::string_view> columns, std::vector<SheetBlock> blocks);

    //! Writes the package into `file` (not committed here). Refuses, before the
    //! package is written, a workbook with a name Excel does not take or two names
    //! equal in lower case; fails on the first cell beyond a limit, in sheet order,
    //! and on any failed write, with the system's text. `sheet_done` runs after each
    //! sheet is written, with its position.
    VoidResult save(AtomicFile& file, const std::function<void(std::size_t)>& sheet_done = {});

    //! How many chunks of rows the last save formatted on the worker threads.
    std::uint64_t chunks_in_parallel() const noexcept { return chunks_; }

private:
    struct Sheet {
        std::string name;
        std::vector<std::string_view> columns;
        std::vector<SheetBlock> blocks;
    };

    VoidResult check_only(std::size_t sheets) const;
    std::string content_types() const;
    std::string workbook_part() const;
    std::string workbook_relationships() const;

    WorkbookOptions options_;
    std::vector<Sheet> sheets_;
    std::uint64_t chunks_ = 0;
};

//! The worker threads every workbook shares.
class WorkerPool;
WorkerPool& workbook_workers();

}  // namespace quenza::sink
