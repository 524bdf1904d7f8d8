/*
 * Runs HTTP transfers for many jobs on one thread. Jobs arrive through a queue under the mutex,
 * and the loop thread moves them into a list of its own, which needs no lock. Each round takes in
 * new jobs, drops stopped ones, lets libcurl move bytes, reports ended handles, looks for silence
 * and then sleeps until a socket, a timer or a wakeup. A job whose handle ended is asked for its
 * next one in the same round and leaves the list when it has none.
 */
#include "transfer_loop.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace corvane::ipc::detail {
namespace {

// How long the loop sleeps at most when neither a socket, a timer of
// libcurl's nor a wake asks for it; silence is looked for at least this often.
constexpr int kPollMs = 1000;
// How often, at most, the handles are looked at for silence.
constexpr auto kSilenceLook = std::chrono::milliseconds(250);

// libcurl's global setup must come before its other calls and runs once, however many loops are
// made. A throw here leaves the constructor before its thread exists, so there is nothing to join.
CURLM* new_multi() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("cannot start the HTTP transfer loop");
    return multi;
}

// A transfer's connection is the shell's alone: no program the shell or
// WebKit starts meanwhile inherits it (and keeps it open after the transfer).
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // The flag is part of the socket call itself: setting it afterwards with fcntl would leave a
    // moment in which another thread's fork and exec could inherit the descriptor.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The g format drops trailing zeros: 30000 ms gives "30 s" and 1500 ms gives "1.5 s".
std::string seconds(std::chrono::milliseconds d) {
    return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000);
}

}  // namespace

TransferLoop::TransferLoop(TransferLimits limits)
    : limits_(limits),
      multi_(new_multi(), &curl_multi_cleanup),
      connect_cut_("no connection within " + seconds(limits.connect)),
      silence_cut_("nothing received for " + seconds(limits.silence)) {
    // Started in the body, when every other member is built, because run uses them from its first
    // round.
    thread_ = std::thread([this] { run(); });
}

TransferLoop::~TransferLoop() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // libcurl remembers a wakeup sent while nobody polls and lets the next poll return at once, so
    // the flag set just before is seen even when the loop is in the middle of a round.
    curl_multi_wakeup(multi_.get());
    // The join must come before the members go: the thread takes its handles out of multi_ while
    // ending, and only then is multi_ cleaned up.
    thread_.join();
}

void TransferLoop::submit(std::unique_ptr<TransferJob> job) {
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back(std::move(job));
    }
    // Sent after the push, so the round it causes finds the job in the queue.
    curl_multi_wakeup(multi_.get());
}

void TransferLoop::wake() { curl_multi_wakeup(multi_.get()); }

bool TransferLoop::start(Running& running) {
    for (;;) {
        running.handle = running.job->next();
        if (running.handle == nullptr) return false;
        curl_easy_setopt(running.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
        curl_easy_setopt(running.handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        // No real count is -1, so the first look for silence takes the handle as having moved and
        // stores its true counts.
        running.received = running.sent = -1;
        running.head_bytes = -1;
        running.moved = Clock::now();
        if (curl_multi_add_handle(multi_.get(), running.handle) == CURLM_OK) return true;
        // A handle libcurl refuses is reported like a failed transfer, and the job is asked again,
        // until one is accepted or it returns null.
        running.job->finished(CURLE_FAILED_INIT, {});
    }
}

// The handle is null for a job that was still queued when the loop ended; such a job is only told
// that it is abandoned.
void TransferLoop::drop(Running& running) {
    if (running.handle != nullptr) curl_multi_remove_handle(multi_.get(), running.handle);
    running.handle = nullptr;
    running.job->abandoned();
}

bool TransferLoop::ended(Running& running, CURLcode code, std::string_view cut) {
    // Taken out before finished is called, since the job owns the handle and may reuse or free it
    // there.
    curl_multi_remove_handle(multi_.get(), running.handle);
    running.handle = nullptr;
    // The only limit libcurl itself keeps is the connection's.
    if (cut.empty() && code == CURLE_OPERATION_TIMEDOUT) cut = connect_cut_;
    running.job->finished(code, cut);
    return start(running);
}

void TransferLoop::cut_silent(Clock::time_point now) {
    // The predicate also acts: a silent handle is ended inside it, and the entry is kept when the
    // job goes straight on with another handle.
    std::erase_if(running_, [&](Running& running) {
        curl_off_t received = 0, sent = 0;
        long head_bytes = 0;
        curl_easy_getinfo(running.handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(running.handle, CURLINFO_SIZE_UPLOAD_T, &sent);
        // Header bytes are counted too, so a response that has sent only headers so far still
        // counts as moving.
        curl_easy_getinfo(running.handle, CURLINFO_HEADER_SIZE, &head_bytes);
        if (running.job->holding() || received != running.received || sent != running.sent ||
            head_bytes != running.head_bytes) {
            running.received = received;
            running.sent = sent;
            running.head_bytes = head_bytes;
            // This is the time of the look, not of the byte, so a cut comes slightly later than
            // the limit. While a job holds its handle the time is renewed, and the silence is
            // counted afresh from the last such look.
            running.moved = now;
            return false;
        }
        // Before the connection, its own limit counts (it is the shorter one).
        curl_off_t connected_us = 0;
        curl_easy_getinfo(running.handle, CURLINFO_CONNECT_TIME_T, &connected_us);
        if (connected_us == 0 || now - running.moved < limits_.silence) return false;
        return !ended(running, CURLE_OPERATION_TIMEDOUT, silence_cut_);
    });
}

void TransferLoop::run() {
    for (;;) {
        std::vector<std::unique_ptr<TransferJob>> incoming;
        bool ending = false;
        {
            std::lock_guard lock(mutex_);
            // Swapping keeps the lock short and lets the jobs be called with the mutex free.
            incoming.swap(incoming_);
            ending = ending_;
        }
        for (auto& job : incoming) {
            Running running;
            running.job = std::move(job);
            if (ending) drop(running);
            else if (start(running)) running_.push_back(std::move(running));
        }
        if (ending) {
            for (auto& running : running_) drop(running);
            running_.clear();
            return;
        }

        // Stopped jobs go before the perform below, so no more of their bytes are moved; the
        // others may resume a paused handle in time for it.
        std::erase_if(running_, [this](Running& running) {
            if (running.job->stopped()) {
                drop(running);
                return true;
            }
            running.job->woken();
            return false;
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
            if (!ended(*it, code, {})) running_.erase(it);
        }
        // Busy traffic can cause many rounds a second; this keeps the walk over all handles to at
        // most four.
        if (const auto now = Clock::now(); now >= next_look_) {
            cut_silent(now);
            next_look_ = now + kSilenceLook;
        }

        curl_multi_poll(multi_.get(), nullptr, 0, kPollMs, nullptr);
    }
}

}  // namespace corvane::ipc::detail
