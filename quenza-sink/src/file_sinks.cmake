# CSV, JSON/NDJSON and Excel sinks and what the file sinks share.
target_sources(quenza_sink PRIVATE
  src/locked_append.cpp
  src/csv/csv_format.cpp
  src/csv/csv_sink.cpp
  src/json/record_text.cpp
  src/json/json_sink.cpp
  src/block_arena.cpp
  src/excel/cell_arena.cpp
  src/excel/sheet_name.cpp
  src/excel/excel_sink.cpp
  src/excel/xml_text.cpp
  src/excel/sheet_xml.cpp
  src/excel/zip_writer.cpp
  src/excel/workbook.cpp
  src/excel/chunked_deflater.cpp
  src/excel/raw_deflate.cpp
  src/excel/worker_pool.cpp
)
target_link_libraries(quenza_sink PRIVATE ZLIB::ZLIB PkgConfig::ISAL)
