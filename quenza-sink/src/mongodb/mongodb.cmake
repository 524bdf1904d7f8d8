# The MongoDB sink over the C driver.
target_sources(quenza_sink PRIVATE
  src/mongodb/driver.cpp
  src/mongodb/connection_uri.cpp
  src/mongodb/bson_document.cpp
  src/mongodb/mongo_sink.cpp
)
target_link_libraries(quenza_sink PRIVATE mongo::mongoc_shared)
