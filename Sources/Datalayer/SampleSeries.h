#pragma once

#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <type_traits>

// Searches in ascending sample numbers, for every kind of sample series.
namespace SampleNumbers {

// Index of the first number not below number; size() when there is none.
inline int lowerBound(const QVector<quint32>& numbers, quint32 number)
{
    return int(
        std::lower_bound(numbers.constBegin(), numbers.constEnd(), number) - numbers.constBegin());
}
// Index of the first number above number; size() when there is none.
inline int upperBound(const QVector<quint32>& numbers, quint32 number)
{
    return int(
        std::upper_bound(numbers.constBegin(), numbers.constEnd(), number) - numbers.constBegin());
}
// Index of number, -1 when it is not stored.
inline int indexOf(const QVector<quint32>& numbers, quint32 number)
{
    const int index = lowerBound(numbers, number);
    return index < numbers.size() && numbers.at(index) == number ? index : -1;
}
// Makes an array that may have been handed out as a shared copy this series' own again before
// it is written. Copies are handed out only under the chunk's lock, which a writer holds, so
// none is made meanwhile; a reader may drop one at any time, though, and may have read the
// array until then. Qt decides whether to copy before a write with a relaxed look at the
// reference count, which does not order that reader's reads before the write that follows; the
// acquiring look here does (dropping a copy is a release).
template <typename T> inline void ownForWriting(QVector<T>& array)
{
    // A QVector is its data pointer; Qt gives no other way to that count.
    static_assert(sizeof(QVector<T>) == sizeof(QArrayData*), "QVector holds one pointer");
    for (;;) {
        const QArrayData* data = nullptr;
        std::memcpy(&data, static_cast<const void*>(&array), sizeof data);
        if (data->ref.atomic.loadAcquire() <= 1)
            return;
        array.detach();
    }
}
// Empties an array but keeps its room, so that the next samples written into it touch memory
// already in use instead of fresh pages. A shared array (a reader still holds a copy) is let go
// instead: it is not this series' alone to reuse.
template <typename T> inline void emptyKeepingRoom(QVector<T>& array)
{
    const QArrayData* data = nullptr;
    std::memcpy(&data, static_cast<const void*>(&array), sizeof data);
    if (data->ref.atomic.loadAcquire() > 1)
        array = QVector<T>();
    else
        array.resize(0);
}
// Appends into the arrays of the chunk being written, whose room is reserved when it opens: a
// check of each array, then one copy each, without the growth checks, clearing and calls of an
// append or resize per value, which took more of a single add than the add itself.
//
// Whether the array is this series' alone and has room for count more values; asked after
// ownForWriting, which orders a last reader's reads before the writing. The shared empty array
// counts as shared (its count is -1) and has no room.
template <typename T> inline bool hasRoomFor(const QVector<T>& array, int count)
{
    static_assert(sizeof(QVector<T>) == sizeof(QArrayData*), "QVector holds one pointer");
    const QArrayData* data = nullptr;
    std::memcpy(&data, static_cast<const void*>(&array), sizeof data);
    return count >= 0 && !data->ref.isShared() && int(data->alloc) - data->size >= count;
}
// Lengthens the array by count values within its room and answers where they begin; the caller
// writes every one of them before anyone reads the array. Only after hasRoomFor(array, count).
template <typename T> inline T* extendInRoom(QVector<T>& array, int count)
{
    static_assert(std::is_trivial<T>::value, "only for plain values");
    QArrayData* data = nullptr;
    std::memcpy(&data, static_cast<const void*>(&array), sizeof data);
    T* end = static_cast<T*>(data->data()) + data->size;
    data->size += count;
    return end;
}
// Asks the processor to fetch the room that the next count values appended to the array will
// take, up to its end: the run that fills it comes after a page has been parsed, and the lock
// that it lets go then waits for every store before it; stores into memory that is not in the
// cache wait for the memory first. Touches nothing: a fetch of memory that is gone by then is
// dropped.
template <typename T> inline void prefetchRoom(const QVector<T>& array, int count)
{
    const int values = qMin(count, array.capacity() - array.size());
    if (values <= 0)
        return;
    const char* at = reinterpret_cast<const char*>(array.constData() + array.size());
    const char* end = at + size_t(values) * sizeof(T);
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    // As an instruction the compiler keeps: GCC drops a loop of nothing but __builtin_prefetch
    // (no effect it has to keep) once Qt's assertions are compiled out, so the fetches never ran.
    for (; at < end; at += 64)
        asm volatile("prefetcht0 %0" : : "m"(*at));
#elif defined(__GNUC__) || defined(__clang__)
    for (; at < end; at += 64)
        __builtin_prefetch(at, 1, 3);
#else
    Q_UNUSED(end)
#endif
}
// An array of count elements that the caller fills before anyone reads it: resize() would clear
// every element first, one more pass over the memory that the filling writes anyway.
template <typename T> QVector<T> uninitializedArray(int count)
{
    static_assert(std::is_trivial<T>::value, "only for plain values");
    if (count <= 0)
        return QVector<T>();
    QTypedArrayData<T>* data = QTypedArrayData<T>::allocate(size_t(count));
    Q_CHECK_PTR(data);
    data->size = count;
    return QVector<T>(QArrayDataPointerRef<T> {data});
}
inline bool isStrictlyAscending(const QVector<quint32>& numbers)
{
    return std::adjacent_find(numbers.constBegin(), numbers.constEnd(), [](quint32 a, quint32 b) {
        return a >= b;
    }) == numbers.constEnd();
}

} // namespace SampleNumbers

// The samples of one kind that a chunk holds: sample numbers in ascending order, each number at
// most once, with the values side by side. Samples nearly always arrive in ascending order, so
// adding one is an append; a number that is already there replaces its value, and one that
// falls between others is inserted in place. Lookups are binary searches; a whole chunk's
// numbers and values are handed out as implicitly shared copies.
template <typename T> class SampleSeries
{
public:
    int size() const { return m_numbers.size(); }
    bool isEmpty() const { return m_numbers.isEmpty(); }
    // Both only for a series that is not empty.
    quint32 firstNumber() const { return m_numbers.constFirst(); }
    quint32 lastNumber() const { return m_numbers.constLast(); }

    quint32 numberAt(int index) const { return m_numbers.at(index); }
    const T& valueAt(int index) const { return m_values.at(index); }
    const QVector<quint32>& numbers() const { return m_numbers; }
    const QVector<T>& values() const { return m_values; }

    // Stores value under number; answers whether the number is new.
    bool insert(quint32 number, const T& value)
    {
        ownForWriting();
        if (m_numbers.isEmpty() || number > m_numbers.constLast()) {
            appendOne(number, value);
            return true;
        }
        const int index = lowerBound(number);
        if (m_numbers.at(index) == number) {
            m_values[index] = value;
            return false;
        }
        m_numbers.insert(index, number);
        m_values.insert(index, value);
        return true;
    }

    // Samples that all come after the last one, in strictly ascending order: stored as the same
    // inserts one by one would store them, in one copy per array.
    void appendAscending(const quint32* numbers, const T* values, int count)
    {
        if (count <= 0)
            return;
        ownForWriting();
        if constexpr (std::is_trivial<T>::value) {
            if (SampleNumbers::hasRoomFor(m_numbers, count)
                && SampleNumbers::hasRoomFor(m_values, count)) {
                std::copy_n(numbers, count, SampleNumbers::extendInRoom(m_numbers, count));
                std::copy_n(values, count, SampleNumbers::extendInRoom(m_values, count));
                return;
            }
        }
        const int size = m_numbers.size();
        m_numbers.resize(size + count);
        std::copy_n(numbers, count, m_numbers.begin() + size);
        m_values.resize(size + count);
        std::copy_n(values, count, m_values.begin() + size);
    }

    int lowerBound(quint32 number) const { return SampleNumbers::lowerBound(m_numbers, number); }
    int upperBound(quint32 number) const { return SampleNumbers::upperBound(m_numbers, number); }
    int indexOf(quint32 number) const { return SampleNumbers::indexOf(m_numbers, number); }

    void removeAt(int index)
    {
        ownForWriting();
        m_numbers.remove(index);
        m_values.remove(index);
    }
    // Removes every number in [from, to]; answers how many went.
    int removeRange(quint32 from, quint32 to)
    {
        if (from > to)
            return 0;
        const int begin = lowerBound(from);
        const int end = upperBound(to);
        if (end <= begin)
            return 0;
        ownForWriting();
        m_numbers.remove(begin, end - begin);
        m_values.remove(begin, end - begin);
        return end - begin;
    }

    void reserve(int count)
    {
        m_numbers.reserve(count);
        m_values.reserve(count);
    }
    // The room of the next count appends fetched ahead (see SampleNumbers::prefetchRoom).
    void prefetchAppends(int count) const
    {
        SampleNumbers::prefetchRoom(m_numbers, count);
        SampleNumbers::prefetchRoom(m_values, count);
    }
    // No samples left, the room kept (see SampleNumbers::emptyKeepingRoom).
    void emptyKeepingRoom()
    {
        SampleNumbers::emptyKeepingRoom(m_numbers);
        SampleNumbers::emptyKeepingRoom(m_values);
    }

    // Takes samples in any order, as read from a file. Files list them from the highest number
    // down; when a number occurs more than once the one read last wins.
    void assign(QVector<quint32> numbers, QVector<T> values)
    {
        if (!isStrictlyAscending(numbers)) {
            std::reverse(numbers.begin(), numbers.end());
            std::reverse(values.begin(), values.end());
        }
        if (isStrictlyAscending(numbers)) {
            m_numbers = std::move(numbers);
            m_values = std::move(values);
            return;
        }
        // Neither order: a stable sort by number. The arrays are reversed by now, so of equal
        // numbers the one read last comes first and is kept.
        const int count = numbers.size();
        QVector<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
            [&numbers](int a, int b) { return numbers.at(a) < numbers.at(b); });
        m_numbers.clear();
        m_values.clear();
        reserve(count);
        for (int at : qAsConst(order)) {
            if (m_numbers.isEmpty() || m_numbers.constLast() != numbers.at(at)) {
                m_numbers.append(numbers.at(at));
                m_values.append(values.at(at));
            }
        }
    }

    // Takes samples whose numbers are known to be strictly ascending, as they are.
    void assignAscending(QVector<quint32> numbers, QVector<T> values)
    {
        m_numbers = std::move(numbers);
        m_values = std::move(values);
    }

private:
    static bool isStrictlyAscending(const QVector<quint32>& numbers)
    {
        return SampleNumbers::isStrictlyAscending(numbers);
    }
    void appendOne(quint32 number, const T& value)
    {
        if constexpr (std::is_trivial<T>::value) {
            if (SampleNumbers::hasRoomFor(m_numbers, 1) && SampleNumbers::hasRoomFor(m_values, 1)) {
                *SampleNumbers::extendInRoom(m_numbers, 1) = number;
                *SampleNumbers::extendInRoom(m_values, 1) = value;
                return;
            }
        }
        m_numbers.append(number);
        m_values.append(value);
    }
    // Both arrays are handed out as shared copies (pairs of a whole chunk).
    void ownForWriting()
    {
        SampleNumbers::ownForWriting(m_numbers);
        SampleNumbers::ownForWriting(m_values);
    }

    QVector<quint32> m_numbers;
    QVector<T> m_values;
};
