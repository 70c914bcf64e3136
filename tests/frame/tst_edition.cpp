/*
 * Checks the helper's lookups and conversions: numbers to display texts, settings to names and
 * formats, and raw input such as gear ratios or a process status file to values. Most tests are
 * tables whose rows hold an input and the exact expected result, with rows just outside the valid
 * range to pin the fallback. Tests that depend on a setting store it through the helper first and
 * then ask the helper, and the file is deleted after each row. The last test looks at the running
 * process instead, at the thread the helper keeps.
 */
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProcessThreads.h"

#include <QBluetoothAddress>
#include <QTemporaryDir>

// The one shared helper is set by initTestCase() and reads its settings from the file, so a row's
// outcome depends on what is stored at that moment.
class TestEdition : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void editionIdentity_data();
    void editionIdentity();
    void buildIdentity();
    void deviceStates_data();
    void deviceStates();
    void featureNames_data();
    void featureNames();
    void firmwareResults_data();
    void firmwareResults();
    void events_data();
    void events();
    void smallTables();
    void bluetoothAddresses_data();
    void bluetoothAddresses();
    void activityClasses_data();
    void activityClasses();
    void heartRateZones_data();
    void heartRateZones();
    void durations_data();
    void durations();
    void dateTimeFormats_data();
    void dateTimeFormats();
    void gearRatio_data();
    void gearRatio();
    void screenBrightness_data();
    void screenBrightness();
    void ramUsage_data();
    void ramUsage();
    void interfacesThread();

private:
    OrvaniHelper* helper = nullptr;
};

void TestEdition::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
}

// Runs after each data row, also after a failed one. Without it a selectedApp or dateFormat stored
// by one row would still be there for the next row or test.
void TestEdition::cleanup()
{
    QFile::remove(helper->settingsFileName());
}

// selectedApp is a QVariant so that a row can store text as well as a number, as a settings file
// edited by hand might.
void TestEdition::editionIdentity_data()
{
    QTest::addColumn<QVariant>("selectedApp");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("deviceType");
    QTest::newRow("VANTU") << QVariant(0) << "VANTU"
                           << "Orvani VANTU"
                           << "V4KQ";
    QTest::newRow("MEREL") << QVariant(1) << "MEREL"
                           << "Orvani MEREL"
                           << "M4KQ";
    QTest::newRow("GORAL") << QVariant(2) << "GORAL"
                           << "Orvani GORAL"
                           << "G5KQ";
    QTest::newRow("RILKO") << QVariant(3) << "RILKO"
                           << "Orvani RILKO"
                           << "L4KQ";
    // A known edition may still have no device type: its "NONE" is the same answer an unknown
    // edition gets, so that text alone does not mean the number was invalid.
    QTest::newRow("NYVOK") << QVariant(4) << "Nyvok"
                           << "Orvani Testings"
                           << "NONE";
    // Shares its device type with VANTU, so the type cannot be used to find the edition.
    QTest::newRow("SANVI") << QVariant(5) << "SANVI"
                           << "Sanvik"
                           << "V4KQ";
    // One past the last edition: the code and title are empty, not a default edition's.
    QTest::newRow("unknown") << QVariant(6) << ""
                             << ""
                             << "NONE";
    // The number is cut to 8 bits: 256 is 0x100, whose low byte is 0, and so it counts as VANTU.
    QTest::newRow("low 8 bits count") << QVariant(256) << "VANTU"
                                      << "Orvani VANTU"
                                      << "V4KQ";
    // Text that is no number converts to 0, which is VANTU as well, and not the unknown edition.
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << "VANTU"
                                  << "Orvani VANTU"
                                  << "V4KQ";
}

void TestEdition::editionIdentity()
{
    QFETCH(QVariant, selectedApp);
    QFETCH(QString, code);
    QFETCH(QString, title);
    QFETCH(QString, deviceType);
    helper->setSetting(QStringLiteral("selectedApp"), selectedApp);
    QCOMPARE(helper->getAppCodeName(), code);
    QCOMPARE(OrvaniHelper::nameHostSoftware(), title);
    QCOMPARE(helper->getAppDeviceType(), deviceType);
    // The first three checks let the helper read the setting; the next two pass the number
    // explicitly. Both ways must agree, also for 256, which has already become 0 in this quint8.
    const quint8 app = helper->getSelectedApp();
    QCOMPARE(OrvaniHelper::appCodeName(app), code);
    QCOMPARE(helper->getDeviceType(app), deviceType);
}

void TestEdition::buildIdentity()
{
    // The pattern fixes the number of digits and the separators, and the check after it makes sure
    // they form a real date: 2020-13-40_25:00:00 would pass the first and fail the second.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}:\\d{2}:\\d{2}$"))
                .match(OrvaniHelper::buildDateHostSoftware())
                .hasMatch());
    QVERIFY(QDateTime::fromString(
        OrvaniHelper::buildDateHostSoftware(), QStringLiteral("yyyy-MM-dd_hh:mm:ss"))
                .isValid());
    // Exactly seven lower-case hex digits: a longer hash, capitals or an added suffix would fail.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{7}$"))
                .match(OrvaniHelper::revisionHostSoftware())
                .hasMatch());
    QCOMPARE(OrvaniHelper::getPlatform(), QString());
}

// The texts cover 0 to 7. The rows 8 and -1 sit just outside on either side and must both give the
// fallback instead of reading past a table.
void TestEdition::deviceStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("init") << 0 << "Initializing";
    QTest::newRow("hw error") << 1 << "Hardware Error";
    QTest::newRow("idle") << 2 << "Idle";
    QTest::newRow("wait record") << 3 << "Waiting To Record";
    QTest::newRow("running") << 4 << "Running";
    QTest::newRow("paused") << 5 << "Paused";
    QTest::newRow("low battery") << 6 << "Low Battery";
    QTest::newRow("not connected") << 7 << "Not Connected";
    QTest::newRow("beyond") << 8 << "Unknown Device State";
    QTest::newRow("negative") << -1 << "Unknown Device State";
}

void TestEdition::deviceStates()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(helper->devStateToString(state), text);
}

// Samples the range at both ends and in between; a name missing from the middle would shift the
// later rows. 31 still has a name, 32 and -1 do not.
void TestEdition::featureNames_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "FEATURE_TIMED_IDENTIFY";
    QTest::newRow("9") << 9 << "FEATURE_EVENT_LOGGER";
    QTest::newRow("10") << 10 << "FEATURE_LED_ALIVE_DEVCOLOR";
    QTest::newRow("16") << 16 << "FEATURE_REC_ON_TIME";
    QTest::newRow("21") << 21 << "FEATURE_BTLE_HR_SLEEPABLE";
    QTest::newRow("26") << 26 << "FEATURE_DECA_ALWAYS_ACTIVE";
    QTest::newRow("31") << 31 << "FEATURE_LOW_POWER_MODE";
    QTest::newRow("32") << 32 << "UNKNOWN_FEATURE";
    QTest::newRow("-1") << -1 << "UNKNOWN_FEATURE";
}

void TestEdition::featureNames()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QCOMPARE(helper->featureIndexToString(index), text);
    // The same index goes through the enum version too, so the two must agree, also for the
    // numbers 32 and -1 that get the fallback.
    QCOMPARE(helper->deviceFeatureIndexToString(FeatureFlagIndex(index)), text);
}

void TestEdition::firmwareResults_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << 0 << "COMMAND_RESULT_SUCCESS";
    QTest::newRow("-1") << -1 << "ERROR_ALREADY_RECORDING";
    QTest::newRow("-11") << -11 << "ERROR_TRACK_DATA_NOT_AVAILABLE";
    QTest::newRow("-14") << -14 << "ERROR_INCORRECT_ARGUMENT_LENGTH";
    QTest::newRow("-21") << -21 << "ERROR_MESSAGE_NOT_UNDERSTOOD";
    // The first code below the named ones. The fallback text contains the number, so an unfamiliar
    // code from a device can still be identified; a positive code is handled the same way.
    QTest::newRow("-22") << -22 << "ERROR CODE -22 NOT UNDERSTOOD";
    QTest::newRow("positive") << 3 << "ERROR CODE 3 NOT UNDERSTOOD";
}

void TestEdition::firmwareResults()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(helper->stringFromFwErrorCode(FW_ERROR_CODES(code)), text);
}

void TestEdition::events_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("text");
    QTest::newRow("booted") << 1 << "Device Booted";
    QTest::newRow("hw test") << 2 << "Hardware test finished";
    QTest::newRow("recording") << 4 << "Recording changed";
    QTest::newRow("power") << 8 << "PowerState changed";
    QTest::newRow("btle has no text") << 16 << "Unknown Event";
    QTest::newRow("battery") << 32 << "Battery Voltage";
    QTest::newRow("mpu") << 64 << "MPU mode changed";
    QTest::newRow("gpio") << 128 << "GPIO Interrupt";
    QTest::newRow("spi") << 256 << "SPI Event";
    // 3 is 1 and 2 added together. The value is looked up as a whole and not bit by bit, so it
    // gives neither "Device Booted" nor "Hardware test finished".
    QTest::newRow("other") << 3 << "Unknown Event";
}

void TestEdition::events()
{
    QFETCH(int, event);
    QFETCH(QString, text);
    QCOMPARE(OrvaniHelper::StringFromEvent(EventIDs(event)), text);
}

void TestEdition::smallTables()
{
    QCOMPARE(helper->stringFromMpuMode(MPU_MODE_MOTION_IRQ), QStringLiteral("Motion IRQ"));
    QCOMPARE(helper->stringFromMpuMode(MPU_MODE_SAMPLING), QStringLiteral("Sampling"));
    // The fallback for a mode includes the number, while the one for an activity state below is a
    // fixed text.
    QCOMPARE(helper->stringFromMpuMode(MPU_MODES(7)), QStringLiteral("Unknown MPU mode: 7"));
    QCOMPARE(helper->stringFromActivityState(Sleeping), QStringLiteral("Sleeping"));
    QCOMPARE(helper->stringFromActivityState(Active), QStringLiteral("Active"));
    QCOMPARE(helper->stringFromActivityState(AboutToSleep), QStringLiteral("AboutToSleep"));
    QCOMPARE(helper->stringFromActivityState(DeepSleep), QStringLiteral("DeepSleep"));
    QCOMPARE(helper->stringFromActivityState(ActivityStates(4)),
        QStringLiteral("Unknown Activity State"));
    QCOMPARE(OrvaniHelper::boolToScanStatusString(true), QStringLiteral("Scanning"));
    QCOMPARE(OrvaniHelper::boolToScanStatusString(false), QStringLiteral("Scan"));
    QCOMPARE(OrvaniHelper::boolToConnectedString(true), QStringLiteral("connected"));
    QCOMPARE(OrvaniHelper::boolToConnectedString(false), QStringLiteral("disconnected"));
    QCOMPARE(helper->trackLabelFromID(0x0110), QStringLiteral("Acc. X"));
}

// The address is written as one lower-case hex number, without colons or padding.
// 00:1A:7D:DA:71:13 therefore loses its leading zeros and has ten digits, not twelve, so code that
// uses the text must not count on a fixed length.
void TestEdition::bluetoothAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("leading zeros dropped") << "00:1A:7D:DA:71:13" << "1a7dda7113";
    QTest::newRow("all bits") << "FF:FF:FF:FF:FF:FF" << "ffffffffffff";
    QTest::newRow("low byte only") << "00:00:00:00:00:0B" << "b";
    // A null address still gives one digit, so an empty text is no test for it.
    QTest::newRow("null address") << "00:00:00:00:00:00" << "0";
}

void TestEdition::bluetoothAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, text);
    QCOMPARE(OrvaniHelper::StringFromBTaddress(QBluetoothAddress(address)), text);
}

void TestEdition::activityClasses_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    // The order is the contract: a name's position is the class index passed to the helper, so the
    // names cannot be sorted or regrouped.
    const char* names[] = {"Inactivity", "Low Activity", "Walking", "March With Backpack",
        "Material Handling", "Moderate Activity", "Running", "Sport", "Intense Activity"};
    // The bound must match the array above: a larger one would read beyond it, a smaller one would
    // leave the last names untested.
    for (int i = 0; i < 9; ++i)
        QTest::newRow(names[i]) << i << QString::fromLatin1(names[i]);
    // Outside 0 to 8 the name is empty, unlike the heart rate zones, which answer "Unknown".
    QTest::newRow("9") << 9 << "";
    QTest::newRow("-1") << -1 << "";
}

void TestEdition::activityClasses()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QCOMPARE(helper->getActivityClassName(index), text);
}

void TestEdition::heartRateZones_data()
{
    QTest::addColumn<int>("zone");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Resting";
    QTest::newRow("1") << 1 << "Very Light";
    QTest::newRow("2") << 2 << "Light";
    QTest::newRow("3") << 3 << "Moderate";
    QTest::newRow("4") << 4 << "Hard";
    QTest::newRow("5") << 5 << "Maximum";
    QTest::newRow("6") << 6 << "Unknown";
    // The largest number a quint8 can hold; the zone is passed as that type, so negative zones
    // cannot occur.
    QTest::newRow("255") << 255 << "Unknown";
}

void TestEdition::heartRateZones()
{
    QFETCH(int, zone);
    QFETCH(QString, text);
    QCOMPARE(helper->hrZoneString(quint8(zone)), text);
}

void TestEdition::durations_data()
{
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint32(0) << "00:00:00:000";
    // 1 h is 3600000 ms, 2 min are 120000 and 3 s are 3000; with the 4 ms that makes 3723004. The
    // last field is milliseconds, padded to three digits.
    QTest::newRow("1h 2m 3s 4ms") << quint32(3723004) << "01:02:03:004";
    // The largest quint32: 1193 h take 4294800000 ms and leave 167295, which is 2 min, 47 s and
    // 295 ms. Hours are not carried into days and may take more than two digits.
    QTest::newRow("largest") << quint32(4294967295u) << "1193:02:47:295";
}

void TestEdition::durations()
{
    QFETCH(quint32, ms);
    QFETCH(QString, text);
    QCOMPARE(helper->msToTimeString(ms), text);
}

// The last two columns follow from the first two: date and time are joined by a space, and for
// file names the dots, slashes and colons become hyphens and the spaces underscores.
void TestEdition::dateTimeFormats_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("defaults") << "dd.MM.yy"
                              << "hh:mm:ss"
                              << "dd.MM.yy hh:mm:ss"
                              << "dd-MM-yy_hh-mm-ss";
    // Brings in what the default formats lack: slashes, which would split a file name into
    // folders, and a second space before AP.
    QTest::newRow("other") << "yy/MM/dd"
                           << "hh:mm:ss AP"
                           << "yy/MM/dd hh:mm:ss AP"
                           << "yy-MM-dd_hh-mm-ss_AP";
}

void TestEdition::dateTimeFormats()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, dateTime);
    QFETCH(QString, fileName);
    // Only these two settings are stored; the combined format and the file name format have to be
    // derived from them when asked.
    helper->setSetting(QStringLiteral("dateFormat"), date);
    helper->setSetting(QStringLiteral("timeFormat"), time);
    QCOMPARE(helper->getDateFormat(), date);
    QCOMPARE(helper->getTimeFormat(), time);
    QCOMPARE(helper->getDateTimeFormat(), dateTime);
    QCOMPARE(helper->getDateTimeFilenameFormat(), fileName);
}

// A valid text is two non-zero numbers around one colon, and the ratio is the first divided by the
// second: 52:13 gives 4.0 and 39:26 gives 1.5, so the division is not a whole-number one.
void TestEdition::gearRatio_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("ratio");
    QTest::newRow("52:13") << "52:13" << 4.0;
    QTest::newRow("fraction") << "39:26" << 1.5;
    // A zero on either side, a part that is no number, or the wrong count of parts gives 1.0. That
    // avoids a division by zero and leaves a value multiplied by the ratio unchanged.
    QTest::newRow("zero second") << "52:0" << 1.0;
    QTest::newRow("zero first") << "0:13" << 1.0;
    QTest::newRow("not a number") << "x:13" << 1.0;
    QTest::newRow("one part") << "52" << 1.0;
    QTest::newRow("three parts") << "1:2:3" << 1.0;
}

void TestEdition::gearRatio()
{
    QFETCH(QString, text);
    QFETCH(double, ratio);
    QCOMPARE(OrvaniHelper::parseGearRatio(text), ratio);
}

// The night limits are full hours. The rows expect an hour to be night from the begin on or before
// the end, so with 22 and 7 the night runs over midnight.
void TestEdition::screenBrightness_data()
{
    QTest::addColumn<int>("nightBegins");
    QTest::addColumn<int>("nightEnds");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("brightness");
    // Distinct values per slot, so a wrong key shows.
    QTest::newRow("bright at night")
        << 22 << 7 << int(OrvaniHelper::BRIGHT) << QTime(23, 30) << 240;
    QTest::newRow("dark at noon") << 22 << 7 << int(OrvaniHelper::DARK) << QTime(12, 0) << 200;
    QTest::newRow("bright at noon") << 22 << 7 << int(OrvaniHelper::BRIGHT) << QTime(12, 0) << 250;
    // This row and the next two pin the limits to the minute: the end hour itself is already day,
    // the begin hour itself is already night.
    QTest::newRow("06:59 is night") << 22 << 7 << int(OrvaniHelper::DARK) << QTime(6, 59) << 100;
    QTest::newRow("07:00 is day") << 22 << 7 << int(OrvaniHelper::DARK) << QTime(7, 0) << 200;
    QTest::newRow("22:00 is night") << 22 << 7 << int(OrvaniHelper::DARK) << QTime(22, 0) << 100;
    // With 1 and 5 the two conditions overlap: noon is later than 1, which is enough, and an hour
    // before 1 is also before 5. No hour is left for the day.
    QTest::newRow("always night") << 1 << 5 << int(OrvaniHelper::DARK) << QTime(12, 0) << 100;
    // The mode is a number from outside: one that names no mode is refused, never cast.
    QTest::newRow("other mode") << 22 << 7 << 7 << QTime(12, 0) << 255;
    // A refused mode gives 255 by day and by night. That is none of the four stored levels, so it
    // cannot be mistaken for one of them.
    QTest::newRow("mode 2") << 22 << 7 << 2 << QTime(23, 30) << 255;
    QTest::newRow("negative mode") << 22 << 7 << -1 << QTime(12, 0) << 255;
}

void TestEdition::screenBrightness()
{
    QFETCH(int, nightBegins);
    QFETCH(int, nightEnds);
    QFETCH(int, mode);
    QFETCH(QTime, time);
    QFETCH(int, brightness);
    helper->setSetting(QStringLiteral("Screen/NightTimeBegins"), nightBegins);
    helper->setSetting(QStringLiteral("Screen/NightTimeEnds"), nightEnds);
    // The four levels differ, so the result names the key it was read from: 240 can only be the
    // bright night level, 200 only the dark day level.
    helper->setSetting(QStringLiteral("Screen/BRIGHT_DAYTIME"), 250);
    helper->setSetting(QStringLiteral("Screen/DARK_DAYTIME"), 200);
    helper->setSetting(QStringLiteral("Screen/BRIGHT_NIGHTTIME"), 240);
    helper->setSetting(QStringLiteral("Screen/DARK_NIGHTTIME"), 100);
    // The time is passed in, not taken from the clock, so the result does not depend on when the
    // test runs. The cast gives both sides of the comparison the same type.
    QCOMPARE(
        int(OrvaniHelper::getScreenBrightness(mode, time)),
        brightness);
}

void TestEdition::ramUsage_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("megabytes");
    // Kilobytes are divided by 1024 and rounded down: 2047 gives 1, just short of 2. The VmPeak
    // line comes first and would give 9, so reading the wrong line shows. The tab and spaces
    // before the number have to be skipped.
    QTest::newRow("2047 kB") << QByteArray(
        "Name:\tOrvani\nVmPeak:\t  9999 kB\nVmRSS:\t    2047 kB\n")
                             << 1;
    // Less than one megabyte rounds down to 0, the same answer as for a status without the line,
    // so 0 does not tell the two apart.
    QTest::newRow("1023 kB") << QByteArray("VmRSS:\t1023 kB\n") << 0;
    QTest::newRow("no line") << QByteArray("Name:\tOrvani\n") << 0;
}

void TestEdition::ramUsage()
{
    QFETCH(QByteArray, status);
    QFETCH(int, megabytes);
    // The directory and the file in it are removed when this goes out of scope, so rows do not see
    // each other's status.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("status")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(status);
    // Closing writes out the buffered bytes; the helper opens the file by name and could otherwise
    // find it empty.
    file.close();
    QCOMPARE(OrvaniHelper::getRamUsageMB(file.fileName()), megabytes);
    // A file that cannot be opened gives 0 and no error.
    QCOMPARE(OrvaniHelper::getRamUsageMB(dir.filePath(QStringLiteral("missing"))), 0);
    QVERIFY(OrvaniHelper::getRamUsageMB() > 0); // this process
}

// The idle thread runs with the instance: it is among the process's threads before anyone asks
// for it (the system names a thread after its first 15 characters).
void TestEdition::interfacesThread()
{
    // This must come before the test asks for the thread, or a thread started only on request
    // would pass too. The system may list it with a delay, so the check is repeated for up to 5
    // seconds. "InterfacesThrea" is the name cut to 15 characters.
    QTRY_VERIFY_WITH_TIMEOUT(processThreadNames().contains(QStringLiteral("InterfacesThrea")), 5000);

    QThread* thread = helper->getInterfacesThread();
    // Repeated calls must return the same thread, since objects moved to it rely on there being
    // one.
    QCOMPARE(thread, helper->getInterfacesThread());
    // The Qt object keeps the full name; only the system's list shortens it.
    QCOMPARE(thread->objectName(), QStringLiteral("InterfacesThread"));
    QTRY_VERIFY_WITH_TIMEOUT(thread->isRunning(), 5000);
    // The GUI thread is the one the application object lives in, which is also the thread this
    // test runs on.
    QCOMPARE(helper->getGuiThread(), QCoreApplication::instance()->thread());
}

// The class is declared in a .cpp file, so the .moc file included last supplies the code Q_OBJECT
// needs; without it the test would not link.
ORVANI_TEST_MAIN(TestEdition)
#include "tst_edition.moc"
