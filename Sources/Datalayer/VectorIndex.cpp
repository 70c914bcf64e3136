/*
 * Builds a column description and moves it to and from a QDataStream, singly or as a counted list.
 * Writing and reading follow the same field order, so the two reference operators must change
 * together. The list functions go through the pointer operators, which use the reference ones, so
 * the record layout is settled in one place.
 */
#include "VectorIndex.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"

#include <utility>

VectorIndex::VectorIndex(QString Label, quint8 ByteWidth, bool Signed, double ScaleFactor,
    QString Unit, qint16 precision)
    : ByteWidth(ByteWidth)
    , Signed(Signed)
    , ScaleFactor(ScaleFactor)
    , Label(std::move(Label))
    , Unit(std::move(Unit))
    , precision(precision)
{
}

QDataStream& operator<<(QDataStream& stream, const VectorIndex& column)
{
    stream << qint64(Helper::SerializationVersion()) << qint8(column.ByteWidth) << column.Signed
           << column.ScaleFactor << column.Label << column.Unit;
    return stream;
}

QDataStream& operator<<(QDataStream& stream, VectorIndex* column)
{
    if (column)
        stream << *column;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VectorIndex& column)
{
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return stream;
    qint8 byteWidth = 0;
    bool isSigned = false;
    double scale = 0.0;
    QString label;
    // Starts as the column's present unit, so a record without one, such as version 20161211,
    // leaves it alone; a column made by the pointer operator then keeps "-".
    QString unit = column.Unit;
    stream >> byteWidth >> isSigned >> scale >> label;
    if (version > VectorIndex::kLastVersionWithoutUnit)
        stream >> unit;
    // A damaged record changes nothing.
    if (stream.status() != QDataStream::Ok)
        return stream;
    // The width travels as a signed byte and this cast restores it: 200 is written as -56 and
    // comes back as 200.
    column.ByteWidth = quint8(byteWidth);
    column.Signed = isSigned;
    column.ScaleFactor = scale;
    column.Label = label;
    column.Unit = unit;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VectorIndex*& column)
{
    column = new VectorIndex(QString(), 0, false, 0.0, QStringLiteral("-"), -1);
    return stream >> *column;
}

namespace VectorIndexList {

// version, width, signedness, factor, two empty strings
constexpr qint64 kMinColumnBytes = 8 + 1 + 1 + 8 + 4;

void write(QDataStream& stream, const QVector<VectorIndex*>& columns)
{
    stream << quint32(columns.size());
    for (VectorIndex* column : columns)
        stream << column;
}

bool read(QDataStream& stream, QVector<VectorIndex*>& columns)
{
    columns.clear();
    quint32 count = 0;
    if (!RecordStream::readCount(stream, count, kMinColumnBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        VectorIndex* column = nullptr;
        stream >> column;
        // Appended before the status check, so that after a failed read qDeleteAll also frees the
        // column just created.
        columns.append(column);
        if (stream.status() != QDataStream::Ok) {
            qDeleteAll(columns);
            columns.clear();
            return false;
        }
    }
    return true;
}

} // namespace VectorIndexList
