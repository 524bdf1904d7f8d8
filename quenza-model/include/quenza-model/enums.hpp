/*
 * Maps the enumerators of the job model to text through constant tables indexed by the
 * enumerator's numeric value. The enumerators count up from 0 without gaps, so each table must
 * list its texts in declaration order. Inserting or moving an enumerator means changing its tables
 * in the same place.
 */
#pragma once
// Enumerations of the job model with their JSON words and log names.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quenza {

enum class JobStatus : std::uint8_t { Draft, Configuring, Ready, Generating, Completed, Failed, Paused, Cancelled };
// Completed is the fifth enumerator, value 4, and so finds "completed" at index 4. Too many words
// fail to compile, but too few leave empty views at the end without an error.
inline constexpr std::array<std::string_view, 8> kJobStatusWords = {"draft",     "configuring", "ready",  "generating",
                                                                    "completed", "failed",      "paused", "cancelled"};

enum class SinkType : std::uint8_t {
    Mongodb,
    Postgresql,
    Mysql,
    Sqlserver,
    Oracle,
    Cosmosdb,
    Csv,
    Json,
    Parquet,
    Excel
};
inline constexpr std::array<std::string_view, 10> kSinkTypeWords = {
    "mongodb", "postgresql", "mysql", "sqlserver", "oracle", "cosmosdb", "csv", "json", "parquet", "excel"};
inline constexpr std::array<std::string_view, 10> kSinkTypeLogNames = {
    "Mongodb", "Postgresql", "Mysql", "Sqlserver", "Oracle", "Cosmosdb", "Csv", "Json", "Parquet", "Excel"};

enum class GeneratorType : std::uint8_t { Faker, Pattern, List, Range, Reference, Ai, Constant, Sequence, Uuid, Null };
// The last word is the string "null", not the JSON literal.
inline constexpr std::array<std::string_view, 10> kGeneratorTypeWords = {
    "faker", "pattern", "list", "range", "reference", "ai", "constant", "sequence", "uuid", "null"};
inline constexpr std::array<std::string_view, 10> kGeneratorTypeLogNames = {
    "Faker", "Pattern", "List", "Range", "Reference", "Ai", "Constant", "Sequence", "Uuid", "Null"};

// The index is not range-checked, so s must be a declared enumerator. The view returned refers to
// a string literal and stays valid for the whole run.
inline std::string_view job_status_word(JobStatus s) { return kJobStatusWords[static_cast<std::size_t>(s)]; }
inline std::string_view sink_type_word(SinkType t) { return kSinkTypeWords[static_cast<std::size_t>(t)]; }
//! Log name of a sink type ("Csv", "Mongodb", ...).
inline std::string_view fmt_sink_type_debug(SinkType t) { return kSinkTypeLogNames[static_cast<std::size_t>(t)]; }
inline std::string_view generator_type_word(GeneratorType t) {
    return kGeneratorTypeWords[static_cast<std::size_t>(t)];
}
//! Log name of a generator type ("Faker", "Uuid", ...).
inline std::string_view fmt_generator_type_debug(GeneratorType t) {
    return kGeneratorTypeLogNames[static_cast<std::size_t>(t)];
}

}  // namespace quenza
