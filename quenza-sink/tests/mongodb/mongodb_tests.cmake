# Tests of the MongoDB sink.
