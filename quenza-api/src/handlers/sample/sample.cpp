/*
 * Generates sample rows for one entity of a stored job and writes them straight into a JSON text.
 * The limit is checked first, then the job and entity are looked up, then one generator per column
 * is built, so each of these failures answers before a row is made. Rows are then generated column
 * by column through one shared context. A value that fails at that stage becomes text in its cell
 * instead of ending the request.
 */
#include "handlers/sample/sample.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/api_error.hpp"
#include "http/percent.hpp"
#include "quenza-fake/generator.hpp"
#include "quenza-model/json/writer.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {
namespace {

constexpr std::string_view kTarget = "quenza_api::handlers::sample";

Response query_rejection(std::string_view reason) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", reason));
}

// Returns the first entity in job order whose name or id matches, so an earlier id match wins over
// a later name match. The pointer is into job and is valid only while the job lives.
const DomainEntity* find_entity(const DataGenJob& job, std::string_view wanted) {
    for (const DomainEntity& e : job.entities)
        if (e.name == wanted || e.id == wanted) return &e;
    return nullptr;
}

}  // namespace

// An empty optional means no limit was given, which leaves the default to the caller; other keys
// are ignored.
Result<std::optional<std::uint64_t>, std::string> read_sample_limit(std::string_view query) {
    std::optional<std::uint64_t> limit;
    for (const auto& [key, value] : parse_query(query)) {
        if (key != "limit") continue;
        // A repeat is refused even with the same value, as in "limit=5&limit=5".
        if (limit) return make_err(std::string("duplicate field `limit`"));
        std::uint64_t n = 0;
        const char* first = value.data();
        const char* last = first + value.size();
        auto [ptr, ec] = std::from_chars(first, last, n);
        // The whole value must be digits: "12x" stops before the end, "-1" and "+5" don't parse,
        // and a number beyond 64 bits sets ec.
        if (value.empty() || ec != std::errc() || ptr != last)
            return make_err(fmt::format("invalid value `{}` for `limit`: expected an unsigned integer", value));
        limit = n;
    }
    return limit;
}

Response get_sample(const ApiState& state, std::string_view job_id, std::string_view entity, std::string_view query) {
    auto read = read_sample_limit(query);
    if (!read) return query_rejection(read.error());
    const std::uint64_t limit = read->value_or(kDefaultSampleLimit);
    if (limit > kMaxSampleLimit)
        return error_response(
            ApiError{400, fmt::format("Sample limit {} is too large: at most {} rows", limit, kMaxSampleLimit), {}});

    log::info(kTarget, "Generating {} sample records for entity '{}' in job '{}'", limit, entity, job_id);
    // Holding this pointer keeps the job alive to the end; found, the generators' names and keys
    // all point into it.
    const std::shared_ptr<const DataGenJob> job = state.get_job(job_id);
    if (!job) return error_response(ApiError{404, fmt::format("Job not found: {}", job_id), {}});
    const DomainEntity* found = find_entity(*job, entity);
    if (!found) return error_response(ApiError{404, fmt::format("Entity not found: {}", entity), {}});

    std::vector<std::pair<std::string_view, fake::SharedValueGenerator>> generators;
    generators.reserve(found->columns.size());
    for (const DomainEntityColumn& column : found->columns) {
        auto built = fake::generator_for_rule(column.generation_rule);
        if (!built)
            return error_response(ApiError{
                500, fmt::format("Failed to create generator for {}: {}", column.name, built.error().message()), {}});
        generators.emplace_back(column.name, std::move(*built));
    }

    // Each column's place in a row: a repeated name keeps its first position and
    // takes the later column's value. Worked out once, not per row.
    std::vector<std::string_view> keys;
    // For columns a, b, a the keys become a, b and the slots 0, 1, 0.
    std::vector<std::size_t> slot_of_column;
    {
        std::unordered_map<std::string_view, std::size_t> slot_by_name;
        for (const auto& [name, generator] : generators) {
            auto [it, inserted] = slot_by_name.try_emplace(name, keys.size());
            if (inserted) keys.push_back(name);
            slot_of_column.push_back(it->second);
        }
    }

    // Named by the path's text, as sent, even when the entity was found by its id.
    fake::GenerationContext context = fake::new_generation_context(std::string(entity));
    std::string body;
    // A first guess at the size; the text grows as needed beyond it.
    constexpr std::size_t kInitialReserve = std::size_t{4} << 20;
    // With limit 100 and 5 keys this reserves 128 + 100 * (16 + 120) = 13728 bytes; large requests
    // stop at 4 MiB.
    body.reserve(
        std::min<std::size_t>(kInitialReserve, 128 + static_cast<std::size_t>(limit) * (16 + keys.size() * 24)));
    body.append("{\"entity\":");
    json::append_string(body, entity);
    body.append(",\"count\":");
    // The count can be written ahead of the rows because each pass of the loop adds exactly one;
    // limit 0 gives an empty array.
    json::append_u64(body, limit);
    body.append(",\"samples\":[");
    std::vector<json::Value> cells(keys.size());
    for (std::uint64_t i = 0; i < limit; ++i) {
        context.row_index = i;
        for (std::size_t c = 0; c < generators.size(); ++c) {
            context.column_name = generators[c].first;
            auto value = generators[c].second->generate(context);
            // Columns sharing a slot all generate, and the last one's value stays. Every slot has
            // at least one column, so no cell carries over from the previous row.
            cells[slot_of_column[c]] =
                value ? std::move(*value) : json::Value::string(fmt::format("[Error: {}]", value.error().message()));
        }
        if (i) body.push_back(',');
        body.push_back('{');
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (k) body.push_back(',');
            json::append_string(body, keys[k]);
            body.push_back(':');
            json::write_compact(body, cells[k]);
        }
        body.push_back('}');
    }
    body.append("]}");
    return Response::json(200, std::move(body));
}

}  // namespace quenza::api
