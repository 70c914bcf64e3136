// The scripted self-test run's own checks (scripts/selftest-cli.sh), with a stand-in sensor and
// a program that are small scripts written by the test: whatever the stand-in or an expected
// failure hides must stop the run, and a clean stand-in and a proper failure must not.
#include "OrvaniTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Bound of one run of the script: a few seconds on an idle machine.
constexpr int kRunMs = 120000;

// Announces its sensor as the real stand-in does, then waits to be stopped. FAKE_STANDIN says how
// it ends.
const char kStandin[] = R"(#!/bin/bash
case "$FAKE_STANDIN" in
leak) trap 'echo "==4242==ERROR: LeakSanitizer: detected memory leaks"
            echo "SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."
            exit 1' TERM ;;
crash) trap 'kill -SEGV $$' TERM ;;
*) trap 'exit 0' TERM ;;
esac
[ "$FAKE_STANDIN" = undefined ] \
    && echo "StandinSensor.cpp:120:9: runtime error: signed integer overflow"
echo "sensor 5e1f7e5700000001 bridge to 127.0.0.1 ports 1/2"
while :; do sleep 1 & wait $!; done
)";

// The program's command line (--test LIST --exit-after-test): the first run's tests all pass;
// test 5 alone fails, and FAKE_PROGRAM says how that run ends; any other run exits 0.
const char kProgram[] = R"(#!/bin/bash
session=$(sed -n 's|^sessions=file://||p' "$XDG_CONFIG_HOME/Orvani/Orvani.ini")
mkdir -p "$session/TestLog"
result() { echo "Overall result: $2" > "$session/TestLog/$1_log.log"; }
case "$2" in
6,5,4,2,3,1)
    for name in TestinvalidAddressRange TestSetupRecordUpload TestGetCurrentValues \
        TestUploadFlashPages TestManySmallMessages TestMultipleRecords; do
        result $name "Succeeded  result code: 1"
    done
    echo "Self-tests passed. Passed: all Failed: " >&2
    exit 0 ;;
5)
    result TestSetupRecordUpload "Failed  result code: -1"
    case "$FAKE_PROGRAM" in
    closed) echo "Self-tests failed. Passed:  Failed: TestSetupRecordUpload_5; " >&2 ;;
    halted) echo "TestSetupRecordUpload.cpp:90:12: runtime error: member call on null pointer" >&2 ;;
    esac
    exit 1 ;;
esac
exit 0
)";

bool writeScript(const QString& path, const char* text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) > 0
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestSelfTestScript : public QObject
{
    Q_OBJECT
private slots:
    void runStopsOnWhatItsProgramsHide_data();
    void runStopsOnWhatItsProgramsHide();
};

void TestSelfTestScript::runStopsOnWhatItsProgramsHide_data()
{
    QTest::addColumn<QString>("standin"); // how the stand-in ends
    QTest::addColumn<QString>("program"); // how the run of test 5 that must fail ends
    QTest::addColumn<QString>("failure"); // the script's failure
    QTest::addColumn<QString>("shown"); // what of the stand-in's output it shows
    // The failure the fake program brings on after test 5: the runs before it passed the checks.
    const QString later = QStringLiteral("FAIL: test 4 with the current values refused: exit code "
                                         "0, expected 1");
    QTest::newRow("clean stand-in, proper failure") << "clean"
                                                    << "closed" << later << "";
    QTest::newRow("stand-in leaks at its end")
        << "leak"
        << "closed"
        << "FAIL: the stand-in sensor reported an error (exit code 1)"
        << "==4242==ERROR: LeakSanitizer: detected memory leaks";
    QTest::newRow("stand-in reports undefined behaviour, exit code 0")
        << "undefined"
        << "closed"
        << "FAIL: the stand-in sensor reported an error (exit code 0)"
        << "runtime error: signed integer overflow";
    QTest::newRow("stand-in crashes when stopped")
        << "crash"
        << "closed"
        << "FAIL: the stand-in sensor ended with exit code 139 when stopped"
        << "sensor 5e1f7e5700000001 bridge to";
    QTest::newRow("sanitizer halt where a failure is expected")
        << "clean"
        << "halted"
        << "FAIL: test 5 with the link dropped during the upload: exit code 1 from a sanitizer "
           "report, not from the failed self-test"
        << "";
    QTest::newRow("end without the closing line where a failure is expected")
        << "clean"
        << "ended"
        << "FAIL: test 5 with the link dropped during the upload: exit code 1 without the "
           "self-tests' closing line (a halt, not the failed self-test)"
        << "";
}

void TestSelfTestScript::runStopsOnWhatItsProgramsHide()
{
    QFETCH(QString, standin);
    QFETCH(QString, program);
    QFETCH(QString, failure);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString standinPath = dir.filePath(QStringLiteral("standin"));
    const QString programPath = dir.filePath(QStringLiteral("program"));
    QVERIFY(writeScript(standinPath, kStandin));
    QVERIFY(writeScript(programPath, kProgram));
    const QString work = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(work));

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), work);
    env.insert(QStringLiteral("FAKE_STANDIN"), standin);
    env.insert(QStringLiteral("FAKE_PROGRAM"), program);
    env.remove(QStringLiteral("ORVANI_SANITIZER_TIME_FACTOR"));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(ORVANI_SELFTEST_SCRIPT),
        {programPath, standinPath, programPath, programPath});
    QVERIFY(script.waitForFinished(kRunMs));
    const QString err = QString::fromLocal8Bit(script.readAllStandardError());
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 1);
    QVERIFY2(err.contains(failure), qPrintable(err));
    if (shown.isEmpty())
        QVERIFY2(!err.contains(QStringLiteral("stand-in sensor")), qPrintable(err));
    else
        QVERIFY2(err.contains(shown), qPrintable(err));
    // The runs are kept where the script says, the stand-in's output among them.
    const QRegularExpressionMatch kept
        = QRegularExpression(QStringLiteral("The run folders are kept in (\\S+)")).match(err);
    QVERIFY2(kept.hasMatch(), qPrintable(err));
    QDir runs(kept.captured(1));
    QVERIFY(runs.exists());
    QVERIFY(!runs.entryList({QStringLiteral("run-*")}, QDir::Dirs).isEmpty());
}

ORVANI_TEST_MAIN(TestSelfTestScript)
#include "tst_selftestscript.moc"
