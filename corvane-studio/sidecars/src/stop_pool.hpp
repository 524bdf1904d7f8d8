#pragma once
// Where the blocking steps of the sidecars' stops run (signals, the waits
// for processes to end, port clean-ups): threads of their own, so that a stop
// never queues behind the page's work on the shared blocking pool (file reads
// that may wait for a minute). Never joined: a step that
// outlives its bound does not hold up the exit (a result that comes after the
// runtime's end is dropped).

#include "corvane-core/runtime/runtime.hpp"

namespace corvane::sidecars::detail {

asio::thread_pool& stop_pool();

//! Runs the blocking stop step `f` on the stop pool; the awaiting task
//! resumes on its own executor. Build `f` as a named local (see spawn_blocking).
template <class F>
Task<std::invoke_result_t<F>> run_stop_step(Runtime& rt, F f) {
    return spawn_blocking_on(rt, stop_pool(), std::move(f));
}

}  // namespace corvane::sidecars::detail
