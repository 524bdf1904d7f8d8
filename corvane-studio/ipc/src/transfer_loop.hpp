#pragma once
// One thread that drives every HTTP transfer of the page on a libcurl multi
// handle: a transfer that waits on the network (a response stream held open,
// a slow server) holds no thread, so the commands that need the runtime's
// blocking pool never queue behind transfers.
//
// Nothing bounds a transfer while bytes move, however long it runs: a stream
// that follows a run for an hour is as welcome as a quick answer. The loop
// ends a handle only when it waits on the other side for too long (limits):
// to get its connection, or, once connected, for any byte to arrive or leave.
// Time in which a job holds its own handle back (its reader is behind) is no
// silence.
//
// Threads: submit and wake from any thread; every call into a job, and every
// libcurl call on its handles, on the loop's own thread.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::ipc::detail {

struct TransferLimits {
    //! To have a connection: the name resolved, TCP connected, TLS agreed.
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    //! Connected, with not one byte received or sent.
    std::chrono::milliseconds silence{std::chrono::minutes(5)};
};

//! One transfer as the loop drives it: one easy handle after another (a
//! redirect's hops), until it has no next one.
class TransferJob {
public:
    virtual ~TransferJob() = default;

    //! The handle to run now, owned by the job; null when the job is over. The
    //! loop takes the handle out of the multi handle before it calls the job
    //! again and before it drops the job. A job sets no time limit of its own
    //! on it, nor the way its sockets are opened: the loop sets the
    //! connection's limit and opens them close-on-exec.
    virtual CURL* next() = 0;
    //! The handle of the last `next` has ended with `code`. When the loop ended
    //! it at one of its limits, `cut` says which, as "no connection within
    //! 30 s" or "nothing received for 300 s" (`code` is then
    //! CURLE_OPERATION_TIMEDOUT); otherwise it is empty.
    virtual void finished(CURLcode code, std::string_view cut) = 0;
    //! True once the job is to end where it is (looked at on every wake).
    virtual bool stopped() const = 0;
    //! True while the job keeps its handle paused itself: no silence meanwhile.
    virtual bool holding() const { return false; }
    //! On every wake while its handle runs: a job may resume its paused handle here.
    virtual void woken() {}
    //! The loop drops the job before its end: stopped, or the loop is ending.
    virtual void abandoned() = 0;
};

class TransferLoop {
public:
    explicit TransferLoop(TransferLimits limits = {});
    //! Abandons every job and joins the thread. Nothing in it blocks: a name
    //! still being resolved is left to its resolver thread.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    //! Hands `job` to the loop, which asks it for its first handle at once.
    void submit(std::unique_ptr<TransferJob> job);
    //! Makes the loop look at its jobs (`stopped`, `woken`) now.
    void wake();

private:
    using Clock = std::chrono::steady_clock;
    struct Running {
        std::unique_ptr<TransferJob> job;
        CURL* handle = nullptr;
        // What moved on the handle when last looked at, and when it last moved.
        curl_off_t received = -1;
        curl_off_t sent = -1;
        long head_bytes = -1;
        Clock::time_point moved;
    };

    void run();
    //! Asks `job` for its next handle and adds it; false when the job is over.
    bool start(Running& running);
    void drop(Running& running);
    //! Ends the handles that have been silent for too long.
    void cut_silent(Clock::time_point now);
    //! The job's handle ended with `code`; the job is asked for its next one.
    //! False when the job is over.
    bool ended(Running& running, CURLcode code, std::string_view cut);

    const TransferLimits limits_;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TransferJob>> incoming_;  // under mutex_
    bool ending_ = false;                                 // under mutex_
    std::vector<Running> running_;                        // the loop thread's
    Clock::time_point next_look_;                         // the loop thread's: the next look for silence
    std::string connect_cut_, silence_cut_;               // what `finished` is told
    std::thread thread_;
};

}  // namespace corvane::ipc::detail
