/*
 * Checks what a VideoMapping tells its callers about a stored link and offset, and the binary
 * record it is saved as. The record tests build bytes with recordBytes and read them back through
 * readOne, which returns the mapping together with the stream status; a good status comes with an
 * object, a bad one with null. Some records are written field by field instead of by the class, so
 * that reader and writer cannot drift together unnoticed.
 */
#include "Datalayer/RecordStream.h"
#include "Datalayer/VideoMapping.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"

#include <QSignalSpy>

#include <memory>

namespace {

// The status has to be copied out because the stream ends with this function. The result is null
// for a record that could not be read, so check it or the status before use.
std::unique_ptr<VideoMapping> readOne(const QByteArray& bytes, QDataStream::Status* status)
{
    QDataStream in(bytes);
    RecordStream::prepare(in);
    VideoMapping* mapping = nullptr;
    in >> mapping;
    *status = in.status();
    return std::unique_ptr<VideoMapping>(mapping);
}

} // namespace

class TestVideoMapping : public QObject
{
    Q_OBJECT
private slots:
    void fileName_data();
    void fileName();
    void offsetFromQml();
    void mappingRecordBytes();
    void roundTrip_data();
    void roundTrip();
    void versionDoesNotChangeLayout_data();
    void versionDoesNotChangeLayout();
    void damagedRecord_data();
    void damagedRecord();
};

void TestVideoMapping::fileName_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("playable");
    QTest::newRow("local file") << QUrl::fromLocalFile("/home/u/Videos/run 3.mp4") << "run 3.mp4"
                                << true;
    QTest::newRow("file url text") << QUrl("file:///tmp/clip.MOV") << "clip.MOV" << true;
    // A name is given only for local files, so the web address and the share yield an empty one
    // although both paths end in clip.mp4.
    QTest::newRow("web address") << QUrl("https://example.org/clip.mp4") << "" << false;
    QTest::newRow("network share") << QUrl("smb://host/share/clip.mp4") << "" << false;
    QTest::newRow("empty") << QUrl() << "" << false;
}

// The player opens only local files; any other link stays stored but is never handed out.
void TestVideoMapping::fileName()
{
    QFETCH(QUrl, url);
    QFETCH(QString, name);
    QFETCH(bool, playable);
    VideoMapping mapping(nullptr, 0x1a2b, url);
    QCOMPARE(mapping.getVideoFileName(), name);
    QCOMPARE(mapping.property("videoFileName").toString(), name);
    QCOMPARE(mapping.getOffset(), 0);
    QCOMPARE(mapping.getStoredUrl(), url);
    QCOMPARE(mapping.getVideoUrl(), playable ? url : QUrl());
    QCOMPARE(mapping.property("videoUrl").toUrl(), playable ? url : QUrl());
}

// The screens move the video against the data through the property; the owner saves on
// persistenChanged and bindings follow offsetChanged.
void TestVideoMapping::offsetFromQml()
{
    VideoMapping mapping(nullptr, 1, QUrl::fromLocalFile("/tmp/a.mp4"));
    QSignalSpy persistent(&mapping, &VideoMapping::persistenChanged);
    QSignalSpy changed(&mapping, &VideoMapping::offsetChanged);
    // setProperty returns false for a name that is not a declared property, so this also guards
    // the spelling that QML uses.
    QVERIFY(mapping.setProperty("offset", -1500));
    QCOMPARE(mapping.getOffset(), -1500);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(changed.count(), 1);
    // Setting the same value again still tells the owner to save, hence 2, but must not wake the
    // bindings, hence still 1.
    mapping.setOffset(-1500);
    QCOMPARE(persistent.count(), 2);
    QCOMPARE(changed.count(), 1);
}

void TestVideoMapping::mappingRecordBytes()
{
    // The URL goes out as text of one byte per character, 13 for this one, unlike the UTF-16 label
    // of a column record. The negative offset appears in two's complement.
    VideoMapping mapping(nullptr, 0x1a2b, QUrl("file:///v.mp4"));
    mapping.setOffset(-2);
    QCOMPARE(recordBytes([&](QDataStream& s) { s << mapping; }).toHex(),
        QByteArray("000000000133ee7e" // version 20180606
                   "0000000000001a2b" // measurement id
                   "0000000d" // URL text length
                   "66696c653a2f2f2f762e6d7034" // "file:///v.mp4"
                   "fffffffe")); // offset -2 ms
}

void TestVideoMapping::roundTrip_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("expected");
    const QUrl local = QUrl::fromLocalFile("/home/u/Videos/Lauf ü 1.mp4");
    QTest::newRow("local file") << local << local;
    QTest::newRow("invalid url reads back empty") << QUrl("http://[::1") << QUrl();
    QTest::newRow("web address kept as stored") << QUrl("https://example.org/a.mp4")
                                                << QUrl("https://example.org/a.mp4");
    QTest::newRow("empty") << QUrl() << QUrl();
}

void TestVideoMapping::roundTrip()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, expected);
    // Top and bottom bits of the id are both set: a cut to 32 bits would leave 1, and a detour
    // through double would lose the final 1.
    VideoMapping mapping(nullptr, 0x8000000000000001ULL, url);
    mapping.setOffset(123456);
    QDataStream::Status status;
    auto read = readOne(recordBytes([&](QDataStream& s) { s << mapping; }), &status);
    QCOMPARE(status, QDataStream::Ok);
    QVERIFY(read);
    // Without a parent the unique_ptr is the sole owner; a parent would delete the object too.
    QCOMPARE(read->parent(), nullptr);
    QCOMPARE(read->getMeasurementId(), 0x8000000000000001ULL);
    QCOMPARE(read->getStoredUrl(), expected);
    QCOMPARE(read->getOffset(), 123456);
}

void TestVideoMapping::versionDoesNotChangeLayout_data()
{
    QTest::addColumn<qint64>("version");
    QTest::newRow("old") << qint64(20161211);
    QTest::newRow("current") << qint64(20180606);
}

void TestVideoMapping::versionDoesNotChangeLayout()
{
    QFETCH(qint64, version);
    // Written by hand because the class puts its own version, 20180606, into the records it
    // writes.
    const QByteArray bytes = recordBytes(
        [&](QDataStream& s) { s << version << qint64(7) << QUrl("file:///x.avi") << qint32(40); });
    QDataStream::Status status;
    auto read = readOne(bytes, &status);
    QCOMPARE(status, QDataStream::Ok);
    QCOMPARE(read->getMeasurementId(), quint64(7));
    QCOMPARE(read->getVideoFileName(), QStringLiteral("x.avi"));
    QCOMPARE(read->getOffset(), 40);
}

void TestVideoMapping::damagedRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("warns");
    const QByteArray good = recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(7) << QUrl("file:///x.avi") << qint32(40);
    });
    QTest::newRow("truncated in offset") << good.left(good.size() - 1) << false;
    // The cut at 20 bytes falls after version, id and URL length (8 + 8 + 4): 13 bytes of text are
    // announced and none follow.
    QTest::newRow("truncated in url") << good.left(20) << false;
    QTest::newRow("url length huge") << recordBytes([](QDataStream& s) {
        s << qint64(20180606) << qint64(7) << quint32(0x7FFFFFFF) << qint32(40);
    }) << false;
    // Eight ff bytes read as version -1. The rest of the record is intact, so the version alone
    // must cause the refusal, and this is the one row that expects a warning.
    QTest::newRow("version garbage")
        << QByteArray::fromHex("ffffffffffffffff") + good.mid(8) << true;
}

void TestVideoMapping::damagedRecord()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, warns);
    if (warns)
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record: version"));
    QDataStream::Status status;
    auto read = readOne(bytes, &status);
    QVERIFY(status != QDataStream::Ok);
    QVERIFY(!read);
    OrvaniTest::verifyExpectations();
}

ORVANI_TEST_MAIN(TestVideoMapping)
#include "tst_videomapping.moc"
