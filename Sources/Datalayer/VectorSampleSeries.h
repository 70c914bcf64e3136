#pragma once

#include "Datalayer/SampleSeries.h"

#include <QList>
#include <QVarLengthArray>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <numeric>

// The vector samples of a chunk in flat arrays: ascending sample numbers, each at most once,
// the columns of all samples one after the other in one array of doubles, and where each
// sample's columns begin. A sample costs no allocation of its own, and a chunk grows by
// appending to three arrays, which keep their room once reserved. Samples nearly always arrive
// in ascending order, so adding one is an append; a number that is already there replaces its
// columns, and one that falls between others is inserted in place. Samples of one series may
// have different column counts (a file may hold such), although a track's samples rarely do.
class VectorSampleSeries
{
public:
    VectorSampleSeries() { m_starts.append(0); }

    int size() const { return m_numbers.size(); }
    bool isEmpty() const { return m_numbers.isEmpty(); }
    // Both only for a series that is not empty.
    quint32 firstNumber() const { return m_numbers.constFirst(); }
    quint32 lastNumber() const { return m_numbers.constLast(); }

    quint32 numberAt(int index) const { return m_numbers.at(index); }
    int columnsAt(int index) const { return int(m_starts.at(index + 1) - m_starts.at(index)); }
    // The columns of one sample, columnsAt(index) of them.
    const double* columnsOf(int index) const { return m_values.constData() + m_starts.at(index); }
    QList<double> valueAt(int index) const { return listOf(index); }
    const QVector<quint32>& numbers() const { return m_numbers; }
    // Every sample's columns as a list of its own.
    QVector<QList<double>> values() const { return valuesIn(0, size()); }
    // The samples at indices [begin, end) as lists.
    QVector<QList<double>> valuesIn(int begin, int end) const
    {
        QVector<QList<double>> lists;
        lists.reserve(end - begin);
        for (int i = begin; i < end; ++i)
            lists.append(listOf(i));
        return lists;
    }

    // Stores the columns under number; answers whether the number is new.
    bool insert(quint32 number, const double* columns, int count)
    {
        ownForWriting();
        if (m_numbers.isEmpty() || number > m_numbers.constLast()) {
            // Within the reserved room (see SampleNumbers::hasRoomFor) one copy per array.
            if (SampleNumbers::hasRoomFor(m_numbers, 1)
                && SampleNumbers::hasRoomFor(m_values, count)
                && SampleNumbers::hasRoomFor(m_starts, 1)) {
                *SampleNumbers::extendInRoom(m_numbers, 1) = number;
                std::copy_n(columns, count, SampleNumbers::extendInRoom(m_values, count));
                *SampleNumbers::extendInRoom(m_starts, 1) = quint32(m_values.size());
                return true;
            }
            m_numbers.append(number);
            appendColumns(columns, count);
            return true;
        }
        const int index = lowerBound(number);
        if (m_numbers.at(index) == number) {
            replaceColumns(index, columns, count);
            return false;
        }
        m_numbers.insert(index, number);
        const quint32 start = m_starts.at(index);
        m_values.insert(int(start), count, 0.0);
        std::copy(columns, columns + count, m_values.begin() + int(start));
        m_starts.insert(index + 1, start + quint32(count));
        shiftStarts(index + 2, count);
        return true;
    }
    // Samples that all come after the last one, in strictly ascending order and of columns each:
    // stored as the same inserts one by one would store them, in one copy per array.
    void appendAscending(const quint32* numbers, const double* values, int count, int columns)
    {
        if (count <= 0 || columns < 0)
            return;
        ownForWriting();
        const int size = m_numbers.size();
        // Within the reserved room (see SampleNumbers::hasRoomFor) one copy per array.
        if (SampleNumbers::hasRoomFor(m_numbers, count)
            && SampleNumbers::hasRoomFor(m_values, count * columns)
            && SampleNumbers::hasRoomFor(m_starts, count)) {
            std::copy_n(numbers, count, SampleNumbers::extendInRoom(m_numbers, count));
            std::copy_n(
                values, count * columns, SampleNumbers::extendInRoom(m_values, count * columns));
            quint32 start = m_starts.constLast();
            quint32* starts = SampleNumbers::extendInRoom(m_starts, count);
            for (int i = 0; i < count; ++i)
                starts[i] = start += quint32(columns);
            return;
        }
        m_numbers.resize(size + count);
        std::copy_n(numbers, count, m_numbers.begin() + size);
        const int valueCount = m_values.size();
        m_values.resize(valueCount + count * columns);
        std::copy_n(values, count * columns, m_values.begin() + valueCount);
        quint32 start = m_starts.constLast();
        m_starts.resize(size + 1 + count);
        quint32* starts = m_starts.data() + size + 1;
        for (int i = 0; i < count; ++i)
            starts[i] = start += quint32(columns);
    }
    bool insert(quint32 number, const QList<double>& value)
    {
        const QVarLengthArray<double, 16> columns(value.cbegin(), value.cend());
        return insert(number, columns.constData(), columns.size());
    }

    int lowerBound(quint32 number) const { return SampleNumbers::lowerBound(m_numbers, number); }
    int upperBound(quint32 number) const { return SampleNumbers::upperBound(m_numbers, number); }
    int indexOf(quint32 number) const { return SampleNumbers::indexOf(m_numbers, number); }

    void removeAt(int index) { removeIndices(index, index + 1); }
    // Removes every number in [from, to]; answers how many went.
    int removeRange(quint32 from, quint32 to)
    {
        if (from > to)
            return 0;
        const int begin = lowerBound(from);
        const int end = upperBound(to);
        if (end <= begin)
            return 0;
        removeIndices(begin, end);
        return end - begin;
    }

    // Room for count samples of columns each, so that filling a chunk copies nothing.
    void reserve(int count, int columns)
    {
        m_numbers.reserve(count);
        m_starts.reserve(count + 1);
        m_values.reserve(count * columns);
    }
    // The room of the next count appends of columns each fetched ahead (see
    // SampleNumbers::prefetchRoom).
    void prefetchAppends(int count, int columns) const
    {
        SampleNumbers::prefetchRoom(m_numbers, count);
        SampleNumbers::prefetchRoom(m_values, count * columns);
        SampleNumbers::prefetchRoom(m_starts, count);
    }

    // Takes samples in any order, as read from a file: numbers, the column count of each and
    // all columns one sample after the other. Files list them from the highest number down;
    // when a number occurs more than once the one read last wins.
    void assign(QVector<quint32> numbers, const QVector<quint32>& counts, QVector<double> values)
    {
        const int count = numbers.size();
        QVector<quint32> starts(count + 1);
        starts[0] = 0;
        for (int i = 0; i < count; ++i)
            starts[i + 1] = starts[i] + counts.at(i);
        if (SampleNumbers::isStrictlyAscending(numbers)) {
            m_numbers = std::move(numbers);
            m_values = std::move(values);
            m_starts = std::move(starts);
            return;
        }
        if (isStrictlyDescending(numbers)) {
            // Turned around in place: the whole column array reversed puts the samples in
            // order and each sample's columns backwards, which a second pass turns back.
            std::reverse(numbers.begin(), numbers.end());
            std::reverse(values.begin(), values.end());
            m_starts.clear();
            m_starts.reserve(count + 1);
            m_starts.append(0);
            for (int at = count - 1; at >= 0; --at) {
                const quint32 begin = m_starts.constLast();
                const quint32 end = begin + counts.at(at);
                std::reverse(values.begin() + int(begin), values.begin() + int(end));
                m_starts.append(end);
            }
            m_numbers = std::move(numbers);
            m_values = std::move(values);
            return;
        }
        QVector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        // Reversed first, so that of equal numbers the one read last comes first and is kept.
        std::reverse(order.begin(), order.end());
        std::stable_sort(order.begin(), order.end(),
            [&numbers](int a, int b) { return numbers.at(a) < numbers.at(b); });
        clear();
        m_numbers.reserve(count);
        m_starts.reserve(count + 1);
        m_values.reserve(values.size());
        for (int at : qAsConst(order)) {
            if (!m_numbers.isEmpty() && m_numbers.constLast() == numbers.at(at))
                continue;
            m_numbers.append(numbers.at(at));
            appendColumns(values.constData() + starts.at(at), int(counts.at(at)));
        }
    }

    // The same for samples of `columns` columns each, read turned around (the last one first,
    // the columns of each in their order): ascending for every file this program writes, which
    // are taken as they are. `ascending` tells whether the numbers are strictly ascending.
    void assignTurnedAround(
        QVector<quint32> numbers, QVector<double> values, int columns, bool ascending)
    {
        const int count = numbers.size();
        if (!ascending) {
            // Back to the order of the file, which decides which of two equal numbers wins.
            std::reverse(numbers.begin(), numbers.end());
            for (int low = 0, high = count - 1; low < high; ++low, --high)
                std::swap_ranges(values.begin() + low * columns,
                    values.begin() + (low + 1) * columns, values.begin() + high * columns);
            assign(std::move(numbers), QVector<quint32>(count, quint32(columns)), std::move(values));
            return;
        }
        // Every start is written below: made at its size without clearing it first.
        m_starts = SampleNumbers::uninitializedArray<quint32>(count + 1);
        quint32* starts = m_starts.data();
        for (int i = 0; i <= count; ++i)
            starts[i] = quint32(i) * quint32(columns);
        m_numbers = std::move(numbers);
        m_values = std::move(values);
    }

    void clear()
    {
        m_numbers.clear();
        m_values.clear();
        m_starts.clear();
        m_starts.append(0);
    }
    // No samples left, the room kept (see SampleNumbers::emptyKeepingRoom).
    void emptyKeepingRoom()
    {
        SampleNumbers::emptyKeepingRoom(m_numbers);
        SampleNumbers::emptyKeepingRoom(m_values);
        SampleNumbers::emptyKeepingRoom(m_starts);
        m_starts.append(0);
    }

private:
    // The numbers are handed out as a shared copy, and a chunk's save that runs without its
    // lock (TrackChunk::UnlockedSave) holds copies of all three arrays.
    void ownForWriting()
    {
        SampleNumbers::ownForWriting(m_numbers);
        SampleNumbers::ownForWriting(m_values);
        SampleNumbers::ownForWriting(m_starts);
    }

    QList<double> listOf(int index) const
    {
        QList<double> list;
        const int count = columnsAt(index);
        list.reserve(count);
        const double* columns = columnsOf(index);
        for (int c = 0; c < count; ++c)
            list.append(columns[c]);
        return list;
    }

    void appendColumns(const double* columns, int count)
    {
        const int at = m_values.size();
        m_values.resize(at + count);
        std::copy_n(columns, count, m_values.begin() + at);
        m_starts.append(quint32(m_values.size()));
    }

    void replaceColumns(int index, const double* columns, int count)
    {
        const int start = int(m_starts.at(index));
        const int old = columnsAt(index);
        if (count > old)
            m_values.insert(start + old, count - old, 0.0);
        else if (count < old)
            m_values.remove(start + count, old - count);
        std::copy(columns, columns + count, m_values.begin() + start);
        shiftStarts(index + 1, count - old);
    }

    void removeIndices(int begin, int end)
    {
        ownForWriting();
        const int start = int(m_starts.at(begin));
        const int columns = int(m_starts.at(end)) - start;
        m_values.remove(start, columns);
        m_numbers.remove(begin, end - begin);
        m_starts.remove(begin + 1, end - begin);
        shiftStarts(begin + 1, -columns);
    }

    void shiftStarts(int from, int by)
    {
        if (by == 0)
            return;
        for (int i = from; i < m_starts.size(); ++i)
            m_starts[i] = quint32(qint64(m_starts[i]) + by);
    }

    static bool isStrictlyDescending(const QVector<quint32>& numbers)
    {
        return std::adjacent_find(numbers.constBegin(), numbers.constEnd(),
                   [](quint32 a, quint32 b) { return a <= b; })
            == numbers.constEnd();
    }

    QVector<quint32> m_numbers;
    QVector<double> m_values;
    // Where each sample's columns begin in m_values, and one past the last: size() + 1 entries.
    QVector<quint32> m_starts;
};
