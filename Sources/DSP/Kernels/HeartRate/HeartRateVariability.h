#pragma once

#include <QList>

namespace Dsp {

// Heart-rate variability over a sliding 10-minute window of RR intervals, fed interval by
// interval: for every interval after a non-zero one, the difference to it, the SDNN of the
// window's intervals (0 below two) and the RMSSD of the window's differences. An interval of 0
// gives nothing for the interval after it.
class HeartRateVariability
{
public:
    static constexpr quint32 kWindow = 38400; // 10 min at 64 Hz

    // [difference, SDNN, RMSSD]; empty when the interval gives no output.
    QList<double> add(quint32 sampleNumber, double interval);

private:
    struct Entry
    {
        quint32 number;
        double interval;
        double difference;
    };
    QList<Entry> window;
    double previous = 0.0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double sumOfSquaredDifferences = 0.0;
};

} // namespace Dsp
