#pragma once
// Delivery of envelopes to the collector over HTTP(S). Blocks the calling
// thread for at most the timeout. Any thread.

#include <chrono>
#include <string>
#include <string_view>

#include "corvane-reporting/dsn.hpp"
#include "quenza-model/result.hpp"

namespace corvane::reporting {

inline constexpr std::chrono::milliseconds kDefaultSendTimeout{3000};

//! Prepares libcurl, once per process; later calls do nothing. The reporter
//! calls it when it starts, before a failure needs it.
void init_transport();

//! POSTs `envelope` to the DSN's envelope endpoint with the auth header.
//! A 2xx answer is success; anything else, including a transfer error or the
//! timeout, is an error text that names neither the key nor the contents.
quenza::Result<void, std::string> send_envelope(const Dsn& dsn, std::string_view envelope,
                                                std::chrono::milliseconds timeout = kDefaultSendTimeout);

}  // namespace corvane::reporting
