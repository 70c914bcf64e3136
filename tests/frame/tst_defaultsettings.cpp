/*
 * Checks what a program start does to the settings file: which defaults it writes, which stored
 * values it leaves alone and which it forces for an edition. A case begins with the file removed,
 * runs start() or only the forcing half of it, and then looks at the result from two sides. A
 * plain QSettings on the same INI file shows the values as stored, while the helper shows them as
 * the program reads them, deciphered on request. Comparing snapshots taken before and after a
 * start reveals unwanted changes as well as missing ones.
 */
#include "DefaultSettings.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

// QtTest runs initTestCase() once before the rest, and the other slots depend on that: init() and
// the tests dereference helper, which is null until then.
class TestDefaultSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstStartWritesEveryDefault_data();
    void firstStartWritesEveryDefault();
    void secondStartChangesNothing();
    void userValuesSurviveAndMissingKeysReturn();
    void forcedValues_data();
    void forcedValues();
    void secretsAreEnciphered();
    void devicePasswordPlaceholderReadsBack_data();
    void devicePasswordPlaceholderReadsBack();

private:
    static QMap<QString, QString> fileContents();
    static void start(int edition);
    OrvaniHelper* helper = nullptr;
};

// The helper has to come from useProgramSettings(), since init() deletes the file the helper names
// and the tests then read the same settings through QSettings.
void TestDefaultSettings::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
}

// QtTest calls this before each row of a data table too, not just before each function, so the six
// editions of firstStartWritesEveryDefault() all meet an absent file. On the first run there may
// be nothing to remove; the result is ignored for that reason.
void TestDefaultSettings::init()
{
    QFile::remove(helper->settingsFileName());
}

// Every key with its value as the file holds it (byte arrays in their raw form).
QMap<QString, QString> TestDefaultSettings::fileContents()
{
    // Opened by format, scope and names and not through the helper, so an enciphered value shows
    // up as its stored bytes instead of its plain text.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvani"),
        QStringLiteral("Orvani"));
    QMap<QString, QString> contents;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys) {
        const QVariant v = settings.value(key);
        // Cipher text is arbitrary bytes that need not survive a conversion to text, so it is
        // compared as hex: a first byte of 3 becomes "03". QVariant::toString() gives an empty
        // string for a list of several entries, so this map cannot show what such a list holds.
        contents.insert(key,
            v.type() == QVariant::ByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                            : v.toString());
    }
    return contents;
}

// What the program does at every start.
void TestDefaultSettings::start(int edition)
{
    // The order matters. setupDefaultSettings() is not told the edition, yet the branch and
    // storage folder expected below depend on it, so the forced selectedApp must already be stored
    // when the defaults are made.
    forceDefaultAppSettings(edition);
    setupDefaultSettings();
}

void TestDefaultSettings::firstStartWritesEveryDefault_data()
{
    // The code column is the spelling used inside values, namely the end of the update branch and
    // the middle of the storage folder's name.
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("code");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << "VANTU";
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << "MEREL";
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL) << "GORAL";
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << "RILKO";
    // This code is in mixed case, unlike its enumerator. The branch and folder are compared with
    // case, so the row has to spell it this way.
    QTest::newRow("NYVOK") << int(OrvaniHelper::NYVOK) << "Nyvok";
    QTest::newRow("SANVI") << int(OrvaniHelper::SANVI) << "SANVI";
}

void TestDefaultSettings::firstStartWritesEveryDefault()
{
    QFETCH(int, edition);
    QFETCH(QString, code);
    start(edition);
    const QMap<QString, QString> contents = fileContents();

    // 113 defaults, the edition, and the hospital edition's own forced key.
    QCOMPARE(contents.size(), edition == OrvaniHelper::SANVI ? 115 : 114);
    // Cloud credentials never go over plain HTTP unless the user allows it.
    QCOMPARE(contents.value(QStringLiteral("CloudSync/AllowPlainHttpCredentials")),
        QStringLiteral("false"));
    // selectedApp holds the enumerator's number, not the code; fileContents() returns text, hence
    // the conversion.
    QCOMPARE(contents.value(QStringLiteral("selectedApp")), QString::number(edition));
    QCOMPARE(
        contents.value(QStringLiteral("Updater/RemoteBranch")), QStringLiteral("release_") + code);

    const QString storage
        = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
            + QStringLiteral("/Orvani") + code + QStringLiteral("/Storage"))
              .toString();
    QCOMPARE(contents.value(QStringLiteral("sessions")), storage);
    QCOMPARE(contents.value(QStringLiteral("lastSessionPath")), storage);
    QVERIFY(storage.startsWith(QStringLiteral("file://") + OrvaniTest::homePath()));

    // A sample of each group and value type, as the screens and readers expect them.
    QCOMPARE(contents.value(QStringLiteral("Exporter/exportSeparationChar")), QStringLiteral("\t"));
    QCOMPARE(
        contents.value(QStringLiteral("Exporter/sampleLookupTolerance")), QStringLiteral("10"));
    QCOMPARE(contents.value(QStringLiteral("MEREL/BtleWaitBetweenBursts")), QStringLiteral("120"));
    QCOMPARE(contents.value(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat")),
        QStringLiteral("23457"));
    QCOMPARE(contents.value(QStringLiteral("Interfaces/DeviceStateRefreshInterval")),
        QStringLiteral("10000"));
    // The filter is one value holding a real line break, so this also shows that the break
    // survives the trip through the INI file.
    QCOMPARE(contents.value(QStringLiteral("Logging/LoggingFilter")),
        QStringLiteral("*.debug=false\n*.info=false"));
    // Compared as a number, because the same factor may be written as "1" or "1.0".
    QCOMPARE(contents.value(QStringLiteral("Gui/GuiScalingFactor")).toDouble(), 1.0);
    QCOMPARE(contents.value(QStringLiteral("Proximity/thresholdRoomLevelProximity")),
        QStringLiteral("-80"));
    QCOMPARE(contents.value(QStringLiteral("Proximity/ThisAnchorMAC")),
        QStringLiteral("D8:27:OD:7U:V7:3A"));
    QCOMPARE(contents.value(QStringLiteral("ShowAllDeviceTypes")), QStringLiteral("false"));
    QVERIFY(contents.contains(QStringLiteral("rilko/lastAthleteID")));
    QCOMPARE(
        contents.value(QStringLiteral("Hospital/AutoSaveTimeoutMs")), QStringLiteral("600000"));
    // Only the scheme and the ending are pinned, not the host. The final slash counts: a relative
    // path resolved against a base without it would replace the last segment.
    QVERIFY(contents.value(QStringLiteral("Hospital/RestBaseAdress"))
                .startsWith(QStringLiteral("https://")));
    QVERIFY(contents.value(QStringLiteral("Hospital/RestBaseAdress"))
                .endsWith(QStringLiteral("/wsDev/")));
    QVERIFY(contents.value(QStringLiteral("Updater/FirmwareUrl")).endsWith(QLatin1Char('/')));
    // Firmware is fetched over verified TLS unless someone configures otherwise.
    QVERIFY(contents.value(QStringLiteral("Updater/FirmwareUrl"))
                .startsWith(QStringLiteral("https://")));
    // The program's own updates too; and no build is taken before a publisher key is set.
    QVERIFY(contents.value(QStringLiteral("Updater/HostSoftwareUrl"))
                .startsWith(QStringLiteral("https://")));
    QVERIFY(contents.value(QStringLiteral("Updater/HostSoftwareUrl")).endsWith(QLatin1Char('/')));
    // contents.value() returns an empty string for an absent key as well, so the comparison below
    // proves nothing about the key's presence without this check.
    QVERIFY(contents.contains(QStringLiteral("Updater/HostSoftwarePublicKey")));
    QCOMPARE(contents.value(QStringLiteral("Updater/HostSoftwarePublicKey")), QString());
    QCOMPARE(contents.value(QStringLiteral("GOARL/UploadTags")), QStringLiteral("true"));
    QCOMPARE(contents.value(QStringLiteral("Screen/DARK_NIGHTTIME")), QStringLiteral("200"));
    QCOMPARE(contents.value(QStringLiteral("SignalProcessing/LiveProcessIntervalMs")),
        QStringLiteral("500"));
    QCOMPARE(contents.value(QStringLiteral("selectedSession")), QStringLiteral("0"));
}

// Compares the file byte for byte, so a value rewritten in another form or a line that moved
// counts as a change, even if the settings still read the same.
void TestDefaultSettings::secondStartChangesNothing()
{
    start(OrvaniHelper::VANTU);
    QFile file(helper->settingsFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray first = file.readAll();
    file.close();

    start(OrvaniHelper::VANTU);
    // Opened again by name so the current file is read from its beginning, even if the second
    // start replaced it. The close above is needed, as QFile refuses to open a file that is
    // already open.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), first);
}

// Stores three kinds of user value (a plain one, an empty one and a list) and deletes one key,
// then starts again. VANTU forces only selectedApp, so nothing the user set here may be
// overwritten by the edition.
void TestDefaultSettings::userValuesSurviveAndMissingKeysReturn()
{
    start(OrvaniHelper::VANTU);
    helper->setSetting(QStringLiteral("Exporter/exportDate"), false);
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QString()); // empty, but set
    helper->setSetting(QStringLiteral("sessions"),
        QStringList {QStringLiteral("file:///a"), QStringLiteral("file:///b")});
    {
        // The inner scope ends this QSettings before the next start; its destructor writes the
        // pending removal to the file.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvani"),
            QStringLiteral("Orvani"));
        settings.remove(QStringLiteral("Network/WifiBridgeUdpPort"));
    }
    const QMap<QString, QString> before = fileContents();

    start(OrvaniHelper::VANTU);
    QMap<QString, QString> after = fileContents();
    // take() checks the restored default and removes it from the map in one step. The snapshot
    // before was made without that key, so what remains has to match it exactly, including the
    // empty language.
    QCOMPARE(after.take(QStringLiteral("Network/WifiBridgeUdpPort")), QStringLiteral("45678"));
    QCOMPARE(after, before);
    // The map comparison cannot vouch for this list, since fileContents() turns two entries into
    // an empty string; the count is therefore read through the helper.
    QCOMPARE(helper->getSessionSetting().size(), 2);

    // Another edition's build on the same account keeps the branch and the sessions.
    start(OrvaniHelper::MEREL);
    // Only the branch and the sessions are compared here. A whole snapshot would differ, because a
    // MEREL start overwrites selectedApp and forces Exporter/exportDate back to true.
    QCOMPARE(helper->getSetting(QStringLiteral("Updater/RemoteBranch")).toString(),
        QStringLiteral("release_VANTU"));
    QCOMPARE(helper->getSessionSetting().size(), 2);
}

// A row lists just the keys its edition forces, with the text the file should hold. A key tested
// below but absent from the row must keep its stored value.
void TestDefaultSettings::forcedValues_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QVariantMap>("forced");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << QVariantMap {{"selectedApp", "0"}};
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO)
                           << QVariantMap {{"selectedApp", "3"},
                                  {"Exporter/exportSampleNr", "true"},
                                  {"Exporter/exportSecond", "false"},
                                  {"Exporter/exportDate", "false"},
                                  {"Exporter/exportSampleTime", "true"},
                                  {"Exporter/offsetSampleNr", "true"}};
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL)
                           << QVariantMap {{"selectedApp", "2"},
                                  {"Network/WifiReceiverActive", "true"},
                                  {"Interfaces/AutoConnectWifi", "true"}};
    QTest::newRow("NYVOK") << int(OrvaniHelper::NYVOK) << QVariantMap {{"selectedApp", "4"}};
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL)
                           << QVariantMap {{"selectedApp", "1"},
                                  {"Network/HostAnnouncerActive", "false"},
                                  {"Network/WifiReceiverActive", "false"},
                                  {"Interfaces/AutoConnectWifi", "false"},
                                  {"Interfaces/AutoConnectBluetooth", "false"},
                                  {"Exporter/exportDate", "true"}};
    QTest::newRow("SANVI") << int(OrvaniHelper::SANVI)
                           << QVariantMap {{"selectedApp", "5"},
                                  {"Network/HostAnnouncerActive", "true"},
                                  {"Network/WifiReceiverActive", "true"},
                                  {"Interfaces/AutoConnectWifi", "true"},
                                  {"Interfaces/AutoConnectBluetooth", "false"},
                                  {"Hospital/BedSensorEnabled", "true"}};
    // 9 names no edition, so the map is empty: even selectedApp has to stay at the 7 stored
    // beforehand.
    QTest::newRow("unknown edition") << 9 << QVariantMap {};
}

// Forced values overwrite what the user stored, at every start, and touch nothing else.
void TestDefaultSettings::forcedValues()
{
    QFETCH(int, edition);
    QFETCH(QVariantMap, forced);

    // Every forced key holds the opposite of what the edition forces.
    const QStringList keys {"selectedApp", "Exporter/exportSampleNr", "Exporter/exportSecond",
        "Exporter/exportDate", "Exporter/exportSampleTime", "Exporter/offsetSampleNr",
        "Network/WifiReceiverActive", "Interfaces/AutoConnectWifi", "Network/HostAnnouncerActive",
        "Interfaces/AutoConnectBluetooth", "Hospital/BedSensorEnabled"};
    for (const QString& key : keys) {
        // A key the edition does not force gives an empty string here and so is stored as "true".
        // For MEREL, Exporter/exportDate is forced to true and starts as "false", while
        // Hospital/BedSensorEnabled is not forced, starts as "true" and must remain so. The 7 for
        // selectedApp is a number no row forces.
        const QString v = forced.value(key).toString();
        helper->setSetting(key,
            key == QLatin1String("selectedApp") ? QStringLiteral("7")
                : v == QLatin1String("true")    ? QStringLiteral("false")
                                                : QStringLiteral("true"));
    }
    const QMap<QString, QString> before = fileContents();

    // Called alone, not through start(): setupDefaultSettings() would add the missing defaults and
    // the key comparison at the end would fail.
    forceDefaultAppSettings(edition);
    const QMap<QString, QString> after = fileContents();
    for (const QString& key : keys) {
        const QString expected
            = forced.contains(key) ? forced.value(key).toString() : before.value(key);
        QCOMPARE(after.value(key), expected);
    }
    // No key may be added or lost. The file held only the keys listed above, so a key newly forced
    // by an edition has to join that list, or this comparison fails. QMap returns its keys sorted,
    // which makes the two lists comparable.
    QCOMPARE(after.keys(), before.keys());
}

void TestDefaultSettings::secretsAreEnciphered()
{
    start(OrvaniHelper::VANTU);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvani"),
        QStringLiteral("Orvani"));
    for (const char* key : {"CloudSync/Password", "Network/WiFiConfigs"}) {
        const QVariant stored = settings.value(QString::fromLatin1(key));
        // The type is checked first, because a value in the clear would come back as a string, and
        // at(0) needs at least one byte. A failed QCOMPARE leaves the function, so the next line
        // is not reached then.
        QCOMPARE(stored.type(), QVariant::ByteArray);
        QCOMPARE(stored.toByteArray().at(0), char(3)); // cipher text version
        // The true asks for the deciphered value. Both secrets are empty by default, yet the
        // stored bytes are not: an empty secret is enciphered too.
        QCOMPARE(helper->getSetting(QString::fromLatin1(key), true).toByteArray(), QByteArray());
    }
}

void TestDefaultSettings::devicePasswordPlaceholderReadsBack_data()
{
    QTest::addColumn<QVariant>("before"); // what the file holds before the start; null: nothing
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<bool>("unchanged"); // the stored value is left as it was

    QTest::newRow("fresh settings") << QVariant() << "-" << false;
    // Earlier starts wrote the placeholder in the clear, which reads as empty through the cipher.
    QTest::newRow("placeholder in the clear") << QVariant(QStringLiteral("-")) << "-" << false;
    QTest::newRow("a paired device's password")
        << QVariant(QStringLiteral("paired-secret")) << "paired-secret" << true;
    // This password reads the same as the placeholder, so the text read back cannot tell them
    // apart. Only the comparison of the stored bytes shows that the start left it alone.
    QTest::newRow("a paired device's password of one hyphen")
        << QVariant(QStringLiteral("-")) << "-" << true;
}

// The token request reads the device password through the cipher; before pairing it must read
// the placeholder, not an empty password.
void TestDefaultSettings::devicePasswordPlaceholderReadsBack()
{
    QFETCH(QVariant, before);
    QFETCH(QString, readBack);
    QFETCH(bool, unchanged);
    const QString key = QStringLiteral("Hospital/DevicePassword");
    // Opens the settings anew on each call and skips the helper, so the value comes back as stored
    // and not deciphered.
    const auto storedValue = [&key] {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvani"),
            QStringLiteral("Orvani"))
            .value(key);
    };
    if (before.isValid()) {
        // The clear placeholder as a start wrote it, or a password as pairing stores it.
        if (unchanged)
            helper->setSetting(key, before, true);
        else
            helper->setSetting(key, before);
    }
    const QVariant stored = storedValue();

    start(OrvaniHelper::SANVI);
    QCOMPARE(QString::fromUtf8(helper->getSetting(key, true).toByteArray()), readBack);
    // For the placeholder in the clear, stored was the string "-", and the start must have turned
    // it into a byte array beginning with 3 that deciphers to "-" again.
    const QVariant after = storedValue();
    QCOMPARE(after.type(), QVariant::ByteArray);
    QCOMPARE(after.toByteArray().at(0), char(3)); // cipher text version
    if (unchanged)
        QCOMPARE(after, stored);
    // A second start leaves it alone.
    start(OrvaniHelper::SANVI);
    // Compares stored bytes, not the deciphered text, so a second start that wrote the value anew
    // with different bytes would be noticed.
    QCOMPARE(storedValue(), after);
}

ORVANI_TEST_MAIN(TestDefaultSettings)
#include "tst_defaultsettings.moc"
