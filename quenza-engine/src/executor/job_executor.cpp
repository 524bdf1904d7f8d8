/*
 * Runs data generation jobs from the opening of the sink to its finalization, either on the
 * calling thread or, through async_execute(), on a thread per run. execute() opens the sink, lets
 * generate() feed entity batches through a bounded channel to the writer threads, and then
 * finalizes the sink unless the server is stopping. A RunOutcome collects how the run ended, and
 * the registry supplies the progress sender and the cancel flag under the run's id. The order
 * matters: the channel closes before the writers are joined, and the writers are gone before the
 * sink is finalized.
 */
#include "quenza-engine/job_executor.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "consumer_worker.hpp"
#include "generate_entity.hpp"
#include "quenza-model/elapsed.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/entity_files.hpp"
#include "quenza-sink/factory.hpp"
#include "run_context.hpp"
#include "run_outcome.hpp"

namespace quenza::engine {

namespace asio = boost::asio;
using detail::kLogTarget;

// Threads of the runs started by async_execute. A finished thread parks its
// handle in `finished`; the next start (or the destructor) joins it.
struct JobExecutor::RunThreads {
    // Guards all the members below; `idle` is signalled whenever a thread leaves `running`.
    std::mutex mutex;
    std::condition_variable idle;
    std::unordered_map<std::uint64_t, std::thread> running;
    std::vector<std::thread> finished;
    std::uint64_t next_id = 0;

    template <class F>
    void start(F body) {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            // Taken out under the lock but joined after it is released, so that joining does not
            // hold up other runs that want to start or park.
            done.swap(finished);
            const std::uint64_t id = next_id++;
            // Emplaced with the mutex held: even a body that returns at once waits for the lock
            // below, and so finds its own entry.
            running.emplace(id, std::thread([this, id, body = std::move(body)]() mutable {
                                body();
                                std::lock_guard l(mutex);
                                auto it = running.find(id);
                                // A thread cannot join itself, and destroying a joinable handle
                                // ends the process, so the handle is moved out before the entry is
                                // erased.
                                finished.push_back(std::move(it->second));
                                running.erase(it);
                                idle.notify_all();
                            }));
        }
        for (std::thread& t : done) t.join();
    }

    // Waits for the runs without cancelling them. The joins after the wait matter too: a thread
    // that has just parked its handle may still be releasing the mutex, which must not be
    // destroyed under it.
    ~RunThreads() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return running.empty(); });
        std::vector<std::thread> done = std::move(finished);
        lock.unlock();
        for (std::thread& t : done) t.join();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// Compares before adding, as the sum itself could wrap: with a at the maximum less 1 and b = 5, 5
// > 1 holds and the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void log_plan(const DataGenJob& job, std::string_view run_id) {
    log::info(kLogTarget, "Starting execution: job={}, run={}", job.id, run_id);
    log::info(kLogTarget, "Job has {} entities", job.entities.size());
    for (const DomainEntity& entity : job.entities) {
        log::info(kLogTarget, "Entity '{}' (table: {}): {} columns", entity.name, entity.table_name,
                  entity.columns.size());
        // An entity with 40 columns shows three of them, one with two columns shows both.
        const std::size_t shown = std::min<std::size_t>(entity.columns.size(), 3);
        for (std::size_t i = 0; i < shown; ++i) {
            const DomainEntityColumn& column = entity.columns[i];
            log::info(kLogTarget, "  Column '{}': type={}, rule={}", column.name, column.data_type,
                      fmt_generator_type_debug(column.generation_rule.type));
        }
    }
    log::info(kLogTarget, "Sink config: {}", sink_config_debug(job.sink));
}

// Entities by ascending generation order; equal orders keep declaration order.
std::vector<const DomainEntity*> generation_sequence(const DataGenJob& job) {
    // Pointers into job.entities, valid as long as the job is neither changed nor destroyed.
    std::vector<const DomainEntity*> order;
    order.reserve(job.entities.size());
    for (const DomainEntity& entity : job.entities) order.push_back(&entity);
    std::stable_sort(order.begin(), order.end(), [](const DomainEntity* a, const DomainEntity* b) {
        return a->generation_order < b->generation_order;
    });
    return order;
}

Result<std::uint64_t, ExecutionError> generate_entity_guarded(detail::RunContext& run, const DomainEntity& entity,
                                                              std::uint64_t target) {
    // A generator or allocation that throws fails the entity rather than
    // tearing down the run with its writers and sink.
    try {
        // What a helper thread threw also arrives here, rethrown by HelperChain::next(). By the
        // time it is caught, unwinding has joined the helpers.
        return detail::generate_entity(run, entity, target);
    } catch (const std::exception& e) {
        return make_err(ExecutionError::internal(e.what()));
    }
}

}  // namespace

JobExecutor::JobExecutor(asio::any_io_executor io, ExecutorSettings settings)
    : io_(std::move(io)), settings_(std::move(settings)), threads_(std::make_unique<RunThreads>()) {
    // Each setting must be at least 1: without a writer the channel would
    // fill and generation would wait for ever.
    settings_.batch_channel_capacity = std::max<std::uint64_t>(settings_.batch_channel_capacity, 1);
    settings_.consumer_count = std::max<std::uint64_t>(settings_.consumer_count, 1);
    // With 0 the generation loop would not advance, and target / rows_per_batch would divide by
    // zero.
    settings_.rows_per_batch = std::max<std::uint64_t>(settings_.rows_per_batch, 1);
    // Used as a divisor when generate_entity() decides whether to report.
    settings_.progress_interval = std::max<std::uint64_t>(settings_.progress_interval, 1);
}

// Defined here, where RunThreads is a complete type. Destroying threads_ blocks until the runs
// started by async_execute() have ended.
JobExecutor::~JobExecutor() = default;

void JobExecutor::register_run(std::string_view run_id) { registry_.register_run(run_id); }

std::optional<ProgressReceiver> JobExecutor::subscribe_progress(std::string_view run_id) const {
    return registry_.subscribe_progress(run_id);
}

bool JobExecutor::cancel(std::string_view run_id) const { return registry_.cancel(run_id); }

void JobExecutor::stop() {
    // Set before the cancels go out: a run that ends because of its cancel must already see
    // stopping_, or it would finalize its sink.
    stopping_.store(true, std::memory_order_seq_cst);
    registry_.cancel_all();
}

// Counts the runs started by async_execute(); a direct call of execute() has no entry here.
std::size_t JobExecutor::running_runs() const {
    std::lock_guard lock(threads_->mutex);
    return threads_->running.size();
}

// The sink is initialized last, so a job refused by the file check has not yet touched it through
// initialize().
Result<sink::SharedSink, ExecutionError> JobExecutor::open_sink(const DataGenJob& job, const VolumeMap& volumes) const {
    // A factory in the settings takes the place of the built-in one.
    auto created = settings_.sink_factory ? settings_.sink_factory(job.sink) : sink::create_sink(job.sink);
    if (!created) return make_err(ExecutionError(std::move(created).error()));
    // Before anything is written: the entities that get rows, by the name the sink sees.
    std::vector<std::string> writing;
    // Entities with a target of 0 are left out, as they cannot clash with another over a file.
    for (const DomainEntity* entity : generation_sequence(job))
        if (detail::entity_target(*entity, volumes) > 0) writing.push_back(entity->name);
    if (auto shared = sink::check_one_entity_per_file(job.sink, writing); !shared)
        return make_err(ExecutionError(std::move(shared).error()));
    sink::SharedSink shared_sink = std::move(created).value();
    if (auto init = shared_sink.with_exclusive([](sink::Sink& s) { return s.initialize(); }); !init)
        return make_err(ExecutionError(std::move(init).error()));
    return shared_sink;
}

ExecuteResult JobExecutor::execute(const DataGenJob& job, std::string run_id, const VolumeMap& volumes) {
    const Clock::time_point started = Clock::now();
    log_plan(job, run_id);
    // Lives outside the try block so that the handler below can still report the failure through
    // it.
    detail::RunOutcome outcome(registry_.progress_sender(run_id), job.id, run_id, io_, registry_,
                               settings_.cleanup_delay);
    // Held for the whole call, because generate(), the run context and the helpers refer to the
    // flag by reference.
    const CancelFlag cancel_flag = registry_.cancel_flag(run_id);

    // A sink, allocation or thread start that throws ends the run like a failure.
    try {
        std::uint64_t total_records = 0;
        for (const DomainEntity& entity : job.entities)
            total_records = saturating_add(total_records, detail::entity_target(entity, volumes));
        // Sent before the sink is opened, so a sink that fails to open is reported after a start
        // event.
        outcome.progress().send(progress::Start{job.id, run_id, total_records});

        auto opened = open_sink(job, volumes);
        if (!opened) {
            ExecutionError err = std::move(opened).error();
            // The message is read before the error is moved into the return value.
            outcome.failed(err.message());
            return make_err(std::move(err));
        }
        const sink::SharedSink shared_sink = std::move(opened).value();

        ExecutionResult result;
        result.run_id = run_id;
        result.job_id = job.id;
        // Returns after the writers are joined, so nothing else of this run is writing when the
        // sink is finalized.
        std::optional<std::string> write_failure = generate(job, volumes, shared_sink, *cancel_flag, outcome, result);
        if (stopping_.load(std::memory_order_seq_cst)) {
            // The server stops: what the sink would write at its end is not written, so
            // no file of the run appears half made; appended rows stay as they are.
            outcome.cancelled();
            log::info(kLogTarget, "Run {} stopped with the server; its sink is not finalized", run_id);
        } else {
            finalize_sink(shared_sink, std::move(write_failure), outcome);
        }

        result.duration_ms = elapsed_ms(started);
        // Reached after a failed or cancelled generation as well. Such a run still returns an
        // ExecutionResult, with the end told by its status; an error is returned when the sink
        // does not open or something throws.
        outcome.finished(result.total_rows, result.duration_ms, static_cast<std::uint64_t>(result.workloads.size()));
        // Must come before the log line below, which reads the status from the result.
        outcome.record(result);
        log::info(kLogTarget, "Execution complete: job={}, run={}, status={}, rows={}, duration={}ms", job.id, run_id,
                  result.status, result.total_rows, result.duration_ms);
        return result;
    } catch (const std::exception& e) {
        ExecutionError err = ExecutionError::internal(e.what());
        outcome.failed(err.message());
        return make_err(std::move(err));
    }
}

std::optional<std::string> JobExecutor::generate(const DataGenJob& job, const VolumeMap& volumes,
                                                 const sink::SharedSink& sink, const std::atomic<bool>& cancel_flag,
                                                 detail::RunOutcome& outcome, ExecutionResult& result) {
    // Declared before the workers, which hold a reference to it until they are joined.
    detail::WriteLedger ledger;
    auto channel = make_bounded_channel<EntityBatch>(settings_.batch_channel_capacity);
    // Declared before the sender so that, however this scope ends, the
    // channel closes before the writers are joined.
    detail::ConsumerWorkers workers;
    // Moved out of `channel`, which is declared before the workers and so would be destroyed after
    // their join; a sender left there would keep them waiting.
    BoundedSender<EntityBatch> batches = std::move(channel.first);
    workers.start(settings_.consumer_count, std::move(channel.second), sink, ledger, stopping_);

    std::vector<Workload> workloads;
    detail::RunContext run{settings_, outcome.progress(), cancel_flag, batches, workloads, stopping_};
    for (const DomainEntity* entity : generation_sequence(job)) {
        if (run.cancelled()) break;
        const std::uint64_t target = detail::entity_target(*entity, volumes);
        auto rows = generate_entity_guarded(run, *entity, target);
        if (rows) {
            // Includes the rows of an entity cut short by a cancel, which returns its count as a
            // success.
            result.total_rows = saturating_add(result.total_rows, *rows);
            continue;
        }
        std::string text = rows.error().message();
        log::error(kLogTarget, "Entity generation failed: {}", text);
        // The first entity that fails ends the sequence. Batches already sent are still written,
        // as the writers drain the channel first.
        outcome.failed(std::move(text), entity->id);
        break;
    }
    // A cancel that came while the last entity was generated still counts: the
    // caller was already told that the run will end cancelled.
    if (run.cancelled()) outcome.cancelled();

    // Writers receive until the channel is closed, so the join on the next line would not return
    // without this.
    batches.close();
    for (const std::string& failure : workers.join()) log::warn(kLogTarget, "Consumer task failed: {}", failure);
    result.workloads = std::move(workloads);
    // Read after the join, when the count is final. It can be lower than total_rows, which counts
    // generated rows: failed writes and batches dropped by a stop are missing from it.
    result.rows_written = ledger.rows_written();
    return ledger.first_failure();
}

void JobExecutor::finalize_sink(const sink::SharedSink& sink, std::optional<std::string> write_failure,
                                detail::RunOutcome& outcome) {
    if (auto fin = sink.with_exclusive([](sink::Sink& s) { return s.finalize(); }); !fin) {
        log::error(kLogTarget, "Sink finalization failed: {}", fin.error());
        // A write failure came earlier and is kept; the finalization error is then just logged.
        if (!write_failure) write_failure = fin.error().message();
    }
    // Rows that never reached the sink make the run a failure, reported once the
    // sink is finalized, a cancelled run's too: its files are not what a cancel
    // promises. A run that already sent its terminal event keeps it.
    if (write_failure) outcome.failed(std::move(*write_failure));
}

asio::awaitable<ExecuteResult> JobExecutor::async_execute(std::shared_ptr<const DataGenJob> job, std::string run_id,
                                                          VolumeMap volumes) {
    // Owns the job, the id and the volumes, since the run goes on in another thread after the
    // initiation returns.
    auto initiate = [this, job = std::move(job), run_id = std::move(run_id),
                     volumes = std::move(volumes)](auto handler) mutable {
        // Tracked work keeps the handler's execution context from running out of work while the
        // run proceeds on a thread that context does not know about.
        auto work =
            asio::prefer(asio::get_associated_executor(handler, io_), asio::execution::outstanding_work.tracked);
        threads_->start([this, job = std::move(job), run_id = std::move(run_id), volumes = std::move(volumes),
                         handler = std::move(handler), work]() mutable {
            // Catches what execute() throws outside its own try block, for instance while logging
            // the plan, so that the awaiting coroutine gets an error and the thread body does not
            // throw it.
            auto outcome = [&]() -> ExecuteResult {
                try {
                    return execute(*job, std::move(run_id), volumes);
                } catch (const std::exception& e) {
                    return make_err(ExecutionError::internal(e.what()));
                }
            }();
            // Posted rather than called, so the coroutine resumes on its own executor and not on
            // the run's thread, which can then end.
            asio::post(work,
                       [h = std::move(handler), r = std::move(outcome)]() mutable { std::move(h)(std::move(r)); });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(ExecuteResult)>(std::move(initiate),
                                                                                                 asio::use_awaitable);
}

}  // namespace quenza::engine
