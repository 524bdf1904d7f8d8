# Tests of the CSV, JSON/NDJSON and Excel sinks.
quenza_add_test(NAME quenza_file_sinks_tests
  SOURCES
    csv_sink_test.cpp
    json_sink_test.cpp
    file_sinks_concurrency_test.cpp
    failed_saves_test.cpp
    excel_sink_test.cpp
    excel/chunked_deflater_test.cpp
    excel/worker_pool_test.cpp
    excel/xml_text_test.cpp
    excel/workbook_test.cpp
  LIBS quenza::sink quenza::test_support ZLIB::ZLIB)

# Workbooks are read back by exceljs under node (from tools/node) and by openpyxl from
# Debian's python3-openpyxl, which only Debian's own interpreter sees (not a python3 of
# another installation first on PATH).
find_program(QUENZA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QUENZA_SYSTEM_PYTHON)
  find_program(QUENZA_SYSTEM_PYTHON python3 REQUIRED)
endif()
target_compile_definitions(quenza_file_sinks_tests PRIVATE
  QUENZA_PYTHON="${QUENZA_SYSTEM_PYTHON}"
  QUENZA_XLSX_READER="${CMAKE_CURRENT_SOURCE_DIR}/excel/read_workbook.py"
  QUENZA_XLSX_NODE_READER="${CMAKE_CURRENT_SOURCE_DIR}/excel/read_workbook.mjs"
  QUENZA_NODE_TOOLS="${QUENZA_NODE_TOOLS}")
target_include_directories(quenza_file_sinks_tests PRIVATE ${PROJECT_SOURCE_DIR}/quenza-sink/src)
