#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "Security/SimpleCrypt.h"

#include <QSettings>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

// What the settings file and its folder allow at the moment a write lands: the settings class
// writes a temporary file and renames it onto the settings file, or links an unnamed one in
// under the file's name when there is no file yet. This process's rename() and linkat() stand
// in front of the C library's and record the mode of the file being put in place and of its
// folder at exactly that moment, however fast the machine.
namespace RenameProbe {
QByteArray target;
QList<QPair<mode_t, mode_t>> seen; // (file, folder) permission bits

void record(const struct stat& file, const char* to)
{
    if (target.isEmpty() || target != QByteArray(to))
        return;
    struct stat folder {};
    const QByteArray folderPath = QFile::encodeName(QFileInfo(QFile::decodeName(to)).absolutePath());
    if (::stat(folderPath.constData(), &folder) == 0)
        seen.append({file.st_mode & 0777, folder.st_mode & 0777});
}
} // namespace RenameProbe

extern "C" int rename(const char* from, const char* to)
{
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    struct stat file {};
    if (::stat(from, &file) == 0)
        RenameProbe::record(file, to);
    return real(from, to);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    using Linkat = int (*)(int, const char*, int, const char*, int);
    static const auto real = reinterpret_cast<Linkat>(dlsym(RTLD_NEXT, "linkat"));
    struct stat file {};
    const int found = (flags & AT_EMPTY_PATH) && from[0] == '\0'
        ? ::fstat(fromDir, &file)
        : ::fstatat(fromDir, from, &file, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW);
    if (found == 0 && toDir == AT_FDCWD)
        RenameProbe::record(file, to);
    return real(fromDir, from, toDir, to, flags);
}

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void fileLocation();
    void plainValuesRoundTrip_data();
    void plainValuesRoundTrip();
    void defaultsNeverOverwrite();
    void settingExistsIsExact();
    void changesToldByTheSharedObject();
    void encryptedValues();
    void encryptedReadOfPlainValue();
    void encryptedEmptyText();
    void otherKeyCannotRead();
    void freshFileOnEveryAccess();
    void fileIsOwnerOnly();
    void ownerOnlyFromTheFirstByte_data();
    void ownerOnlyFromTheFirstByte();

private:
    Helper* helper = nullptr;
};

void TestSettings::initTestCase()
{
    helper = Helper::getInstance();
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

void TestSettings::init()
{
    QFile::remove(helper->settingsFileName());
}

void TestSettings::fileLocation()
{
    QCOMPARE(helper->settingsFileName(),
             OrvaniTest::homePath() + QStringLiteral("/.config/Orvani/Orvani.ini"));
}

void TestSettings::plainValuesRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("asText");
    QTest::newRow("bool") << "Gui/GuiShowSplashScreen" << QVariant(true) << "true";
    QTest::newRow("int") << "Interfaces/DeviceStateRefreshInterval" << QVariant(10000) << "10000";
    QTest::newRow("double") << "Dsp/Factor" << QVariant(1.5) << "1.5";
    QTest::newRow("text with tab") << "Exporter/exportSeparationChar" << QVariant(QStringLiteral("\t")) << "\t";
    QTest::newRow("general section") << "ExpertMode" << QVariant(false) << "false";
}

// Values come back from the file as texts; callers convert them.
void TestSettings::plainValuesRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, asText);
    helper->setSetting(key, value);
    const QVariant read = helper->getSetting(key);
    QCOMPARE(read.toString(), asText);
    QCOMPARE(read.toString() == QLatin1String("true"), value.type() == QVariant::Bool && value.toBool());
    QVERIFY(!helper->getSetting(QStringLiteral("No/SuchKey")).isValid());
}

void TestSettings::defaultsNeverOverwrite()
{
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QString());
    helper->setDefaultSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en"));
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiLanguage")).toString(), QString());

    helper->setSetting(QStringLiteral("Cloud/Port"), QStringLiteral("not a number"));
    helper->setDefaultSetting(QStringLiteral("Cloud/Port"), 443);
    QCOMPARE(helper->getSetting(QStringLiteral("Cloud/Port")).toString(), QStringLiteral("not a number"));

    helper->setDefaultSetting(QStringLiteral("Cloud/Missing"), 7);
    QCOMPARE(helper->getSetting(QStringLiteral("Cloud/Missing")).toInt(), 7);
}

// The screens write through a settings object of their own (the edition helper); whoever follows
// the shared one (the store's session folder, the log switches) hears of those changes too, once
// each, and of its own.
void TestSettings::changesToldByTheSharedObject()
{
    auto names = [](const QSignalSpy& spy) {
        QStringList list;
        for (const QList<QVariant>& call : spy)
            list.append(call.at(0).toString());
        return list;
    };
    OrvaniHelper* screens = OrvaniHelper::getInstance();
    QSignalSpy shared(helper, &Helper::settingChanged);
    QSignalSpy own(screens, &Helper::settingChanged);
    screens->setSessionSetting({QUrl::fromLocalFile(OrvaniTest::homePath()).toString()});
    screens->setDefaultSettings({{QStringLiteral("Gui/GuiScalingFactor"), 1.0}});
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en"));
    QCOMPARE(names(shared),
        (QStringList {QStringLiteral("sessions"), QStringLiteral("Gui/GuiScalingFactor"),
            QStringLiteral("Gui/GuiLanguage")}));
    QCOMPARE(names(own),
        (QStringList {QStringLiteral("sessions"), QStringLiteral("Gui/GuiScalingFactor")}));
}

void TestSettings::settingExistsIsExact()
{
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en"));
    helper->setSetting(QStringLiteral("ExpertMode"), true);
    QVERIFY(helper->settingExists(QStringLiteral("Gui/GuiLanguage")));
    QVERIFY(!helper->settingExists(QStringLiteral("gui/guilanguage")));
    QVERIFY(!helper->settingExists(QStringLiteral("GuiLanguage")));
    QVERIFY(helper->settingExists(QStringLiteral("ExpertMode")));
}

void TestSettings::encryptedValues()
{
    helper->setSetting(QStringLiteral("CloudSync/Password"), QStringLiteral("s3cret-Pässword"), true);
    // Stored as cipher text, never in the clear.
    QFile file(helper->settingsFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(!raw.contains("s3cret"));
    const QByteArray stored = QSettings(helper->settingsFileName(), QSettings::IniFormat)
                                  .value(QStringLiteral("CloudSync/Password")).toByteArray();
    QCOMPARE(int(stored.at(0)), 3);

    QCOMPARE(QString::fromUtf8(helper->getSetting(QStringLiteral("CloudSync/Password"), true).toByteArray()),
             QStringLiteral("s3cret-Pässword"));
    // An explicit key other than the default.
    helper->setSetting(QStringLiteral("Network/WiFiConfigs"), QStringLiteral("cfg"), true, 12345);
    QCOMPARE(helper->getSetting(QStringLiteral("Network/WiFiConfigs"), true, 12345).toString(), QStringLiteral("cfg"));
    // A missing key deciphers to nothing, quietly.
    QVERIFY(helper->getSetting(QStringLiteral("CloudSync/Nothing"), true).toByteArray().isEmpty());
}

void TestSettings::encryptedReadOfPlainValue()
{
    helper->setSetting(QStringLiteral("CloudSync/Password"), QStringLiteral("typed-by-hand"));
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("Invalid version or not a cyphertext."));
    QVERIFY(helper->getSetting(QStringLiteral("CloudSync/Password"), true).toByteArray().isEmpty());
}

void TestSettings::encryptedEmptyText()
{
    helper->setSetting(QStringLiteral("CloudSync/Password"), QString(), true);
    QVERIFY(helper->getSetting(QStringLiteral("CloudSync/Password"), true).toByteArray().isEmpty());
}

void TestSettings::otherKeyCannotRead()
{
    QCOMPARE(Helper::defaultCipherKey(), 0x3c0e9b2f4d6e1a5bULL);
    helper->setSetting(QStringLiteral("CloudSync/Password"), QStringLiteral("under the factory key"), true);
    qputenv("ORVANI_CIPHER_KEY", "0x1234");
    QCOMPARE(Helper::defaultCipherKey(), 0x1234ULL);
    const QByteArray read = helper->getSetting(QStringLiteral("CloudSync/Password"), true).toByteArray();
    qunsetenv("ORVANI_CIPHER_KEY");
    QVERIFY(read.isEmpty());
    QCOMPARE(helper->getSetting(QStringLiteral("CloudSync/Password"), true).toString(),
             QStringLiteral("under the factory key"));
}

void TestSettings::freshFileOnEveryAccess()
{
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en"));
    // Another writer (a person with an editor, another process) changes the file.
    {
        QFile file(helper->settingsFileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Gui]\nGuiLanguage=ge\nGuiFontSize=12\n");
    }
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiLanguage")).toString(), QStringLiteral("ge"));
}

void TestSettings::fileIsOwnerOnly()
{
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en"));
    const QFile::Permissions perms = QFileInfo(helper->settingsFileName()).permissions();
    QVERIFY(perms & QFile::ReadOwner);
    QVERIFY(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
}

void TestSettings::ownerOnlyFromTheFirstByte_data()
{
    QTest::addColumn<int>("folderBefore"); // -1: no folder
    QTest::addColumn<int>("fileBefore");   // -1: no file
    QTest::addColumn<bool>("defaults");    // written through setDefaultSettings
    QTest::newRow("first start") << -1 << -1 << false;
    QTest::newRow("first start, defaults") << -1 << -1 << true;
    QTest::newRow("open folder of an older build") << 0755 << -1 << false;
    QTest::newRow("open file of an older build") << 0755 << 0644 << true;
}

// The file holds enciphered secrets: it is the owner's alone before anything is written into
// it, not made so after its first write.
void TestSettings::ownerOnlyFromTheFirstByte()
{
    QFETCH(int, folderBefore);
    QFETCH(int, fileBefore);
    QFETCH(bool, defaults);
    const QString fileName = helper->settingsFileName();
    const QString folder = QFileInfo(fileName).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    if (folderBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderBefore)) == 0);
    }
    if (fileBefore >= 0) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Gui]\nGuiLanguage=ge\n");
        file.close();
        QVERIFY(::chmod(QFile::encodeName(fileName).constData(), mode_t(fileBefore)) == 0);
    }
    const mode_t oldMask = ::umask(022); // a common mask: new files would be readable by all
    RenameProbe::target = QFile::encodeName(fileName);
    RenameProbe::seen.clear();
    if (defaults)
        helper->setDefaultSettings({{QStringLiteral("Gui/GuiScalingFactor"), 1.0}});
    else
        helper->setSetting(QStringLiteral("CloudSync/Password"), QStringLiteral("secret"), true);
    RenameProbe::target.clear();
    ::umask(oldMask);

    QVERIFY(!RenameProbe::seen.isEmpty());
    for (const auto& modes : qAsConst(RenameProbe::seen)) {
        QCOMPARE(QString::number(modes.first, 8), QStringLiteral("600"));
        QCOMPARE(QString::number(modes.second, 8), QStringLiteral("700"));
    }
    if (fileBefore >= 0) // what was there is kept
        QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiLanguage")).toString(), QStringLiteral("ge"));
}

ORVANI_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
