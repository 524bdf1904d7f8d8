/*
 * Writes the list of destination kinds as one JSON object, built by hand from a compile-time
 * table. No request or shared state is read, so repeated calls give the same body. A kind that is
 * not supported is still listed, with its flag false, so a client can show it without offering it.
 */
#include "handlers/sinks/list_sinks.hpp"

#include <array>
#include <string_view>

#include "quenza-model/enums.hpp"
#include "quenza-model/json/writer.hpp"

namespace quenza::api {
namespace {

struct SinkTypeInfo {
    SinkType type;
    std::string_view display_name;
    std::string_view category;
    bool supported;  //!< the sink factory builds a sink of this kind
};

// The array size must match the rows: with fewer rows the rest would be value-initialised and
// listed with empty names. Row order is the order in the answer.
constexpr std::array<SinkTypeInfo, 10> kCatalogue = {{
    {SinkType::Mongodb, "MongoDB", "database", true},
    {SinkType::Postgresql, "PostgreSQL", "database", false},
    {SinkType::Mysql, "MySQL", "database", false},
    {SinkType::Sqlserver, "SQL Server", "database", false},
    {SinkType::Oracle, "Oracle", "database", false},
    {SinkType::Cosmosdb, "CosmosDB", "database", false},
    {SinkType::Csv, "CSV", "file", true},
    {SinkType::Json, "JSON", "file", true},
    {SinkType::Parquet, "Parquet", "file", true},
    {SinkType::Excel, "Excel", "file", true},
}};

}  // namespace

Response list_sinks() {
    std::string body;
    body.reserve(1024);
    body.append("{\"sinks\":[");
    bool first = true;
    for (const SinkTypeInfo& s : kCatalogue) {
        // The comma goes before each element but the first, so none is left dangling before the
        // closing bracket.
        if (!first) body.push_back(',');
        first = false;
        body.append("{\"sinkType\":");
        json::append_string(body, sink_type_word(s.type));
        body.append(",\"displayName\":");
        json::append_string(body, s.display_name);
        body.append(",\"category\":");
        json::append_string(body, s.category);
        body.append(",\"supported\":");
        body.append(s.supported ? "true" : "false");
        body.push_back('}');
    }
    body.append("]}");
    return Response::json(200, std::move(body));
}

}  // namespace quenza::api
