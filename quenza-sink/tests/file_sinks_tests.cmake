# Tests of the CSV, JSON/NDJSON and Excel sinks.
