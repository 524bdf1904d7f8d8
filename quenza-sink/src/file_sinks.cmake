# CSV, JSON/NDJSON and Excel sinks and what the file sinks share.
target_sources(quenza_sink PRIVATE
  src/csv/csv_sink.cpp
  src/json/json_sink.cpp
  src/excel/excel_sink.cpp
)
target_link_libraries(quenza_sink PRIVATE PkgConfig::XLSXWRITER)
