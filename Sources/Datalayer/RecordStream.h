#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QVariant>

// Reading and writing of record files. Records come from other machines too (cloud downloads,
// kit imports), so a reader never trusts a count or a length it finds: every count is bounded by
// the bytes that are left, and a damaged record leaves the stream in an error state instead of
// allocating what the file claims.
namespace RecordStream {

// Every record is a Qt 5.12 data stream, big-endian, with doubles in 64 bits, whatever Qt the
// program is built with.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_5_12;

// Lowest serialization version a reader accepts. Versions are date numbers (yyyyMMdd); a number
// below this or above the program's own version is not a record of this system.
constexpr qint64 kOldestVersion = 20000101;

void prepare(QDataStream& stream);

// Bytes between the stream's position and the end of its device; 0 without a device.
qint64 bytesLeft(const QDataStream& stream);

// Marks the stream as corrupt and logs why (once per stream).
void fail(QDataStream& stream, const QString& reason);

// While an object of this class lives on a thread, fail() on that thread marks streams without
// logging: for a read that only tries a file and, when it fails, leaves it to the usual read,
// which reports the damage itself. Scopes nest.
class QuietFailures
{
public:
    QuietFailures();
    ~QuietFailures();
    QuietFailures(const QuietFailures&) = delete;
    QuietFailures& operator=(const QuietFailures&) = delete;
};

// Reads the version that starts every record. A version outside kOldestVersion to the
// program's own version marks the stream corrupt. Answers whether the stream is still good.
bool readVersion(QDataStream& stream, qint64& version);

// Reads a 32-bit element count and checks that count × minElementBytes bytes are left.
bool readCount(QDataStream& stream, quint32& count, qint64 minElementBytes);

// A date and time read from a record. One in local time is kept as the bytes the record holds
// and made into a QDateTime when it is first asked for: making a local time asks the C library
// for the time zone, which reads the zone file's status under a process-wide lock each time, too
// much for every record of a folder of a thousand listed at start-up when few of those times are
// ever asked for. What toDateTime() answers is the QDateTime the stream itself reads. Not safe
// for use from several threads at once: the owner guards it as it guards a QDateTime.
class StoredTime
{
public:
    StoredTime() = default;
    StoredTime(const QDateTime& time) : made(time) {}

    QDateTime toDateTime() const;

private:
    friend bool readTime(QDataStream& stream, StoredTime& time);
    mutable QDateTime made;
    mutable QByteArray local; // the stored bytes of a local time not made yet
};

// Reads a QDateTime into time; answers whether the stream is still good.
bool readTime(QDataStream& stream, StoredTime& time);

// Variants and variant maps with the count of every nested container bounded. Only plain value
// types are accepted inside; a variant of any other type marks the stream corrupt.
bool readVariant(QDataStream& stream, QVariant& value);
bool readVariantMap(QDataStream& stream, QVariantMap& map);

// Minimal stream size of one element, for the bounded container readers below.
template <typename T> constexpr qint64 minStreamSize()
{
    if constexpr (std::is_arithmetic<T>::value || std::is_enum<T>::value)
        return qint64(sizeof(T));
    else
        return 4; // strings and byte arrays start with a 32-bit length
}

// Reads a bounded count and then that many elements of type T, handing each to add.
template <typename T, typename Add> bool readElements(QDataStream& stream, Add add)
{
    quint32 count = 0;
    if (!readCount(stream, count, minStreamSize<T>()))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        T value;
        stream >> value;
        if (stream.status() != QDataStream::Ok)
            return false;
        add(value);
    }
    return true;
}

template <typename T> bool readList(QDataStream& stream, QList<T>& list)
{
    list.clear();
    if (readElements<T>(stream, [&list](const T& value) { list.append(value); }))
        return true;
    list.clear();
    return false;
}

template <typename T> bool readSet(QDataStream& stream, QSet<T>& set)
{
    set.clear();
    if (readElements<T>(stream, [&set](const T& value) { set.insert(value); }))
        return true;
    set.clear();
    return false;
}

template <typename K, typename V> bool readMap(QDataStream& stream, QMap<K, V>& map)
{
    map.clear();
    quint32 count = 0;
    if (!readCount(stream, count, minStreamSize<K>() + minStreamSize<V>()))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        K key;
        V value;
        stream >> key >> value;
        if (stream.status() != QDataStream::Ok) {
            map.clear();
            return false;
        }
        map.insert(key, value);
    }
    return true;
}

} // namespace RecordStream
