/*
 * Reads record streams under one rule: a failed read leaves the stream in an error status, and
 * callers stop on that. prepare() has to run before the first value, because it fixes how the
 * bytes are understood. Counts pass through readCount(), which compares them with the bytes left
 * before a loop starts. Variants and maps are read by two functions that call each other, with a
 * depth passed down to stop runaway nesting. Local times are only cut out of the stream here and
 * decoded later by toDateTime().
 */
#include "RecordStream.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QIODevice>
#include <QStringList>

namespace {

// Nested containers in an attribute are a few levels deep at most; a deeper nesting is damage.
constexpr int kMaxVariantDepth = 32;

// Stream size of an empty variant: its type number and its null flag.
constexpr qint64 kMinVariantBytes = 4 + 1;

// Plain value types whose stream form holds no element count, so that Qt's own reader cannot be
// talked into a large allocation.
bool isPlainValueType(quint32 typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
        return true;
    default:
        return false;
    }
}

bool readVariantAt(QDataStream& stream, QVariant& value, int depth);

// Serves QVariantMap and QVariantHash alike. An entry takes at least 9 bytes: 4 for the key's
// length, 5 for an empty variant. With 100 bytes left, a count of 12 (108 bytes) is refused before
// the loop. The map is empty after a failure, and a key stored twice keeps its last entry.
template <typename Map> bool readVariantMapAt(QDataStream& stream, Map& map, int depth)
{
    map.clear();
    quint32 count = 0;
    if (!RecordStream::readCount(stream, count, 4 + kMinVariantBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        QVariant entry;
        stream >> key;
        if (stream.status() != QDataStream::Ok || !readVariantAt(stream, entry, depth + 1)) {
            map.clear();
            return false;
        }
        map.insert(key, entry);
    }
    return true;
}

bool readVariantAt(QDataStream& stream, QVariant& value, int depth)
{
    value = QVariant();
    // The outermost value has depth 0, so depth 32 is still read and 33 is refused. Without the
    // limit a small record of nested lists could exhaust the call stack.
    if (depth > kMaxVariantDepth) {
        RecordStream::fail(stream, QStringLiteral("attribute nested too deeply"));
        return false;
    }
    quint32 typeId = 0;
    qint8 isNull = 0;
    stream >> typeId >> isNull;
    if (stream.status() != QDataStream::Ok)
        return false;

    switch (typeId) {
    case QMetaType::UnknownType:
        return true; // an empty variant: nothing follows
    case QMetaType::QVariantMap: {
        QVariantMap map;
        if (!readVariantMapAt(stream, map, depth))
            return false;
        value = map;
        return true;
    }
    case QMetaType::QVariantHash: {
        QVariantHash hash;
        if (!readVariantMapAt(stream, hash, depth))
            return false;
        value = hash;
        return true;
    }
    case QMetaType::QVariantList: {
        quint32 count = 0;
        // An entry can be as short as 5 bytes, so a larger minimum here would refuse valid lists
        // of empty variants.
        if (!RecordStream::readCount(stream, count, kMinVariantBytes))
            return false;
        QVariantList list;
        for (quint32 i = 0; i < count; ++i) {
            QVariant entry;
            if (!readVariantAt(stream, entry, depth + 1))
                return false;
            list.append(entry);
        }
        value = list;
        return true;
    }
    case QMetaType::QStringList: {
        QList<QString> list;
        if (!RecordStream::readList(stream, list))
            return false;
        value = QStringList(list);
        return true;
    }
    case QMetaType::QByteArrayList: {
        QList<QByteArray> list;
        if (!RecordStream::readList(stream, list))
            return false;
        value = QVariant::fromValue(QByteArrayList(list));
        return true;
    }
    default:
        break;
    }

    // The length of an unknown type's data is not known, so it cannot be skipped to reach the next
    // value; the whole stream has to fail.
    if (!isPlainValueType(typeId)) {
        RecordStream::fail(stream, QStringLiteral("attribute of unsupported type %1").arg(typeId));
        return false;
    }
    // A variant made from a copy is not null; one made without a copy is.
    void* blank = isNull ? nullptr : QMetaType::create(int(typeId));
    // The variant takes its own copy of the blank value, which is why the blank can be destroyed
    // before load() writes into the variant's storage.
    QVariant loaded(int(typeId), blank);
    if (blank)
        QMetaType::destroy(int(typeId), blank);
    if (!QMetaType::load(stream, int(typeId), loaded.data())) {
        RecordStream::fail(stream, QStringLiteral("attribute of type %1 unreadable").arg(typeId));
        return false;
    }
    // load() answers whether the type could be handled, not whether enough bytes were there; a
    // value cut short shows only in the stream's status.
    if (stream.status() != QDataStream::Ok)
        return false;
    value = loaded;
    return true;
}

} // namespace

namespace RecordStream {

void prepare(QDataStream& stream)
{
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
    // This setting applies to float as well, which then takes 8 bytes in the stream, so the 4 that
    // minStreamSize() gives for it is just a lower bound.
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

// On a random-access device such as a file or buffer this is the whole rest; a sequential device
// reports only what has already arrived.
qint64 bytesLeft(const QDataStream& stream)
{
    const QIODevice* device = stream.device();
    if (!device)
        return 0;
    return qMax<qint64>(0, device->bytesAvailable());
}

namespace {

// A counter rather than a flag, so that the end of an inner scope does not switch logging back on
// while an outer one still lives.
thread_local int t_quietScopes = 0;

} // namespace

QuietFailures::QuietFailures()
{
    ++t_quietScopes;
}

QuietFailures::~QuietFailures()
{
    --t_quietScopes;
}

void fail(QDataStream& stream, const QString& reason)
{
    // The first error wins: a stream that already ran past its end keeps that status, and callers
    // further out may call fail() again without a second log line.
    if (stream.status() != QDataStream::Ok)
        return;
    if (t_quietScopes == 0)
        qCWarning(ovData).noquote() << "Damaged record:" << reason;
    stream.setStatus(QDataStream::ReadCorruptData);
}

bool readVersion(QDataStream& stream, qint64& version)
{
    version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return false;
    // The lower bound is tested first, so a negative version is refused before the cast to
    // unsigned could turn it into a huge number.
    if (version < kOldestVersion || quint64(version) > Helper::SerializationVersion()) {
        fail(stream, QStringLiteral("version %1 is not one this program reads").arg(version));
        return false;
    }
    return true;
}

// count stays 0 unless the check passes, so a caller never sees the refused number.
bool readCount(QDataStream& stream, quint32& count, qint64 minElementBytes)
{
    count = 0;
    quint32 stored = 0;
    stream >> stored;
    if (stream.status() != QDataStream::Ok)
        return false;
    const qint64 left = bytesLeft(stream);
    // Multiplied in 64 bits: a count of 4294967295 times 9 bytes would wrap around in 32 bits and
    // could pass as small. The minimum of 1 keeps a zero element size from letting every count
    // through.
    if (qint64(stored) * qMax<qint64>(1, minElementBytes) > left) {
        fail(stream, QStringLiteral("count %1 exceeds the %2 bytes left").arg(stored).arg(left));
        return false;
    }
    count = stored;
    return true;
}

// Although const, the first call for a local time fills made and empties local; later calls return
// made directly. The bytes need the same stream settings as the record they were taken from.
QDateTime StoredTime::toDateTime() const
{
    if (!local.isEmpty()) {
        QDataStream stream(local);
        prepare(stream);
        stream >> made;
        local.clear();
    }
    return made;
}

bool readTime(QDataStream& stream, StoredTime& time)
{
    // A stored QDateTime starts with its day (8 bytes), its milliseconds (4) and its time spec
    // (1); a local time ends there.
    constexpr int kLocalBytes = 13;
    QIODevice* device = stream.device();
    char head[kLocalBytes];
    // Peeking leaves the position where it was, so when the spec byte is not local time, or fewer
    // than 13 bytes are left, the ordinary read below starts at the same place. Other specs may be
    // followed by an offset or a zone, which that read takes along.
    if (stream.status() == QDataStream::Ok && device
        && device->peek(head, kLocalBytes) == kLocalBytes
        && head[kLocalBytes - 1] == char(Qt::LocalTime)) {
        if (stream.skipRawData(kLocalBytes) != kLocalBytes)
            return false;
        time.made = QDateTime();
        time.local = QByteArray(head, kLocalBytes);
        return true;
    }
    QDateTime read;
    stream >> read;
    // Assigning a whole new object also drops local bytes kept from an earlier read, which
    // toDateTime() would otherwise prefer to the new time.
    time = StoredTime(read);
    return stream.status() == QDataStream::Ok;
}

bool readVariant(QDataStream& stream, QVariant& value)
{
    return readVariantAt(stream, value, 0);
}

bool readVariantMap(QDataStream& stream, QVariantMap& map)
{
    return readVariantMapAt(stream, map, 0);
}

} // namespace RecordStream
