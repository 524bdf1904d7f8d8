#include "transfer_loop.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace corvane::ipc::detail {
namespace {

// How long the loop sleeps at most when neither a socket, a timer of
// libcurl's nor a wake asks for it.
constexpr int kPollMs = 1000;

CURLM* new_multi() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("cannot start the HTTP transfer loop");
    return multi;
}

}  // namespace

TransferLoop::TransferLoop() : multi_(new_multi(), &curl_multi_cleanup) {
    thread_ = std::thread([this] { run(); });
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    curl_multi_wakeup(multi_.get());
    thread_.join();
}

void TransferLoop::submit(std::unique_ptr<TransferJob> job) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_.get());
}

void TransferLoop::wake() { curl_multi_wakeup(multi_.get()); }

bool TransferLoop::start(Running& running) {
    for (;;) {
        running.handle = running.job->next();
        if (running.handle == nullptr) return false;
        if (curl_multi_add_handle(multi_.get(), running.handle) == CURLM_OK) return true;
        running.job->finished(CURLE_FAILED_INIT);
    }
}

void TransferLoop::drop(Running& running) {
    if (running.handle != nullptr) curl_multi_remove_handle(multi_.get(), running.handle);
    running.handle = nullptr;
    running.job->abandoned();
}

void TransferLoop::run() {
    for (;;) {
        std::vector<std::unique_ptr<TransferJob>> incoming;
        bool ending = false;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
            ending = ending_;
        }
        for (auto& job : incoming) {
            Running running{std::move(job)};
            if (ending) drop(running);
            else if (start(running)) running_.push_back(std::move(running));
        }
        if (ending) {
            for (auto& running : running_) drop(running);
            running_.clear();
            return;
        }

        std::erase_if(running_, [this](Running& running) {
            if (!running.job->stopped()) return false;
            drop(running);
            return true;
        });

        int still_running = 0;
        curl_multi_perform(multi_.get(), &still_running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result;  // read before the handle goes
            const auto it =
                std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.handle == handle; });
            if (it == running_.end()) continue;
            curl_multi_remove_handle(multi_.get(), handle);
            it->handle = nullptr;
            it->job->finished(code);
            if (!start(*it)) running_.erase(it);
        }

        curl_multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr);
    }
}

}  // namespace corvane::ipc::detail
