# Tests of the MongoDB sink: the real C driver against a wire-protocol test
# server on 127.0.0.1 (no MongoDB server is needed).
quenza_add_test(NAME quenza_sink_mongodb_tests
  SOURCES
    mongodb/wire_test_server.cpp
    mongodb/connection_uri_test.cpp
    mongodb/bson_document_test.cpp
    mongodb/mongo_sink_test.cpp
  LIBS quenza::sink mongo::mongoc_shared)
# The tests reach the sink's internal headers.
target_include_directories(quenza_sink_mongodb_tests PRIVATE ${PROJECT_SOURCE_DIR}/quenza-sink/src/mongodb)

# The same server as a program, for the documentation's examples (quenza-api's system tests).
add_executable(mongo_wire_test_server mongodb/wire_test_server.cpp mongodb/wire_test_server_main.cpp)
quenza_target_defaults(mongo_wire_test_server)
target_link_libraries(mongo_wire_test_server PRIVATE mongo::mongoc_shared)
