// A run judged in several worker processes (--jobs N): this process lists
// the pages and keeps the books; the workers (worker_main.h) judge. Pages
// are handed out in small chunks in input order, answered pages wait until
// every page before them is in the books, so that results and outputs are
// those of a run of one process, byte for byte.
//
//   WorkerPool::Start   start the workers and wait until their engine scripts ran
//   WorkerPool::Run     hand out every task, feed the books in order; the run's outcome
//
// A worker that ends while it judges (a crash, a kill) makes that page an
// error, naming how it ended; its other pages go to a worker started in its
// place. A request to stop (Ctrl-C, SIGTERM) stops every worker, then the
// books finish as a cancelled run does.
#pragma once

#include "host/batch/console.h"
#include "host/batch/page_tasks.h"
#include "host/batch/run_books.h"
#include "host/batch/run_plan.h"
#include "host/system/host_system.h"

#include <memory>
#include <string>
#include <vector>

namespace blankpage::workers {

class WorkerPool {
public:
    // plan: the run's, sent to every worker as it starts (with
    // plan.processes set: the workers' decode threads); tasks, plan and
    // cancel must outlive the pool.
    WorkerPool(const batch::PageTasks& tasks, const batch::RunPlan& plan, const system::CancelWatch& cancel);
    // Stops the workers still running and reaps them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // How the workers started: every one ran the engine script, or this
    // system could not start them, and the run judges in this process.
    struct Startup {
        bool unavailable = false;
        std::string why;  // with unavailable: why, in the user's words
    };
    // Starts workers processes (at least 1) and waits until each has run
    // the engine script (also when a request to stop came meanwhile). A
    // Setup failure when a worker cannot judge, its reason ("the engine
    // script failed: ...").
    page::Result<Startup> Start(unsigned workers);
    // Judges every task in the workers, each page taken by books (Start
    // called already) in input order; then books.Finish: the run's outcome.
    page::Status Run(batch::RunBooks& books, batch::Console& console);

    class Pool;

private:
    std::unique_ptr<Pool> pool_;
};

}  // namespace blankpage::workers
