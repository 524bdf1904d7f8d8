#pragma once
// One thread that drives every HTTP transfer of the page on a libcurl multi
// handle: a transfer that waits on the network (a response stream held open,
// a slow server) holds no thread, so the commands that need the runtime's
// blocking pool never queue behind transfers.
//
// Threads: submit and wake from any thread; every call into a job, and every
// libcurl call on its handles, on the loop's own thread.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::ipc::detail {

//! One transfer as the loop drives it: one easy handle after another (a
//! redirect's hops), until it has no next one.
class TransferJob {
public:
    virtual ~TransferJob() = default;

    //! The handle to run now, owned by the job; null when the job is over. The
    //! loop takes the handle out of the multi handle before it calls the job
    //! again and before it drops the job.
    virtual CURL* next() = 0;
    //! The handle of the last `next` has ended with `code`.
    virtual void finished(CURLcode code) = 0;
    //! True once the job is to end where it is (looked at on every wake).
    virtual bool stopped() const = 0;
    //! The loop drops the job before its end: stopped, or the loop is ending.
    virtual void abandoned() = 0;
};

class TransferLoop {
public:
    TransferLoop();
    //! Abandons every job and joins the thread. Nothing in it blocks: a name
    //! still being resolved is left to its resolver thread.
    ~TransferLoop();
    TransferLoop(const TransferLoop&) = delete;
    TransferLoop& operator=(const TransferLoop&) = delete;

    //! Hands `job` to the loop, which asks it for its first handle at once.
    void submit(std::unique_ptr<TransferJob> job);
    //! Makes the loop look at its jobs' `stopped` now.
    void wake();

private:
    struct Running {
        std::unique_ptr<TransferJob> job;
        CURL* handle = nullptr;
    };

    void run();
    //! Asks `job` for its next handle and adds it; false when the job is over.
    bool start(Running& running);
    void drop(Running& running);

    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TransferJob>> incoming_;  // under mutex_
    bool ending_ = false;                                 // under mutex_
    std::vector<Running> running_;                        // the loop thread's
    std::thread thread_;
};

}  // namespace corvane::ipc::detail
