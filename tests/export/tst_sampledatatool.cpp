// The tool the build makes the sample data with: a disk that fills up while it packs leaves no
// archive that the build would take as made, and the tool ends with an error that says why.
#include "FileSizeCap.h"
#include "OrvaniTest.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>

class TestSampleDataTool : public QObject
{
    Q_OBJECT
private slots:
    void fullDiskLeavesNoArchive_data();
    void fullDiskLeavesNoArchive();
    void fullDiskWhileSavingTracksFailsTheTool();
};

// Runs the tool under a file-size limit, which it inherits (with the ignored signal, so a write
// fails instead), and expects it to end by itself with an error; errors gets what it said.
static void failUnderCap(qint64 limit, const QString& archive, QString& errors)
{
    QProcess tool;
    {
        FileSizeCap cap {rlim_t(limit)};
        QVERIFY(cap.active());
        tool.start(QStringLiteral(SAMPLEDATA_TOOL), {archive});
        QVERIFY(tool.waitForStarted(30000));
    }
    QVERIFY(tool.waitForFinished(120000));
    errors = QString::fromLocal8Bit(tool.readAllStandardError());
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() != 0, qPrintable(errors));
}

void TestSampleDataTool::fullDiskLeavesNoArchive_data()
{
    // The archive of the build, made by the same tool from the same recordings: its size is the
    // size the tool writes. Its largest file is far smaller than either limit, so only the
    // archive meets the limit.
    const qint64 size = QFileInfo(QStringLiteral(SAMPLEDATA_ZIP)).size();
    QTest::addColumn<qint64>("limit");
    QTest::newRow("cut in the entries") << size / 2;
    // 30 bytes before the end lie in the last entry of the central directory.
    QTest::newRow("cut in the central directory") << size - 30;
}

void TestSampleDataTool::fullDiskLeavesNoArchive()
{
    QFETCH(qint64, limit);
    QVERIFY(limit > 2 * 1024 * 1024);
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("sampledata.zip"));
    QString errors;
    failUnderCap(limit, archive, errors);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(errors.contains(QStringLiteral("could not write ") + archive)
            && errors.contains(QString::fromLocal8Bit(strerror(EFBIG))),
        qPrintable(errors));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The disk fills up while the recordings' tracks are saved (a limit below their chunk files, above
// every other file written before them): the tool says which samples it could not store, makes
// no archive and ends with an error.
void TestSampleDataTool::fullDiskWhileSavingTracksFailsTheTool()
{
    QTemporaryDir out;
    const QString archive = out.filePath(QStringLiteral("sampledata.zip"));
    QString errors;
    failUnderCap(100 * 1024, archive, errors);
    if (QTest::currentTestFailed())
        return;
    // The tool's own words; the library's warnings of each failed file come between them.
    const QStringList said = errors.split(QLatin1Char('\n')).filter(
        QRegularExpression(QStringLiteral("^could not ")));
    QCOMPARE(said,
        (QStringList {QStringLiteral("could not save the tracks of Sample recording"),
            QStringLiteral("could not store the sample Sample recording"),
            QStringLiteral("could not store the activity sample")}));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

ORVANI_TEST_MAIN(TestSampleDataTool)
#include "tst_sampledatatool.moc"
