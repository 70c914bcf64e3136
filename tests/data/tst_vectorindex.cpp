/*
 * Checks the binary record of a VectorIndex column and the list that strings such records
 * together: exact bytes, round trips, the version from which a unit is stored, and refusal of
 * damaged input. Bytes come from recordBytes, which hands a QDataStream to a lambda; the test then
 * opens a second stream on them, passes it to RecordStream::prepare and reads back. Columns read
 * through a pointer belong to the test, which has to free them.
 */
#include "Datalayer/RecordStream.h"
#include "Datalayer/VectorIndex.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"

#include <QBuffer>

#include <memory>

namespace {

// A column record as an older program wrote it: no unit after the label.
QByteArray recordWithoutUnit(qint64 version, const QString& label)
{
    // The stream holds no field names or types, so order and width must match the reader exactly.
    // The casts matter: a plain 4 would go out as four bytes instead of one.
    return recordBytes([&](QDataStream& s) { s << version << qint8(4) << false << 2.5 << label; });
}

} // namespace

class TestVectorIndex : public QObject
{
    Q_OBJECT
private slots:
    void columnRecordBytes();
    void roundTripThroughPointer();
    void readIntoExistingKeepsPrecision();
    void unitGate_data();
    void unitGate();
    void listRoundTrip();
    void damagedList_data();
    void damagedList();
};

void TestVectorIndex::columnRecordBytes()
{
    // The precision of 3 must leave no trace: the expected text ends after the unit, at 32 bytes.
    // String lengths count bytes, so the two UTF-16 characters of "uT" give 4.
    const VectorIndex column(QStringLiteral("X"), 2, true, 0.15, QStringLiteral("uT"), 3);
    const QByteArray bytes = recordBytes([&](QDataStream& s) { s << column; });
    QCOMPARE(bytes.toHex(),
        QByteArray("000000000133ee7e" // version 20180606
                   "02" // byte width
                   "01" // signed
                   "3fc3333333333333" // 0.15
                   "00000002"
                   "0058" // "X"
                   "00000004"
                   "00750054")); // "uT"; no precision
}

void TestVectorIndex::roundTripThroughPointer()
{
    VectorIndex original(
        QStringLiteral("Tag 3 Stats"), 5, false, 0.01, QStringLiteral("packets/s"), 4);
    QByteArray bytes = recordBytes([&](QDataStream& s) { s << &original; });

    QDataStream in(bytes);
    RecordStream::prepare(in);
    VectorIndex* read = nullptr;
    in >> read;
    // Ownership is taken before the first check, because a failing QCOMPARE returns from the
    // function and would leak the object.
    std::unique_ptr<VectorIndex> owner(read);
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(read->Label, original.Label);
    QCOMPARE(read->ByteWidth, original.ByteWidth);
    QCOMPARE(read->Signed, original.Signed);
    QCOMPARE(read->ScaleFactor, original.ScaleFactor);
    QCOMPARE(read->Unit, original.Unit);
    QCOMPARE(read->precision, qint16(-1)); // precision is not stored
}

void TestVectorIndex::readIntoExistingKeepsPrecision()
{
    const QByteArray bytes = recordBytes([](QDataStream& s) {
        s << VectorIndex(QStringLiteral("Y"), 2, true, 1.0, QStringLiteral("g"), -1);
    });
    // The target starts with another label and unit, so one the reader left alone would show. Its
    // precision stays 2 although the written column had -1; a column created by a pointer read
    // gets -1 instead.
    VectorIndex target(QStringLiteral("old"), 8, false, 9.0, QStringLiteral("old unit"), 2);
    QDataStream in(bytes);
    RecordStream::prepare(in);
    in >> target;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(target.Label, QStringLiteral("Y"));
    QCOMPARE(target.Unit, QStringLiteral("g"));
    QCOMPARE(target.precision, qint16(2));
}

void TestVectorIndex::unitGate_data()
{
    QTest::addColumn<qint64>("version");
    QTest::addColumn<bool>("hasUnit");
    QTest::newRow("old") << qint64(20150101) << false;
    // Neighbouring versions pin the limit: 20161211 must read no unit and 20161212 must read one,
    // so a comparison off by one fails in one of these rows.
    QTest::newRow("last without unit") << qint64(20161211) << false;
    QTest::newRow("first with unit") << qint64(20161212) << true;
    QTest::newRow("current") << qint64(20180606) << true;
}

// Without a unit field the bytes after the label belong to whatever follows the record.
void TestVectorIndex::unitGate()
{
    QFETCH(qint64, version);
    QFETCH(bool, hasUnit);

    QByteArray bytes = recordBytes([&](QDataStream& s) {
        s << version << qint8(4) << false << 2.5 << QStringLiteral("RMSSD");
        if (hasUnit)
            s << QStringLiteral("ms");
        // A marker behind the record shows where reading stopped. A reader that skipped a stored
        // unit would return 4 here, the byte length of "ms"; one that expected a unit in an old
        // record would take 0x5EED, 24301, as a string length and end with a bad status.
        s << qint32(0x5EED);
    });
    QDataStream in(bytes);
    RecordStream::prepare(in);
    VectorIndex* read = nullptr;
    qint32 following = 0;
    in >> read >> following;
    std::unique_ptr<VectorIndex> owner(read);
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(following, 0x5EED);
    QCOMPARE(read->Label, QStringLiteral("RMSSD"));
    QCOMPARE(read->ByteWidth, quint8(4));
    QCOMPARE(read->ScaleFactor, 2.5);
    QCOMPARE(read->Unit, hasUnit ? QStringLiteral("ms") : QStringLiteral("-"));
}

void TestVectorIndex::listRoundTrip()
{
    // The list takes raw pointers, so the objects need an owner beside it. Growth of this vector
    // moves the unique_ptrs but not the columns, so the raw pointers stay valid.
    std::vector<std::unique_ptr<VectorIndex>> owners;
    QVector<VectorIndex*> columns;
    for (const char* axis : {"X", "Y", "Z"}) {
        owners.emplace_back(
            new VectorIndex(QString::fromLatin1(axis), 2, true, 0.15, QStringLiteral("uT"), -1));
        columns.append(owners.back().get());
    }
    const QByteArray bytes
        = recordBytes([&](QDataStream& s) { VectorIndexList::write(s, columns); });
    QDataStream in(bytes);
    RecordStream::prepare(in);
    QVector<VectorIndex*> read;
    QVERIFY(VectorIndexList::read(in, read));
    QCOMPARE(read.size(), 3);
    QCOMPARE(read.at(2)->Label, QStringLiteral("Z"));
    QCOMPARE(read.at(2)->ScaleFactor, 0.15);
    qDeleteAll(read);
}

void TestVectorIndex::damagedList_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");

    const QByteArray column = recordBytes([](QDataStream& s) {
        s << VectorIndex(QStringLiteral("Sensor0"), 3, true, 1.0, QStringLiteral("-"), -1);
    });
    const auto list = [&](quint32 count, int columns) {
        QByteArray bytes = recordBytes([&](QDataStream& s) { s << count; });
        for (int i = 0; i < columns; ++i)
            bytes += column;
        return bytes;
    };

    QTest::newRow("huge count") << list(0xFFFFFFFF, 2) << "count 4294967295 exceeds";
    QTest::newRow("count above columns") << list(3, 2) << "";
    // One column takes 42 bytes, so the cut at 4 + 42 + 13 = 59 falls 3 bytes into the scale
    // factor of the second. The first column, read whole by then, must be dropped as well.
    QTest::newRow("truncated second column") << list(2, 2).left(4 + column.size() + 13) << "";
    QTest::newRow("empty") << QByteArray() << "";
    // The eight zero bytes hold enough data for an empty unit, so the version is the ground for
    // refusal and not a stream that ran out.
    QTest::newRow("version from the future") << recordBytes([](QDataStream& s) { s << quint32(1); })
            + recordWithoutUnit(20990101, "x")
            + QByteArray(8, 0) << "version 20990101";
    QTest::newRow("version zero") << recordBytes([](QDataStream& s) { s << quint32(1); })
            + recordWithoutUnit(0, "x")
            + QByteArray(8, 0) << "version 0";
    // UTF-16 text has an even byte length, so 3 cannot be valid. Twelve bytes follow, which rules
    // out running short as the cause.
    QTest::newRow("odd label length") << recordBytes([](QDataStream& s) {
        s << quint32(1) << qint64(20180606) << qint8(1) << false << 1.0 << quint32(3);
    }) + QByteArray(12, 'a') << "";
}

// A damaged list leaves no column behind and no good status.
void TestVectorIndex::damagedList()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);

    if (!warning.isEmpty())
        OrvaniTest::expectMessage(
            QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QDataStream in(bytes);
    RecordStream::prepare(in);
    QVector<VectorIndex*> read;
    QVERIFY(!VectorIndexList::read(in, read));
    QVERIFY(read.isEmpty());
    QVERIFY(in.status() != QDataStream::Ok);
    OrvaniTest::verifyExpectations();
}

ORVANI_TEST_MAIN(TestVectorIndex)
#include "tst_vectorindex.moc"
