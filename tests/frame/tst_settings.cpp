#include "DefaultSettings.h"
#include "FileSizeCap.h"
#include "Helper.h"
#include "NotificationHub.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "Security/SimpleCrypt.h"

#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

// What the settings file and its folder allow at the moment a write lands: the settings class
// writes a temporary file and renames it onto the settings file, or links an unnamed one in
// under the file's name when there is no file yet. This process's rename() and linkat() stand
// in front of the C library's and record the mode of the file being put in place and of its
// folder at exactly that moment, however fast the machine. With wholeSeconds, linkat() gives the
// file the settings class has just written (an unnamed one, linked in) the time of a file system
// that keeps whole seconds only (ext4 with small inodes, some network file systems), and a time
// set with futimens() or utimensat() loses its part of a second, as there.
namespace RenameProbe {
QByteArray target;
QList<QPair<mode_t, mode_t>> seen; // (file, folder) permission bits
bool wholeSeconds = false;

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
    const int linked = real(fromDir, from, toDir, to, flags);
    if (linked == 0 && found == 0 && RenameProbe::wholeSeconds) {
        const timespec times[2] {{0, UTIME_OMIT}, {file.st_mtim.tv_sec, 0}};
        ::utimensat(toDir, to, times, 0);
    }
    return linked;
}

namespace {
// The times as a file system of whole seconds keeps them.
void toWholeSeconds(const timespec* times, timespec* whole)
{
    for (int i = 0; i < 2; ++i) {
        whole[i] = times[i];
        if (whole[i].tv_nsec != UTIME_NOW && whole[i].tv_nsec != UTIME_OMIT)
            whole[i].tv_nsec = 0;
    }
}
} // namespace

extern "C" int futimens(int fd, const timespec times[2])
{
    using Futimens = int (*)(int, const timespec*);
    static const auto real = reinterpret_cast<Futimens>(dlsym(RTLD_NEXT, "futimens"));
    if (!RenameProbe::wholeSeconds || !times)
        return real(fd, times);
    timespec whole[2];
    toWholeSeconds(times, whole);
    return real(fd, whole);
}

extern "C" int utimensat(int dir, const char* path, const timespec times[2], int flags)
{
    using Utimensat = int (*)(int, const char*, const timespec*, int);
    static const auto real = reinterpret_cast<Utimensat>(dlsym(RTLD_NEXT, "utimensat"));
    if (!RenameProbe::wholeSeconds || !times)
        return real(dir, path, times, flags);
    timespec whole[2];
    toWholeSeconds(times, whole);
    return real(dir, path, whole, flags);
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
    void fullDiskLeavesTheFileWhole_data();
    void fullDiskLeavesTheFileWhole();
    void valuesOfEveryKindAreWritten_data();
    void valuesOfEveryKindAreWritten();
    void quickChangesOfTheSameLengthAreRead();
    void staleTemporariesRemoved();
    void handWrittenFileTakesChanges_data();
    void handWrittenFileTakesChanges();
    void linkedFileStaysALink_data();
    void linkedFileStaysALink();
    void fullDiskIsNamed_data();
    void fullDiskIsNamed();

private:
    // The file as the program has it after some use: every default, a list of sessions, the
    // cloud credentials and a pairing; larger than one disk page unless small.
    void writeUsedFile(bool small);
    // Every key and value of the settings file as a reader that never saw it parses it.
    QVariantMap readFromDisk();
    QStringList filesBesideTheSettings() const;

    Helper* helper = nullptr;
    QTemporaryDir scratch;
    int reads = 0;
};

void TestSettings::initTestCase()
{
    helper = Helper::getInstance();
    // Both singletons, as the program has them: the defaults are written through the edition's.
    OrvaniTest::useProgramSettings();
}

void TestSettings::init()
{
    // The file and whatever a test put beside it.
    const QDir folder(QFileInfo(helper->settingsFileName()).absolutePath());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder.filePath(name));
    QFile::remove(helper->settingsFileName()); // a link to nowhere, too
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

void TestSettings::writeUsedFile(bool small)
{
    if (small) {
        helper->setDefaultSettings({{QStringLiteral("Gui/GuiLanguage"), QStringLiteral("en")},
            {QStringLiteral("Gui/GuiFontSize"), 12}, {QStringLiteral("ExpertMode"), false}});
    } else {
        forceDefaultAppSettings();
        setupDefaultSettings();
    }
    QStringList sessions;
    for (int i = 0; i < (small ? 3 : 70); ++i)
        sessions.append(QUrl::fromLocalFile(OrvaniTest::homePath()
            + QStringLiteral("/Documents/Sessions of the team/season %1").arg(2000 + i))
                            .toString());
    helper->setSetting(QStringLiteral("sessions"), sessions);
    helper->setSetting(QStringLiteral("CloudSync/User"), QStringLiteral("coach@team.example"));
    helper->setSetting(
        QStringLiteral("CloudSync/Password"), QStringLiteral("s3cret-Pässword"), true);
    helper->setSetting(QStringLiteral("Hospital/DeviceId"), QStringLiteral("bedside-0042"));
    helper->setSetting(
        QStringLiteral("Hospital/DevicePassword"), QStringLiteral("paired-key"), true);
    if (small)
        return;
    QStringList networks;
    for (int i = 0; i < 12; ++i)
        networks.append(
            QStringLiteral("{\"ssid\": \"Hall %1\", \"key\": \"wpa2-passphrase-%1\"}").arg(i));
    helper->setSetting(
        QStringLiteral("Network/WiFiConfigs"), networks.join(QLatin1Char(',')), true);
}

QVariantMap TestSettings::readFromDisk()
{
    // A path of its own each time: the settings class keeps what it parsed per path.
    const QString path = scratch.filePath(QStringLiteral("read-%1.ini").arg(++reads));
    if (!QFile::copy(helper->settingsFileName(), path))
        return {{QStringLiteral("<no copy>"), path}};
    QVariantMap values;
    const QSettings settings(path, QSettings::IniFormat);
    for (const QString& key : settings.allKeys()) {
        // Not the keys of a file written by hand that no name can ask for ("/" in a section "[]",
        // "/" itself).
        if (!QString(key).remove(QLatin1Char('/')).isEmpty() && settings.contains(key))
            values.insert(key, settings.value(key));
    }
    return values;
}

QStringList TestSettings::filesBesideTheSettings() const
{
    return QDir(QFileInfo(helper->settingsFileName()).absolutePath())
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void TestSettings::fullDiskLeavesTheFileWhole_data()
{
    QTest::addColumn<bool>("small"); // a file of a few lines, or one of several disk pages
    QTest::addColumn<bool>("defaults"); // written through setDefaultSettings
    QTest::addColumn<int>("limit"); // file-size limit; added to the file's size when
    QTest::addColumn<bool>("fromTheEnd"); // fromTheEnd
    QTest::addColumn<int>("valueBytes"); // length of the value written
    QTest::newRow("within the first page") << false << false << 2820 << false << 20;
    QTest::newRow("within a later page") << false << false << 6000 << false << 20;
    QTest::newRow("only the change crosses it") << false << false << 200 << true << 600;
    QTest::newRow("small file") << true << false << -40 << true << 20;
    QTest::newRow("small file, the change crosses it") << true << false << 200 << true << 600;
    QTest::newRow("defaults, within the first page") << false << true << 2820 << false << 20;
    QTest::newRow("defaults, only they cross it") << false << true << 200 << true << 600;
    QTest::newRow("defaults, small file") << true << true << 200 << true << 600;
}

// A change on a full disk (a file-size limit stands in for it) leaves the file exactly as it
// was, tells the user once and the log every time; once there is room again the next change is
// written with everything that was there.
void TestSettings::fullDiskLeavesTheFileWhole()
{
    QFETCH(bool, small);
    QFETCH(bool, defaults);
    QFETCH(int, limit);
    QFETCH(bool, fromTheEnd);
    QFETCH(int, valueBytes);
    QVERIFY(scratch.isValid());
    writeUsedFile(small);
    const QString fileName = helper->settingsFileName();
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY2(small ? before.size() < 1024 : before.size() > 8192,
        qPrintable(QString::number(before.size())));
    const QVariantMap valuesBefore = readFromDisk();
    const int cap = fromTheEnd ? before.size() + limit : limit;
    QVERIFY(cap < before.size() + valueBytes);

    const QString value(valueBytes, QLatin1Char('v'));
    auto write = [&](const QString& key) {
        if (defaults)
            helper->setDefaultSettings({{key, value}, {QStringLiteral("Gui/GuiLanguage"), value}});
        else
            helper->setSetting(key, value);
    };
    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    QSignalSpy changed(helper, &Helper::settingChanged);
    const QRegularExpression logged(
        QStringLiteral("^Settings not saved: .*; %1 keeps what it held; lost: ")
            .arg(QRegularExpression::escape(fileName)));
    for (int i = 0; i < 2; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped {rlim_t(cap)};
        QVERIFY(capped.active());
        write(QStringLiteral("Updater/LastCheck"));
        write(QStringLiteral("Updater/NextCheck")); // still failing: not told again
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    QCOMPARE(readFromDisk(), valuesBefore);
    QCOMPARE(helper->getSetting(QStringLiteral("Updater/LastCheck")), QVariant());
    QCOMPARE(filesBesideTheSettings(), QStringList {QStringLiteral("Orvani.ini")});
    QCOMPARE(told.count(), 1);
    QVERIFY2(
        told.at(0).at(0).toString().startsWith(QLatin1String("The settings could not be saved: ")),
        qPrintable(told.at(0).at(0).toString()));
    QVERIFY(changed.isEmpty());

    // Room again: the change is written, with every value that was there.
    write(QStringLiteral("Updater/LastCheck"));
    QVariantMap expected = valuesBefore;
    expected.insert(QStringLiteral("Updater/LastCheck"), value);
    if (defaults && !expected.contains(QStringLiteral("Gui/GuiLanguage")))
        expected.insert(QStringLiteral("Gui/GuiLanguage"), value);
    QCOMPARE(readFromDisk(), expected);
    QVERIFY(changed.count() >= 1);
    QCOMPARE(filesBesideTheSettings(), QStringList {QStringLiteral("Orvani.ini")});

    // A failure after a success is told again.
    OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped {rlim_t(cap)};
        write(QStringLiteral("Updater/NextCheck"));
    }
    QCOMPARE(told.count(), 2);
    QCOMPARE(readFromDisk(), expected);
}

void TestSettings::valuesOfEveryKindAreWritten_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("readBack"); // as a later reader of the file gets it
    QTest::newRow("bool") << QVariant(true) << QVariant(QStringLiteral("true"));
    QTest::newRow("int") << QVariant(-7) << QVariant(QStringLiteral("-7"));
    QTest::newRow("64-bit") << QVariant(qulonglong(0x3c0e9b2f4d6e1a5bULL))
                            << QVariant(QStringLiteral("4327566919414454875"));
    QTest::newRow("double") << QVariant(0.1) << QVariant(QStringLiteral("0.1"));
    QTest::newRow("not a number") << QVariant(qQNaN()) << QVariant(QStringLiteral("nan"));
    QTest::newRow("empty text") << QVariant(QString()) << QVariant(QString());
    QTest::newRow("text with line breaks") << QVariant(QStringLiteral("a\nb\r\n\t=;#[x]"))
                                           << QVariant(QStringLiteral("a\nb\r\n\t=;#[x]"));
    QTest::newRow("empty list") << QVariant(QStringList()) << QVariant();
    QTest::newRow("list of one") << QVariant(QStringList {QStringLiteral("a")})
                                 << QVariant(QStringLiteral("a"));
    QTest::newRow("list") << QVariant(
        QStringList {QStringLiteral("a"), QString(), QStringLiteral("c, d")})
                          << QVariant(QStringList {
                                 QStringLiteral("a"), QString(), QStringLiteral("c, d")});
    QTest::newRow("numbers from a screen")
        << QVariant(QVariantList {1, 2.5})
        << QVariant(QStringList {QStringLiteral("1"), QStringLiteral("2.5")});
    QTest::newRow("bytes") << QVariant(QByteArray("\0\x03\xff", 3))
                           << QVariant(QByteArray("\0\x03\xff", 3));
    QTest::newRow("map") << QVariant(QVariantMap {{QStringLiteral("k"), 1}})
                         << QVariant(QVariantMap {{QStringLiteral("k"), 1}});
    QTest::newRow("time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC))
                          << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));
    QTest::newRow("no value") << QVariant() << QVariant();
}

// What is read back to check a change is compared as the file stores it: no kind of value is
// taken for a change that did not reach the disk.
void TestSettings::valuesOfEveryKindAreWritten()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, readBack);
    QVERIFY(scratch.isValid());
    writeUsedFile(true);
    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    helper->setSetting(QStringLiteral("Gui/Value"), value);
    QCOMPARE(told.count(), 0);
    const QVariant read = readFromDisk().value(QStringLiteral("Gui/Value"));
    QCOMPARE(read.userType(), readBack.userType());
    QCOMPARE(read, readBack);
    QCOMPARE(
        readFromDisk().value(QStringLiteral("Gui/GuiLanguage")).toString(), QStringLiteral("en"));
}

// The settings class takes a file of the same size and time as the one it read last for that
// one: changes of the same length that follow each other within a tick of the file system's
// clock (here a second) are each read.
void TestSettings::quickChangesOfTheSameLengthAreRead()
{
    writeUsedFile(false);
    RenameProbe::wholeSeconds = true;
    const auto restore = qScopeGuard([] { RenameProbe::wholeSeconds = false; });
    for (int i = 0; i < 10; ++i) {
        const QString value = QString::number(i);
        helper->setSetting(QStringLiteral("Gui/Tick"), value);
        QCOMPARE(helper->getSetting(QStringLiteral("Gui/Tick")).toString(), value);
    }
}

// What changes killed half-way leave beside the settings file goes at start once it is old
// enough for no running change to own it; the file, its lock and files of other names stay.
void TestSettings::staleTemporariesRemoved()
{
    writeUsedFile(true);
    const QString folder = QFileInfo(helper->settingsFileName()).absolutePath();
    const QStringList stale {QStringLiteral("Orvani.ini.change-Ab12Cd"),
        QStringLiteral("Orvani.ini.change-x9Y8z7.Qw3Er4"),
        QStringLiteral("Orvani.ini.change-x9Y8z7.lock")};
    // The user's own files beside it, named like any temporary but for the mark of a change's.
    const QStringList kept {QStringLiteral("Orvani.ini"), QStringLiteral("Orvani.ini.lock"),
        QStringLiteral("Orvani.ini.old"), QStringLiteral("Orvani.ini.backup"),
        QStringLiteral("Orvani.ini.Ab12Cd"), QStringLiteral("Orvani.ini.x9Y8z7.lock"),
        QStringLiteral("Orvani.ini.change-Ab12Cd.bak"), QStringLiteral("Other.ini.change-Ab12Cd"),
        QStringLiteral("Orvani.ini.change-Fresh1")};
    const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * 60);
    for (const QString& name : stale + kept) {
        QFile file(folder + QLatin1Char('/') + name);
        if (name == QLatin1String("Orvani.ini"))
            continue;
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Gui]\nGuiLanguage=e"); // cut short, as a kill leaves it
        QVERIFY(file.flush());
        if (name != QLatin1String("Orvani.ini.change-Fresh1"))
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    helper->removeStaleTemporaries();
    QStringList expected = kept;
    expected.sort();
    QCOMPARE(filesBesideTheSettings(), expected);
    QCOMPARE(
        helper->getSetting(QStringLiteral("Gui/GuiLanguage")).toString(), QStringLiteral("en"));
}

void TestSettings::handWrittenFileTakesChanges_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QVariantMap>("after"); // every key a later reader finds
    const QVariantMap gui {{QStringLiteral("Gui/GuiLanguage"), QStringLiteral("ge")},
        {QStringLiteral("Gui/GuiFontSize"), QStringLiteral("14")}};
    QVariantMap stray = gui;
    stray.insert(QStringLiteral("stray"), QStringLiteral("1"));
    QTest::newRow("empty section") << QByteArray("[]\nstray=1\n[Gui]\nGuiLanguage=ge\n") << stray;
    QTest::newRow("blank section") << QByteArray("[ ]\nstray=1\n[Gui]\nGuiLanguage=ge\n") << stray;
    QTest::newRow("key /") << QByteArray("[General]\n/=1\n[Gui]\nGuiLanguage=ge\n") << gui;
    QTest::newRow("key //") << QByteArray("//=1\n[Gui]\nGuiLanguage=ge\n") << gui;
    QTest::newRow("keys / and // in a section")
        << QByteArray("[Gui]\n/=3\n//=4\nGuiLanguage=ge\n") << gui;
}

// A file edited by hand may hold sections and keys that the settings class lists under names it
// cannot write back: changes are still written, with every key it can write back, and nobody is
// told of a full disk.
void TestSettings::handWrittenFileTakesChanges()
{
    QFETCH(QByteArray, file);
    QFETCH(QVariantMap, after);
    QVERIFY(scratch.isValid());
    const QString fileName = helper->settingsFileName();
    QVERIFY(QDir().mkpath(QFileInfo(fileName).absolutePath()));
    {
        QFile out(fileName);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file), qint64(file.size()));
    }
    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    QSignalSpy changed(helper, &Helper::settingChanged);
    helper->setSetting(QStringLiteral("Gui/GuiFontSize"), 12);
    helper->setSetting(QStringLiteral("Gui/GuiFontSize"), 14); // and the change after it
    QCOMPARE(told.count(), 0);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(readFromDisk(), after);
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiFontSize")).toString(), QStringLiteral("14"));
    QCOMPARE(filesBesideTheSettings(), QStringList {QStringLiteral("Orvani.ini")});
}

void TestSettings::linkedFileStaysALink_data()
{
    QTest::addColumn<QString>("link"); // what the settings file leads to
    QTest::addColumn<bool>("twice"); // through a second link
    QTest::newRow("absolute") << scratch.filePath(QStringLiteral("dotfiles/Orvani.ini")) << false;
    QTest::newRow("relative") << QStringLiteral("../../dotfiles/Orvani.ini") << false;
    QTest::newRow("link to a link") << scratch.filePath(QStringLiteral("dotfiles/Orvani.ini")) << true;
}

// A settings file that is a symbolic link (to a file the user keeps with his other
// configuration) stays one: the changes go to the file it leads to, which keeps what it held.
void TestSettings::linkedFileStaysALink()
{
    QFETCH(QString, link);
    QFETCH(bool, twice);
    QVERIFY(scratch.isValid());
    const QString fileName = helper->settingsFileName();
    const QString folder = QFileInfo(fileName).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // The relative link leads from the settings folder to the same file.
    const QString target = link.startsWith(QLatin1String("../"))
        ? QDir::cleanPath(folder + QLatin1Char('/') + link)
        : link;
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile::remove(target);
    {
        QFile out(target);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[Gui]\nGuiLanguage=ge\n");
    }
    QString first = link;
    if (twice) {
        first = QFileInfo(target).absolutePath() + QStringLiteral("/Orvani-link.ini");
        QFile::remove(first);
        QVERIFY(QFile::link(link, first));
    }
    QVERIFY(QFile::link(first, fileName));
    const auto removeTarget = qScopeGuard([&] {
        QFile::remove(fileName);
        QFile::remove(target);
        if (twice)
            QFile::remove(first);
    });

    helper->setSetting(QStringLiteral("Gui/GuiFontSize"), 14);
    helper->setSetting(QStringLiteral("Gui/GuiFontSize"), 15);
    QVERIFY(QFileInfo(fileName).isSymLink());
    QCOMPARE(QFileInfo(fileName).symLinkTarget(), twice ? first : target);
    QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    QCOMPARE(readFromDisk(),
        (QVariantMap {{QStringLiteral("Gui/GuiLanguage"), QStringLiteral("ge")},
            {QStringLiteral("Gui/GuiFontSize"), QStringLiteral("15")}}));
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiFontSize")).toString(), QStringLiteral("15"));
    QStringList besideTarget = QDir(QFileInfo(target).absolutePath())
                                   .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    besideTarget.removeAll(QStringLiteral("Orvani-link.ini"));
    QCOMPARE(besideTarget, QStringList {QStringLiteral("Orvani.ini")});
}

void TestSettings::fullDiskIsNamed_data()
{
    QTest::addColumn<int>("overSize"); // file-size limit, over the file's size
    QTest::addColumn<QString>("reason");
    // {file}: the settings file; {limit}: the limit in bytes.
    QTest::newRow("not even the lock file")
        << -100000 << "the disk is full (its lock file {file}.lock cannot be written)";
    QTest::newRow("the changed copy")
        << 100 << "the disk is full (the copy written beside it came out incomplete, {limit} bytes)";
}

// On a full disk the warning says so, whichever write the disk refused first.
void TestSettings::fullDiskIsNamed()
{
    QFETCH(int, overSize);
    QFETCH(QString, reason);
    writeUsedFile(true);
    const QString fileName = helper->settingsFileName();
    const qint64 size = QFileInfo(fileName).size();
    const qint64 limit = qMax(qint64(0), size + overSize);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Settings not saved: %1; %2 keeps what it held; lost: Gui/Notes")
            .arg(reason.replace(QLatin1String("{file}"), fileName)
                     .replace(QLatin1String("{limit}"), QString::number(limit)),
                fileName));
    {
        FileSizeCap capped {rlim_t(limit)};
        QVERIFY(capped.active());
        helper->setSetting(QStringLiteral("Gui/Notes"), QString(600, QLatin1Char('n')));
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(filesBesideTheSettings(), QStringList {QStringLiteral("Orvani.ini")});
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/Notes")), QVariant());
}

ORVANI_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
