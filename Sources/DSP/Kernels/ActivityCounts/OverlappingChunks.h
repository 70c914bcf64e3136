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

    // feed in two steps, for callers that run the kernel themselves (on two buffers at once):
    // the buffer the kernel sees for the next chunk, and of the kernel's outputs for a buffer
    // those to keep. Buffers are taken and their outputs kept in the order of the chunks.
    ScalarSeries nextBuffer(const ScalarSeries& chunk);
    ScalarSeries keepNew(const ScalarSeries& computed);

private:
    Kernel kernel;
    ScalarSeries carried;
    quint32 lastOut = 0;
};

} // namespace Dsp
