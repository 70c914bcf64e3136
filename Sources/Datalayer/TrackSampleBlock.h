#pragma once

#include "Codec/DeviceValues.h"

#include <QByteArray>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

// A growing array of plain values for TrackSampleBlock: like a std::vector of them, but room made
// beforehand (reserve) can be filled without a check of the room at every value
// (extendInRoom), which keeps the reading of a page's values straight code without a call.
template <typename T> class TrackSampleArray
{
    static_assert(std::is_trivial<T>::value, "only for plain values");

public:
    TrackSampleArray() = default;
    TrackSampleArray(TrackSampleArray&& other) noexcept { swap(other); }
    TrackSampleArray& operator=(TrackSampleArray&& other) noexcept
    {
        swap(other);
        return *this;
    }
    TrackSampleArray(const TrackSampleArray&) = delete;
    TrackSampleArray& operator=(const TrackSampleArray&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    T* begin() { return data(); }
    T* end() { return data() + m_size; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_size; }
    T& operator[](size_t index) { return m_data[index]; }
    const T& operator[](size_t index) const { return m_data[index]; }

    void clear() { m_size = 0; }
    // Room for count values in all; what is there stays.
    void reserve(size_t count)
    {
        if (count <= m_capacity)
            return;
        // The elements are plain values: left as they come, every one is written before it is
        // read.
        std::unique_ptr<T[]> grown(new T[count]);
        if (m_size > 0)
            std::memcpy(grown.get(), m_data.get(), m_size * sizeof(T));
        m_data = std::move(grown);
        m_capacity = count;
    }
    // Only to shorten, or to lengthen with values that are written before they are read.
    void resize(size_t count)
    {
        reserve(count);
        m_size = count;
    }
    void push_back(T value)
    {
        if (m_size == m_capacity)
            reserve(std::max<size_t>(16, 2 * m_capacity));
        m_data[m_size++] = value;
    }
    T* insert(const T* at, std::initializer_list<T> values)
    {
        const size_t index = size_t(at - data());
        if (!hasRoomFor(values.size()))
            reserve(std::max(m_size + values.size(), 2 * m_capacity));
        T* place = data() + index;
        std::memmove(place + values.size(), place, (m_size - index) * sizeof(T));
        std::copy(values.begin(), values.end(), place);
        m_size += values.size();
        return place;
    }
    // Whether count values more fit into the room without growing.
    bool hasRoomFor(size_t count) const { return m_capacity - m_size >= count; }
    // Lengthens the array by count values within its room and answers where they begin; the
    // caller writes them. Only after hasRoomFor(count) or a reserve of that room.
    Q_ALWAYS_INLINE T* extendInRoom(size_t count)
    {
        T* at = m_data.get() + m_size;
        m_size += count;
        return at;
    }

private:
    void swap(TrackSampleArray& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    std::unique_ptr<T[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Samples of one track gathered to be added in one go (TrackChunk::addBlock): the numbers in
// the order they came and, per sample, `columns` values (1 for a scalar track). Emptied by the
// add; the arrays keep their room, so a block used page after page allocates nothing.
//
// A block prepared for its track (TrackChunk::prepareBlock) also knows how the track's values
// are laid out in device bytes when they need nothing on their way in but their scale: read()
// then takes a sample straight from the bytes, without a call into the track per value. The
// layout is the track's at the moment of preparing; a stream parser prepares its blocks for
// every packet or page it parses, with room for as many samples as the bytes can hold.
struct TrackSampleBlock
{
    struct Column
    {
        quint8 width = 0;
        bool isSigned = false;
        double scale = 0.0;
    };

    TrackSampleArray<quint32> numbers;
    TrackSampleArray<double> values;
    int columns = 0;
    // The prepared layout, one entry per column; empty when the samples go through
    // TrackChunk::parseIntoBlock.
    std::vector<Column> layout;
    int layoutBytes = 0;
    // Samples read() may still take into the room made when the block was prepared; none
    // without a layout.
    int readsLeft = 0;

    int size() const { return int(numbers.size()); }
    bool isEmpty() const { return numbers.empty(); }
    void clear()
    {
        numbers.clear();
        values.clear();
    }
    // Room for count more samples of the prepared layout for read(), at most kMostRoom at a
    // time; none without a layout.
    static constexpr int kMostRoom = 4096;
    void makeRoom(int count)
    {
        readsLeft = layout.empty() ? 0 : qBound(0, count, kMostRoom);
        if (readsLeft == 0)
            return;
        numbers.reserve(numbers.size() + size_t(readsLeft));
        values.reserve(values.size() + size_t(readsLeft) * layout.size());
    }
    // After a read() that failed: room for more when the room was what it lacked. Answers
    // whether read() may take the sample now.
    bool makeMoreRoom()
    {
        if (layout.empty() || readsLeft > 0)
            return false;
        makeRoom(kMostRoom);
        return true;
    }

    // Reads one sample of the prepared layout at offset into the block, as parseIntoBlock would
    // store it, and moves offset past it. False, with nothing read, when there is no layout or
    // room left or the bytes end before the sample does: the caller then goes through
    // parseIntoBlock.
    Q_ALWAYS_INLINE bool read(quint32 number, const QByteArray& data, quint64& offset)
    {
        if (readsLeft == 0 || quint64(data.size()) < offset + quint64(layoutBytes))
            return false;
        readInRoom(number, reinterpret_cast<const uchar*>(data.constData()) + offset);
        offset += quint64(layoutBytes);
        return true;
    }
    // The same for a caller that knows the sample's layoutBytes are all there and that
    // readsLeft is above zero, with the sample at `at`; the caller moves past it.
    Q_ALWAYS_INLINE void readInRoom(quint32 number, const uchar* at)
    {
        --readsLeft;
        const Column* column = layout.data();
        const size_t count = layout.size();
        double* to = values.extendInRoom(count);
        if (count == 1) {
            *to = DeviceValues::decodeScalar(at, column->width, column->isSigned) * column->scale;
        } else {
            for (const Column* end = column + count; column != end; ++column, ++to) {
                *to = DeviceValues::decodeScalar(at, column->width, column->isSigned)
                    * column->scale;
                at += column->width;
            }
        }
        *numbers.extendInRoom(1) = number;
    }
};
