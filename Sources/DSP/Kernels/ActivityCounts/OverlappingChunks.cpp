/*
 * Wraps a windowed kernel for chunked input: the buffer grows by each chunk, the kernel runs over
 * it, and lastOut, carried between calls, decides which outputs are new.
 */
#include "OverlappingChunks.h"

namespace Dsp {

OverlappingChunks::OverlappingChunks(Kernel kernel)
    : kernel(std::move(kernel))
{
}

ScalarSeries OverlappingChunks::feed(const ScalarSeries& chunk)
{
    return keepNew(kernel(nextBuffer(chunk)));
}

ScalarSeries OverlappingChunks::nextBuffer(const ScalarSeries& chunk)
{
    // Trimmed before the append, so the new chunk stays whole behind the overlap: 1000 carried
    // samples shrink to positions 360 to 999.
    const int kept = carried.size();
    if (kept > kOverlap) {
        carried.numbers = carried.numbers.mid(kept - kOverlap, kOverlap);
        carried.values = carried.values.mid(kept - kOverlap, kOverlap);
    }
    carried.append(chunk);
    return carried;
}

ScalarSeries OverlappingChunks::keepNew(const ScalarSeries& computed)
{
    ScalarSeries out;
    for (int i = 0; i < computed.size(); ++i) {
        const quint32 number = computed.numbers.at(i);
        if (number > lastOut) {
            out.append(number, computed.values.at(i));
            lastOut = number;
        }
    }
    return out;
}

} // namespace Dsp
