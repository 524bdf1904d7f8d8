#pragma once
// GET /api/v1/jobs/datagen/{job_id}/sample/{entity}?limit=n: a few rows of one
// entity of a stored job, made by the same generators the engine builds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "quenza-model/result.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

inline constexpr std::uint64_t kDefaultSampleLimit = 5;
//! Every sample row is held in memory until the answer is written.
inline constexpr std::uint64_t kMaxSampleLimit = 10000;

//! The "limit" of the query (other keys are ignored), or nothing when absent;
//! the error text when it is repeated or not an unsigned integer.
Result<std::optional<std::uint64_t>, std::string> read_sample_limit(std::string_view query);

//! 200 {"entity","count","samples"}; 400 for a bad query or a limit above the
//! cap; 404 for an unknown job or entity; 500 when a generator cannot be built.
Response get_sample(const ApiState& state, std::string_view job_id, std::string_view entity, std::string_view query);

}  // namespace quenza::api
