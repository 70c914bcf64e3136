#pragma once

#include "DSP/Kernels/KernelSeries.h"

#include <functional>

namespace Dsp {

// Runs a windowed kernel over a track that arrives a chunk at a time. The kernel sees the new
// chunk behind the last kOverlap samples of the samples before it, so its filters have settled
// again by the time they reach the new samples; an output is kept only when its sample number
// lies after the last one kept (the windows recomputed in the overlap are dropped). The window
// grid therefore restarts at every buffer's first sample, and the first output of a recording
// that starts at sample number 0 is never kept.
class OverlappingChunks
{
public:
    // 10 s at 64 Hz.
    static constexpr int kOverlap = 640;
    using Kernel = std::function<ScalarSeries(const ScalarSeries& buffer)>;

    explicit OverlappingChunks(Kernel kernel);

    // The outputs the chunk adds, ascending.
    ScalarSeries feed(const ScalarSeries& chunk);

private:
    Kernel kernel;
    ScalarSeries carried;
    quint32 lastOut = 0;
};

} // namespace Dsp
