/*
 * Checks that numeric settings are read as a number within their range, or as their default when
 * the stored value is unusable. Each data row writes one value through the shared Helper, reads it
 * back as double and as int, and states whether a warning is expected. Expected warnings are
 * registered before the read that causes them and verified in cleanup(), or earlier where a test
 * has several steps. The tests share one settings file, which init() deletes so that no row sees
 * an earlier row's value.
 */
#include "Helper.h"
#include "OrvaniTest.h"
#include "SettingRanges.h"

#include <QSettings>

#include <cmath>

// The settings that drive a timer or a size are read within their ranges: what a hand-edited or
// damaged settings file holds never becomes a 0 ms timer or an absurd scale.
class TestSettingRanges : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around every data row, not just once per test function.
    void init();
    void cleanup();
    void storedValueOrDefault_data();
    void storedValueOrDefault();
    void missingKeyReadsAsDefaultQuietly();
    void oneWarningPerStoredValue();
    void defaultsLieInTheirRanges();

private:
    // Writes the text as a hand edit would: the settings object is not told.
    static void storeByHand(const QString& key, const QString& text);
    // Set once in initTestCase() from the shared instance; the tests do not delete it.
    Helper* helper = nullptr;
};

void TestSettingRanges::initTestCase()
{
    helper = Helper::getInstance();
    // These names must match the ones in storeByHand(), or its edits would land in a file that the
    // helper does not read.
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

void TestSettingRanges::init()
{
    QFile::remove(helper->settingsFileName());
}

void TestSettingRanges::cleanup()
{
    OrvaniTest::verifyExpectations();
}

void TestSettingRanges::storeByHand(const QString& key, const QString& text)
{
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvani"),
        QStringLiteral("Orvani"));
    file.setValue(key, text);
    // Puts the text on disk at once, so the helper's next read can find it.
    file.sync();
}

void TestSettingRanges::storedValueOrDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    // A double serves both readers: the int result is compared with int(expected), so 1.4 is
    // expected as 1.
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("warned");

    const QString heartBeat = QStringLiteral("Network/WifiHeartBeatInterval");
    QTest::newRow("interval 0") << heartBeat << QVariant(0) << 2000.0 << true;
    QTest::newRow("interval negative") << heartBeat << QVariant(-5) << 2000.0 << true;
    // The shift needs the 64-bit type: shifting a 32-bit int by 40 is undefined. The result,
    // 1099511627776, does not fit an int.
    QTest::newRow("interval huge") << heartBeat << QVariant(qint64(1) << 40) << 2000.0 << true;
    // One past the upper limit; 600000 itself is accepted below, so the limit is inclusive.
    QTest::newRow("interval above range") << heartBeat << QVariant(600001) << 2000.0 << true;
    QTest::newRow("interval text") << heartBeat << QVariant(QStringLiteral("fast")) << 2000.0 << true;
    QTest::newRow("interval empty text") << heartBeat << QVariant(QString()) << 2000.0 << true;
    // Cutting 0.5 to an int before the range check would turn it into 0.
    QTest::newRow("interval fraction below 1") << heartBeat << QVariant(0.5) << 2000.0 << true;
    QTest::newRow("interval short") << heartBeat << QVariant(20) << 20.0 << false;
    QTest::newRow("interval top of range") << heartBeat << QVariant(600000) << 600000.0 << false;
    QTest::newRow("interval as text") << heartBeat << QVariant(QStringLiteral("3000")) << 3000.0
                                      << false;

    const QString scale = QStringLiteral("Gui/GuiScalingFactor");
    QTest::newRow("scale 1e308") << scale << QVariant(1e308) << 1.0 << true;
    // Comparisons of NaN with a limit are false, so a check that only asks "below minimum or above
    // maximum" would let it through.
    QTest::newRow("scale NaN") << scale << QVariant(std::nan("")) << 1.0 << true;
    QTest::newRow("scale NaN text") << scale << QVariant(QStringLiteral("nan")) << 1.0 << true;
    QTest::newRow("scale infinite") << scale << QVariant(QStringLiteral("inf")) << 1.0 << true;
    QTest::newRow("scale 0") << scale << QVariant(0.0) << 1.0 << true;
    QTest::newRow("scale negative") << scale << QVariant(-1.2) << 1.0 << true;
    QTest::newRow("scale text") << scale << QVariant(QStringLiteral("large")) << 1.0 << true;
    QTest::newRow("scale in range") << scale << QVariant(1.4) << 1.4 << false;

    // 0 switches the state refresh off and stays 0; anything else below the range is refused.
    const QString refresh = QStringLiteral("Interfaces/DeviceStateRefreshInterval");
    QTest::newRow("refresh off") << refresh << QVariant(0) << 0.0 << false;
    QTest::newRow("refresh negative") << refresh << QVariant(-1) << 10000.0 << true;
    QTest::newRow("refresh 1 ms") << refresh << QVariant(1) << 10000.0 << true;
    // Together with the 1 ms row this puts the lowest accepted nonzero interval above 1 and no
    // higher than 200.
    QTest::newRow("refresh short") << refresh << QVariant(200) << 200.0 << false;

    QTest::newRow("announcer 0") << QStringLiteral("Network/HostAnnouncerInterval") << QVariant(0)
                                 << 10000.0 << true;
    QTest::newRow("live processing 0") << QStringLiteral("SignalProcessing/LiveProcessIntervalMs")
                                       << QVariant(0) << 500.0 << true;
    QTest::newRow("average window huge") << QStringLiteral("Proximity/mSecsToAverage")
                                         << QVariant(1e12) << 2000.0 << true;

    // Sent to the sensor in one byte: a larger value must not wrap around.
    QTest::newRow("burst tries 0") << QStringLiteral("MEREL/BtleBurstTries") << QVariant(0) << 2.0
                                   << true;
    // Cut to one byte, 300 would become 300 - 256 = 44, a plausible but wrong wait.
    QTest::newRow("burst wait 300") << QStringLiteral("MEREL/BtleWaitInBurst") << QVariant(300)
                                    << 60.0 << true;
    // The largest value that one byte holds is still accepted.
    QTest::newRow("burst wait 255") << QStringLiteral("MEREL/BtleWaitInBurst") << QVariant(255)
                                    << 255.0 << false;
}

void TestSettingRanges::storedValueOrDefault()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(double, expected);
    QFETCH(bool, warned);
    helper->setSetting(key, stored);
    if (warned) {
        // One expectation covers both reads below, since the second read of the same stored value
        // is not to warn again. The key is escaped so that its characters match literally; the
        // range and default are left open because they differ per setting.
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Setting %1 = .* is not a number from .*; the "
                                              "default .* is used$")
                                   .arg(QRegularExpression::escape(key))));
    }
    QCOMPARE(helper->getBoundedSetting(key), expected);
    QCOMPARE(helper->getBoundedIntSetting(key), int(expected));
    // What is stored stays as it was: the user's file is not rewritten behind their back.
    QCOMPARE(helper->getSetting(key).toString(), stored.toString());
}

void TestSettingRanges::missingKeyReadsAsDefaultQuietly()
{
    // init() has removed the file, so nothing is stored here, and no warning is registered as
    // expected.
    QCOMPARE(helper->getBoundedIntSetting(QStringLiteral("Network/WifiHeartBeatInterval")), 2000);
    QCOMPARE(helper->getBoundedSetting(QStringLiteral("Gui/GuiScalingFactor")), 1.0);
}

void TestSettingRanges::oneWarningPerStoredValue()
{
    // A timer read at every tick logs its bad setting once, not at every tick; a different bad
    // text, or the same one written anew, is told again.
    const QString key = QStringLiteral("Proximity/mSecsToAverage");
    // Unlike the pattern in storedValueOrDefault(), this is the exact text, so it also pins the
    // range and default of this setting.
    const auto expectWarning = [&key](const QString& text) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("Setting %1 = \"%2\" is not a number from 100 to 600000; the default "
                           "2000 is used")
                .arg(key, text));
    };
    storeByHand(key, QStringLiteral("0"));
    expectWarning(QStringLiteral("0"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(helper->getBoundedIntSetting(key), 2000);
    // Closes this step before the next expectation is added, so a missing warning shows up at the
    // step that should have caused it.
    OrvaniTest::verifyExpectations();

    storeByHand(key, QStringLiteral("-1"));
    expectWarning(QStringLiteral("-1"));
    QCOMPARE(helper->getBoundedIntSetting(key), 2000);
    QCOMPARE(helper->getBoundedIntSetting(key), 2000);
    OrvaniTest::verifyExpectations();

    // The text is the same "-1" as before, but it is written through the helper this time, which
    // makes it a new value to warn about.
    helper->setSetting(key, QStringLiteral("-1"));
    expectWarning(QStringLiteral("-1"));
    QCOMPARE(helper->getBoundedIntSetting(key), 2000);
    OrvaniTest::verifyExpectations();

    // A usable value in between: the old bad one is told again when it comes back.
    storeByHand(key, QStringLiteral("1500"));
    // This read is needed: storeByHand() bypasses the helper, so only by reading does it learn
    // that a usable value was there.
    QCOMPARE(helper->getBoundedIntSetting(key), 1500);
    storeByHand(key, QStringLiteral("0"));
    // Checked by cleanup(), as no further step follows.
    expectWarning(QStringLiteral("0"));
    QCOMPARE(helper->getBoundedIntSetting(key), 2000);
}

void TestSettingRanges::defaultsLieInTheirRanges()
{
    // The default replaces a refused value, so a default outside its own range would hand callers
    // just what the range rules out. Both limits count as inside, and a failure prints the key of
    // the entry.
    for (const SettingRange* r = SettingRanges::begin(); r != SettingRanges::end(); ++r)
        QVERIFY2(r->defaultValue >= r->minimum && r->defaultValue <= r->maximum, r->key);
}

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets
// its meta-object code from there.
ORVANI_TEST_MAIN(TestSettingRanges)
#include "tst_settingranges.moc"
