#pragma once

#include <QList>
#include <QVector>

// The numeric kernels of the processors: plain functions and small state objects over arrays,
// Qt Core only. They never touch tracks, threads or settings; the processors read tracks chunk
// by chunk and hand the arrays in. Every kernel guards its own inputs: short lists, empty runs,
// windows that do not fit and indices out of range give no output, never a read outside an
// array.
namespace Dsp {

// Samples of one scalar quantity, ascending by sample number. Where the two arrays differ in
// length, a kernel uses the shorter length.
struct ScalarSeries
{
    QVector<quint32> numbers;
    QVector<double> values;

    int size() const { return qMin(numbers.size(), values.size()); }
    bool isEmpty() const { return size() == 0; }
    void append(quint32 number, double value)
    {
        numbers.append(number);
        values.append(value);
    }
    // The samples of other after these.
    void append(const ScalarSeries& other)
    {
        numbers += other.numbers.mid(0, other.size());
        values += other.values.mid(0, other.size());
    }
};

// Samples of a vector quantity (one row of columns per sample), ascending by sample number.
struct VectorSeries
{
    QVector<quint32> numbers;
    QVector<QList<double>> rows;

    int size() const { return qMin(numbers.size(), rows.size()); }
    bool isEmpty() const { return size() == 0; }
};

} // namespace Dsp
