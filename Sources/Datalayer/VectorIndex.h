#pragma once

#include <QDataStream>
#include <QString>
#include <QVector>

// One column of a vector track: the raw width and signedness of its value in a device sample,
// the factor to the physical value, and the label, unit and precision it is shown under. The sum
// of the byte widths of a track's columns is the width of one vector sample.
class VectorIndex
{
public:
    VectorIndex(QString Label, quint8 ByteWidth, bool Signed, double ScaleFactor, QString Unit,
        qint16 precision);

    // Column records of this version and older carry no unit.
    static constexpr qint64 kLastVersionWithoutUnit = 20161211;

    quint8 ByteWidth;
    bool Signed;
    double ScaleFactor;
    QString Label;
    QString Unit;
    qint16 precision; // decimals when written as text, -1 when none is set; not stored
};

QDataStream& operator<<(QDataStream& stream, const VectorIndex& column);
QDataStream& operator<<(QDataStream& stream, VectorIndex* column);
// Reads a column record into an existing column; precision stays, and the unit stays when the
// record is of kLastVersionWithoutUnit or older.
QDataStream& operator>>(QDataStream& stream, VectorIndex& column);
// Creates a blank column (unsigned, width 0, factor 0, unit "-", precision -1), stores it in
// column and reads the record into it. The caller owns the new column.
QDataStream& operator>>(QDataStream& stream, VectorIndex*& column);

namespace VectorIndexList {
// The column list of a track record: a 32-bit count, then the column records.
void write(QDataStream& stream, const QVector<VectorIndex*>& columns);
// Reads a column list with its count bounded by the bytes left. On failure no column is left
// behind and columns is empty; the caller owns the columns of a good read.
bool read(QDataStream& stream, QVector<VectorIndex*>& columns);
} // namespace VectorIndexList
