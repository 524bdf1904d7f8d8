# The Parquet sink and our Parquet file writer.
target_sources(quenza_sink PRIVATE
  src/parquet/thrift_compact_writer.cpp
  src/parquet/parquet_metadata.cpp
  src/parquet/page_compressor.cpp
  src/parquet/page_compression_queue.cpp
  src/parquet/definition_levels.cpp
  src/parquet/dictionary_indices.cpp
  src/parquet/value_dictionary.cpp
  src/parquet/column_writer.cpp
  src/parquet/boolean_column_writer.cpp
  src/parquet/int64_column_writer.cpp
  src/parquet/double_column_writer.cpp
  src/parquet/string_column_writer.cpp
  src/parquet/spill_file.cpp
  src/parquet/parquet_file_writer.cpp
  src/parquet/column_conversion.cpp
  src/parquet/parquet_sink.cpp
)
# Files name their writer and its version.
set_source_files_properties(src/parquet/parquet_file_writer.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUENZA_VERSION=\"${PROJECT_VERSION}\"")
target_link_libraries(quenza_sink PRIVATE Snappy::snappy ZLIB::ZLIB zstd::libzstd_shared PkgConfig::LZ4)
