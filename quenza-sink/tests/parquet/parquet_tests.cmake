# Tests of the Parquet sink. Every file they produce is read back by two
# independent readers (DuckDB and hyparquet under node, from tools/node).
quenza_add_test(NAME quenza_parquet_tests
  SOURCES parquet/parquet_sink_test.cpp parquet/independent_reader.cpp parquet/min_max_test.cpp
  LIBS quenza::sink quenza::test_support)
# Failures of planning when memory runs out: its own program, since it replaces
# the global operator new.
quenza_add_test(NAME quenza_parquet_planning_tests
  SOURCES parquet/planning_failure_test.cpp parquet/failing_allocation.cpp parquet/independent_reader.cpp
  LIBS quenza::sink quenza::test_support)
foreach(target quenza_parquet_tests quenza_parquet_planning_tests)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/quenza-sink/src)
  target_compile_definitions(${target} PRIVATE
    QUENZA_NODE_TOOLS="${QUENZA_NODE_TOOLS}"
    QUENZA_PARQUET_CHECKER="${CMAKE_CURRENT_SOURCE_DIR}/parquet/read_parquet.mjs")
endforeach()
