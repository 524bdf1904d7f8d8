#pragma once
// Asking a sidecar over loopback HTTP whether it is up.
// Log target corvane_studio_lib::sidecar_manager. Tasks on the runtime; the
// HTTP exchange itself runs on the blocking pool.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane-core/runtime/runtime.hpp"
#include "quenza-model/result.hpp"

namespace corvane::health {

struct HealthCheckConfig {
    std::string_view path;       //!< appended to http://127.0.0.1:{port}
    std::uint64_t timeout_secs;  //!< whole exchange of one probe
    std::uint64_t interval_ms;   //!< pause before each probe of a wait
    std::uint32_t max_attempts;  //!< probes of a wait
};

inline constexpr HealthCheckConfig kPrimaryBackend{"/health", 2, 500, 120};
inline constexpr HealthCheckConfig kDataGenerator{"/health", 2, 500, 30};
inline constexpr HealthCheckConfig kOpenCode{"/session", 2, 500, 30};

//! Largest answer body a probe keeps: whatever answers on a probed port is
//! outside input.
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;

//! One GET of http://127.0.0.1:{port}{path}: the body as text on a 2xx
//! answer, else an error text ("Health check failed: 503 Service Unavailable"
//! for other statuses, "Health check failed: answer larger than 65536 bytes"
//! for a body past kMaxBodyBytes, the HTTP client's text for transport failures).
quenza::Result<std::string, std::string> probe(std::uint16_t port, std::string_view path,
                                               std::chrono::milliseconds timeout);

Task<quenza::Result<std::string, std::string>> health_check(Runtime& rt, std::uint16_t port, std::string_view path,
                                                            std::uint64_t timeout_secs);

//! One probe of `config` on `port` as attempt `attempt` of a wait, logged as a
//! wait logs it: "Health check passed on port {} (attempt {}/{})" at info when
//! it passes, "Health check attempt {}/{} on port {}" at debug when not.
//! `config` is a copy: the task may outlive the caller's.
Task<bool> logged_health_check(Runtime& rt, std::uint16_t port, HealthCheckConfig config, std::uint32_t attempt);

//! Probes up to max_attempts times, each after a pause of interval_ms; the
//! first 2xx answer ends the wait.
Task<quenza::Result<void, std::string>> wait_for_health(Runtime& rt, std::uint16_t port,
                                                        const HealthCheckConfig& config);

//! "Not Found" for 404; empty for a code without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace corvane::health
