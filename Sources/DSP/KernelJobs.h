#pragma once

#include <functional>
#include <vector>

// Runs numeric kernels of one processing step side by side and returns when all are done.
//
// A job is a pure computation over arrays that nothing else touches until runAll returns: no
// track, no chunk, no signal, no lock, no log line. The jobs run on a pool of their own (one
// thread per core, at most four), never the global pool the kit pipelines run on, and a job
// never waits for anything; so a pipeline thread may wait for its jobs without tying up a thread
// that another pipeline needs. The calling thread runs the last job itself. Inputs written
// before runAll and outputs read after it need no further synchronisation.
namespace KernelJobs {

void runAll(const std::vector<std::function<void()>>& jobs);

} // namespace KernelJobs
