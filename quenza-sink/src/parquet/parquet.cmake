# The Parquet sink and our Parquet file writer.
target_sources(quenza_sink PRIVATE
  src/parquet/parquet_sink.cpp
)
target_link_libraries(quenza_sink PRIVATE Snappy::snappy ZLIB::ZLIB zstd::libzstd_shared PkgConfig::LZ4)
