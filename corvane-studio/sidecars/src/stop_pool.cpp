#include "stop_pool.hpp"

namespace corvane::sidecars::detail {

asio::thread_pool& stop_pool() {
    // A stop runs its steps one after another; the rest is for the page's own
    // stop commands and for steps left running past their bound.
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

}  // namespace corvane::sidecars::detail
