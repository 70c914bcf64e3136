/*
 * Builds zip archives, signatures and manifests in memory and checks how UpdateArchive,
 * UpdateSignature and UpdateManifest judge them. Most tests are table-driven: a _data slot fills
 * rows, and the slot of the same name without the suffix runs once per row. Archives come from
 * UpdateArchiveBuilder as lists of Entry (name, content, Unix mode) and keys from
 * UpdateSigningKey, so no prepared files are needed. The tests that unpack use a temporary folder
 * of their own, so they share no state and need no order among themselves. Refusals are recognised
 * by a fragment of the reason text, which ties the rows to the wording of the messages.
 */
#include "OrvaniTest.h"
#include "UpdateArchiveBuilder.h"
#include "UpdateSigningKey.h"

#include "Update/HostSoftware/UpdateArchive.h"
#include "Update/HostSoftware/UpdateManifest.h"
#include "Update/HostSoftware/UpdateSignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using UpdateArchiveBuilder::Entry;

// QTest keeps column values in a QVariant, so the list of entries must be a known metatype before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<Entry>)

// The checks that stand between a downloaded build and anything being unpacked or run: the
// publisher's signature, the build the signed manifest names and the archive's entries.
class TestUpdateArchive : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows by name: the _data slot must be called exactly like its test plus the
    // suffix, or the test runs without its table and QFETCH fails.
    void signatureDecidesAlone_data();
    void signatureDecidesAlone();
    void signatureOfAFile();
    void entryNames_data();
    void entryNames();
    void refusedArchiveWritesNothing_data();
    void refusedArchiveWritesNothing();
    void unpacksFilesFoldersAndModes();
    void nothingUnpackedIsWritableByOthers();
    void replacesAnEarlierBuild();
    void linkInTheFoldersPlaceIsRemovedAsALink();
    void manifestIsReadFromTheArchive_data();
    void manifestIsReadFromTheArchive();
    void manifestAdmitsOnlyTheOfferedNewerBuild_data();
    void manifestAdmitsOnlyTheOfferedNewerBuild();

private:
    // Gives an empty string when the file cannot be opened. The callers compare with text that is
    // not empty, so a missing file fails the comparison as wrong content does.
    static QString read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// The "change" word picks a branch in signatureDecidesAlone(). A word without a branch there
// leaves data, signature and key as signed, so a new row needs its branch as well.
void TestUpdateArchive::signatureDecidesAlone_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("signed by the publisher") << "none" << true;
    QTest::newRow("one byte of the file changed") << "data" << false;
    QTest::newRow("one bit of the signature changed") << "signature" << false;
    QTest::newRow("signature cut short") << "short" << false;
    QTest::newRow("signature with a byte more") << "long" << false;
    QTest::newRow("no signature") << "empty" << false;
    QTest::newRow("signed by another key") << "other key" << false;
    QTest::newRow("no key configured") << "no key" << false;
    QTest::newRow("configured key is not a key") << "junk key" << false;
    QTest::newRow("configured key of another kind") << "ec key" << false;
    // An empty file has a valid signature too, so the absence of content is no reason to refuse.
    QTest::newRow("empty file, signed") << "empty file" << true;
}

// Signs the data first and then spoils at most one of data, signature and key, so a refusal can be
// traced to that one change.
void TestUpdateArchive::signatureDecidesAlone()
{
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    UpdateSigningKey publisher;
    QVERIFY(publisher.isValid());
    QByteArray data = change == QLatin1String("empty file") ? QByteArray() : QByteArray(5000, 'u');
    QByteArray signature = publisher.sign(data);
    QByteArray key = publisher.publicKeyPem();
    // The rows for a cut and a lengthened signature rest on this size: they hand over 63 and 65
    // bytes. Changing byte 10 needs it as well.
    QCOMPARE(signature.size(), 64);
    QVERIFY(key.startsWith("-----BEGIN PUBLIC KEY-----"));

    // Everything from here on happens after signing. Doing it earlier would sign the changed
    // bytes, and the signature would match again.
    if (change == QLatin1String("data"))
        data[2500] = 'v';
    else if (change == QLatin1String("signature"))
        signature[10] = char(signature.at(10) ^ 0x01);
    else if (change == QLatin1String("short"))
        signature.chop(1);
    else if (change == QLatin1String("long"))
        signature.append('\0');
    else if (change == QLatin1String("empty"))
        signature.clear();
    else if (change == QLatin1String("other key")) {
        // The second key pair signs the same data, so the signature is well formed and differs
        // from a good one just in the key it belongs to.
        UpdateSigningKey other;
        signature = other.sign(data);
    } else if (change == QLatin1String("no key"))
        key.clear();
    else if (change == QLatin1String("junk key"))
        key = "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n";
    else if (change == QLatin1String("ec key")) {
        UpdateSigningKey ec("EC");
        // Without a usable EC key the PEM text could be empty, and the row would merely repeat the
        // one with no key configured.
        QVERIFY(ec.isValid());
        key = ec.publicKeyPem();
    }

    QString why;
    QCOMPARE(UpdateSignature::verify(data, signature, key, &why), accepted);
    // The reason is part of the contract: filled on a refusal, left empty when the signature is
    // accepted.
    QCOMPARE(why.isEmpty(), accepted);
}

void TestUpdateArchive::signatureOfAFile()
{
    UpdateSigningKey publisher;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("build.zip"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the new build");
    // Closing flushes what QFile still buffers. Without it verifyFile() could read fewer bytes
    // than were signed.
    file.close();
    const QByteArray signature = publisher.sign("the new build");
    QVERIFY(UpdateSignature::verifyFile(path, signature, publisher.publicKeyPem()));
    QString why;
    // Signature and key are the ones just accepted, so the missing file is the one thing left to
    // fail on, and the reason has to say so.
    QVERIFY(!UpdateSignature::verifyFile(dir.filePath(QStringLiteral("missing.zip")), signature,
        publisher.publicKeyPem(), &why));
    QVERIFY(why.contains(QStringLiteral("cannot be read")));
}

void TestUpdateArchive::entryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("file") << "launchUpdater.sh" << true;
    QTest::newRow("file in a folder") << "bin/orvani" << true;
    QTest::newRow("folder") << "bin/" << true;
    QTest::newRow("with a dot part") << "./bin/./orvani" << true;
    // Two dots mean the parent folder when they are a whole part between slashes; as a piece of a
    // longer name they are ordinary characters.
    QTest::newRow("dots inside a name") << "lib/..hidden..so" << true;
    QTest::newRow("absolute") << "/etc/cron.d/job" << false;
    QTest::newRow("parent") << "../launchUpdater.sh" << false;
    // Counting depth shows why looking at the first part is not enough: "bin" goes to 1, the first
    // ".." back to 0, the second to -1, which is outside.
    QTest::newRow("parent further in") << "bin/../../escape" << false;
    // This one resolves to the unpacking folder itself and does not leave it, yet it is refused
    // like any other name with a parent part.
    QTest::newRow("parent at the end") << "bin/.." << false;
    QTest::newRow("only a parent") << ".." << false;
    // Once the dot part is dropped no name is left to write to.
    QTest::newRow("the folder itself") << "./" << false;
    QTest::newRow("empty") << "" << false;
    // Qt takes a path starting with ":" for a resource: the file could be written but never
    // found again by name, so it would stay behind in the folder the updater runs from.
    QTest::newRow("resource name") << ":launchUpdater.sh" << false;
    // Dropping the leading "./" leaves ":bin/orvani", so a check of the first character of the raw
    // name would miss it.
    QTest::newRow("resource name after a dot part") << "./:bin/orvani" << false;
    // The colon matters at the start of the path; further in, it is an ordinary character.
    QTest::newRow("colon inside a name") << "bin/a:b" << true;
}

void TestUpdateArchive::entryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(UpdateArchive::isSafeEntryName(name), safe);
}

// Each row starts with a harmless launcher. If entries were written while they are being checked,
// launchUpdater.sh would already be in the folder when the bad one is reached.
void TestUpdateArchive::refusedArchiveWritesNothing_data()
{
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("reason");
    // Modes are octal st_mode values, file type and permissions together: 0100755 is a plain file
    // with 0755, 0120777 a symbolic link, 0010644 a named pipe and 040755 a folder.
    const Entry launcher {QStringLiteral("launchUpdater.sh"), "echo hi\n", 0100755};
    QTest::newRow("entry climbing out")
        << QList<Entry> {launcher, {QStringLiteral("../escaped.sh"), "escaped\n"}} << "outside";
    QTest::newRow("entry climbing out from a folder")
        << QList<Entry> {launcher, {QStringLiteral("bin/../../escaped.sh"), "escaped\n"}} << "outside";
    QTest::newRow("absolute entry")
        << QList<Entry> {launcher, {QStringLiteral("/tmp/orvani-escaped.sh"), "escaped\n"}} << "outside";
    // The content of a link entry is its target. Neither name contains "..", but with "up" leading
    // to the parent folder, "up/escaped.sh" would be written beside the unpacking folder, so the
    // link itself has to be refused.
    QTest::newRow("link, then a file through it")
        << QList<Entry> {launcher, {QStringLiteral("up"), "..", 0120777},
               {QStringLiteral("up/escaped.sh"), "escaped\n"}}
        << "link";
    QTest::newRow("link to a file outside")
        << QList<Entry> {launcher, {QStringLiteral("passwd"), "/etc/passwd", 0120777}} << "link";
    QTest::newRow("named pipe") << QList<Entry> {launcher, {QStringLiteral("fifo"), "", 0010644}}
                                << "special";
    QTest::newRow("entry named like a resource")
        << QList<Entry> {launcher, {QStringLiteral(":stays.sh"), "stays\n"}} << "resource";
}

void TestUpdateArchive::refusedArchiveWritesNothing()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, reason);
    QTemporaryDir root;
    // Two levels below the temporary root, so that a file climbing out by one or two levels still
    // lands inside the root, where the checks below find it and the clean-up removes it.
    const QString folder = root.filePath(QStringLiteral("session/Temp"));
    QVERIFY(QDir().mkpath(folder));
    // What an earlier build left stays as it was: the refusal comes before any change.
    QFile marker(folder + QStringLiteral("/earlier.txt"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    const QByteArray archive = UpdateArchiveBuilder::build(entries);
    QVERIFY(!archive.isEmpty());
    QString why;
    // The names are optional, hence the null pointer. Listing must refuse for the same reason as
    // extracting, so that a caller who lists first gets the same verdict.
    QVERIFY(!UpdateArchive::listEntries(archive, nullptr, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QVERIFY(!UpdateArchive::extract(archive, folder, &why));
    QVERIFY2(why.contains(reason), qPrintable(why));

    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("earlier.txt")});
    // The climbing rows end here: from "session/Temp", both "../escaped.sh" and
    // "bin/../../escaped.sh" lead to "session/escaped.sh", as does the file written through the
    // link.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("session/escaped.sh"))));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("escaped.sh"))));
    // This path lies outside the temporary root, so a file already there from elsewhere fails the
    // test too.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/orvani-escaped.sh")));
}

void TestUpdateArchive::unpacksFilesFoldersAndModes()
{
    // "share/orvani/" has no entry of its own, unlike "bin/", so the folders on the way to
    // notes.txt have to be made while unpacking.
    const QByteArray archive = UpdateArchiveBuilder::build({
        {QStringLiteral("launchUpdater.sh"), "#!/bin/sh\necho hi\n", 0100755},
        {QStringLiteral("bin/"), "", 040755},
        {QStringLiteral("bin/orvani"), "new program", 0100755},
        {QStringLiteral("share/orvani/notes.txt"), "notes", 0100644},
        {QStringLiteral("./plain.txt"), "plain", 0100600},
    });
    QTemporaryDir root;
    // The folder is not created here: extract() has to make it.
    const QString folder = root.filePath(QStringLiteral("Temp"));
    QStringList names;
    QVERIFY(UpdateArchive::listEntries(archive, &names));
    // Entries are counted, not what ends up on disk: "bin/" counts as one, while the folders made
    // for notes.txt do not appear.
    QCOMPARE(names.size(), 5);
    QString why;
    QVERIFY2(UpdateArchive::extract(archive, folder, &why), qPrintable(why));
    QCOMPARE(read(folder + QStringLiteral("/bin/orvani")), QStringLiteral("new program"));
    QCOMPARE(read(folder + QStringLiteral("/share/orvani/notes.txt")), QStringLiteral("notes"));
    QCOMPARE(read(folder + QStringLiteral("/plain.txt")), QStringLiteral("plain"));
    // The four permission checks follow the modes given above: 0755 lets the owner and others
    // execute, 0644 gives the owner no execute bit, and 0600 gives others no read bit.
    QVERIFY(QFileInfo(folder + QStringLiteral("/launchUpdater.sh")).permissions() & QFile::ExeOwner);
    QVERIFY(QFileInfo(folder + QStringLiteral("/bin/orvani")).permissions() & QFile::ExeOther);
    QVERIFY(!(QFileInfo(folder + QStringLiteral("/share/orvani/notes.txt")).permissions() & QFile::ExeOwner));
    QVERIFY(!(QFileInfo(folder + QStringLiteral("/plain.txt")).permissions() & QFile::ReadOther));

    // Bytes that are no zip archive must end in a refusal with a reason.
    QVERIFY(!UpdateArchive::extract("not a zip archive", folder, &why));
    QVERIFY(!why.isEmpty());
}

// The launcher and what it runs must stay the publisher's until the updater has run them: no
// write bit for group or others, whatever the archive's modes or the umask say.
void TestUpdateArchive::nothingUnpackedIsWritableByOthers()
{
    // The modes ask for more than may be granted: 0777 and 0666 give write access to everybody,
    // libone.so needs two folders without an entry, and the last entry has no mode at all.
    const QByteArray archive = UpdateArchiveBuilder::build({
        {QStringLiteral("launchUpdater.sh"), "#!/bin/sh\nexec bin/updater\n", 0100777},
        {QStringLiteral("bin/"), "", 040777},
        {QStringLiteral("bin/updater"), "updater", 0100777},
        {QStringLiteral("lib/plugins/libone.so"), "folders made on the way", 0100666},
        {QStringLiteral("no-unix-mode.txt"), "made by a tool without Unix modes", 0},
    });
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Temp/HostSoftwareUpdate"));
    // With a umask of 0 the system takes no bits away, so a write bit for others that the
    // unpacking code leaves on would show. Under a usual umask such as 022 it could be hidden.
    const mode_t umaskBefore = ::umask(0);
    QString why;
    // The result is kept rather than checked at once: the umask belongs to the whole process, and
    // a failing QVERIFY2 returns from the function before it would be restored.
    const bool unpacked = UpdateArchive::extract(archive, folder, &why);
    ::umask(umaskBefore);
    QVERIFY2(unpacked, qPrintable(why));

    // The iterator yields what lies below the folder but not the folder itself, whose mode matters
    // as much: whoever can write to it can replace the launcher.
    QStringList paths {folder};
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    // The folder itself, the launcher, bin, bin/updater, lib, lib/plugins, libone.so and
    // no-unix-mode.txt make 8. The count also keeps the loop below from passing on an empty or
    // partial list.
    QCOMPARE(paths.size(), 8);
    for (const QString& path : qAsConst(paths)) {
        const QFile::Permissions permissions = QFileInfo(path).permissions();
        QVERIFY2(!(permissions & (QFile::WriteGroup | QFile::WriteOther)), qPrintable(path));
    }
    // Reading and running stay as the archive says.
    const QFile::Permissions launcher
        = QFileInfo(folder + QStringLiteral("/launchUpdater.sh")).permissions();
    // The launcher was packed as 0777, and after the two write bits are taken away 0755 should
    // remain. These two lines check that no more than that was lost.
    QVERIFY(launcher & QFile::ExeOwner && launcher & QFile::ExeGroup && launcher & QFile::ExeOther);
    QVERIFY(launcher & QFile::WriteOwner && launcher & QFile::ReadOther);
    QVERIFY(QFileInfo(folder + QStringLiteral("/bin/updater")).permissions() & QFile::ExeOther);
}

void TestUpdateArchive::replacesAnEarlierBuild()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Temp"));
    // The first build leaves a folder and file that the second does not contain. Unpacking over
    // them without emptying the folder would keep "old/only-old.txt" next to the new launcher.
    QVERIFY(UpdateArchive::extract(UpdateArchiveBuilder::build({{QStringLiteral("old/only-old.txt"), "old"},
                                       {QStringLiteral("launchUpdater.sh"), "old"}}),
        folder));
    QVERIFY(UpdateArchive::extract(
        UpdateArchiveBuilder::build({{QStringLiteral("launchUpdater.sh"), "new"}}), folder));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("launchUpdater.sh")});
    QCOMPARE(read(folder + QStringLiteral("/launchUpdater.sh")), QStringLiteral("new"));
}

// A link where the update's folder should be (put there by anyone who can write the session's
// "Temp/") is removed as a link and the update unpacked into a folder of its own: emptying the
// folder through the link deleted whatever it led to.
void TestUpdateArchive::linkInTheFoldersPlaceIsRemovedAsALink()
{
    QTemporaryDir root;
    const QString elsewhere = root.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(elsewhere));
    QFile kept(elsewhere + QStringLiteral("/thesis.tex"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QVERIFY(kept.write("chapter one") > 0);
    kept.close();
    const QString folder = root.filePath(QStringLiteral("Temp/HostSoftwareUpdate"));
    // The parent folder has to exist for the link to be made, but the last part of the path must
    // stay free, since QFile::link() does not replace an existing file.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("Temp"))));
    QVERIFY(QFile::link(elsewhere, folder));

    QString why;
    QVERIFY2(UpdateArchive::extract(
                 UpdateArchiveBuilder::build({{QStringLiteral("launchUpdater.sh"), "new"}}), folder,
                 &why),
        qPrintable(why));
    // Has to be checked separately: listing the folder follows a link, so the list below would
    // look right even if the update had been unpacked into Documents.
    QVERIFY(!QFileInfo(folder).isSymLink());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("launchUpdater.sh")});
    // Shows both halves at once: the thesis was not deleted through the link, and no launcher was
    // written beside it.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList {QStringLiteral("thesis.tex")});
    QCOMPARE(read(elsewhere + QStringLiteral("/thesis.tex")), QStringLiteral("chapter one"));
}

void TestUpdateArchive::manifestIsReadFromTheArchive_data()
{
    using UpdateArchiveBuilder::manifest;
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("refusal"); // empty: read
    const Entry launcher {QStringLiteral("launchUpdater.sh"), "echo hi\n", 0100755};
    // A complete manifest that the rows below alter in one respect at a time. Its date and file
    // name are the values manifestIsReadFromTheArchive() expects back.
    const Entry good = manifest(QStringLiteral("2027-01-20_10:00:00"), QStringLiteral("A.zip"));
    // Makes an entry with a freely chosen name and content, by default a plain file with mode
    // 0644; the link and folder rows pass another mode.
    auto named = [](const QString& name, const QByteArray& content, quint32 mode = 0100644) {
        return Entry {name, content, mode};
    };
    const QString name = QStringLiteral("updateManifest.json");
    QTest::newRow("beside the launcher") << QList<Entry> {launcher, good} << QString();
    // The name is matched with its dot part dropped, and the manifest may come before the
    // launcher.
    QTest::newRow("with a dot part")
        << QList<Entry> {named(QStringLiteral("./") + name, good.content), launcher} << QString();
    QTest::newRow("missing") << QList<Entry> {launcher} << "holds no";
    // A manifest counts at the top of the archive; one in a folder is treated as if there were
    // none.
    QTest::newRow("only in a folder")
        << QList<Entry> {launcher, named(QStringLiteral("bin/") + name, good.content)}
        << "holds no";
    QTest::newRow("a folder of that name")
        << QList<Entry> {launcher, named(name + QLatin1Char('/'), "", 040755)} << "holds no";
    // Both copies are identical, so the repetition alone is the reason, whatever the contents say.
    QTest::newRow("twice") << QList<Entry> {good, launcher, good} << "more than once";
    QTest::newRow("a link") << QList<Entry> {launcher, named(name, "/etc/passwd", 0120777)}
                            << "not a plain file";
    // Trailing spaces are allowed in JSON, so the content is still a valid manifest and its size
    // is what gets it refused.
    QTest::newRow("larger than any manifest")
        << QList<Entry> {launcher, named(name, good.content + QByteArray(64 * 1024, ' '))}
        << "too large";
    QTest::newRow("not JSON") << QList<Entry> {launcher, named(name, "BuildDate=2027")}
                              << "not a JSON object";
    // The array holds a valid manifest object, so the text parses; the outermost value is still of
    // the wrong kind.
    QTest::newRow("an array") << QList<Entry> {launcher, named(name, "[" + good.content + "]")}
                              << "not a JSON object";
    // The replacement needs the builder to write this field with exactly this spacing. If it did
    // not match, the manifest would stay valid and the row would fail by being accepted.
    QTest::newRow("unknown version") << QList<Entry> {launcher,
        named(name,
            QByteArray(good.content).replace("\"ManifestVersion\": 1", "\"ManifestVersion\": 2"))}
                                     << "unknown version";
    QTest::newRow("version as text") << QList<Entry> {launcher,
        named(name,
            QByteArray(good.content)
                .replace("\"ManifestVersion\": 1", "\"ManifestVersion\": \"1\""))}
                                     << "unknown version";
    // Written out by hand with a valid version and the other fields present, so that the missing
    // date is what the reading stops at.
    QTest::newRow("no build date") << QList<Entry> {launcher,
        named(name, "{\"ManifestVersion\": 1, \"FileName\": \"A.zip\", \"Edition\": \"VANTU\"}")}
                                   << "no BuildDate";
    // A date given as a number is reported like a missing one, not converted to text.
    QTest::newRow("build date not text") << QList<Entry> {launcher,
        named(name,
            "{\"ManifestVersion\": 1, \"BuildDate\": 2027, \"FileName\": \"A.zip\", \"Edition\": "
            "\"VANTU\"}")} << "no BuildDate";
    QTest::newRow("empty file name")
        << QList<Entry> {launcher, manifest(QStringLiteral("2027-01-20_10:00:00"), QString())}
        << "no FileName";
    QTest::newRow("no edition") << QList<Entry> {launcher,
        manifest(QStringLiteral("2027-01-20_10:00:00"), QStringLiteral("A.zip"), QString())}
                                << "no Edition";
}

void TestUpdateArchive::manifestIsReadFromTheArchive()
{
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, refusal);
    const QByteArray archive = UpdateArchiveBuilder::build(entries);
    QVERIFY(!archive.isEmpty());
    UpdateManifest manifest;
    QString why;
    QCOMPARE(UpdateManifest::read(archive, &manifest, &why), refusal.isEmpty());
    if (refusal.isEmpty()) {
        QCOMPARE(manifest.buildDate, QStringLiteral("2027-01-20_10:00:00"));
        QCOMPARE(manifest.fileName, QStringLiteral("A.zip"));
        QCOMPARE(manifest.edition, QStringLiteral("VANTU"));
    } else {
        // On a refusal just the reason is checked; the fields of the manifest are not looked at.
        QVERIFY2(why.contains(refusal), qPrintable(why));
    }
}

// "running" is the build date of the program in use. The first row passes and the others depart
// from it, so each refusal has one cause.
void TestUpdateArchive::manifestAdmitsOnlyTheOfferedNewerBuild_data()
{
    QTest::addColumn<QString>("buildDate");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("refusal"); // empty: admitted
    // Must stay equal to the date that manifestAdmitsOnlyTheOfferedNewerBuild() passes as the
    // offered one, or the first row is refused.
    const QString offered = QStringLiteral("2027-01-20_10:00:00");
    const QString older = QStringLiteral("2026-05-01_08:00:00");
    QTest::newRow("the offered build") << offered << "A.zip"
                                       << "VANTU" << older << QString();
    // The running build is set back to 2000 so that the 2026 build counts as newer. It is then
    // refused for differing from the offered date, not for its age.
    QTest::newRow("an older build under the offered entry") << older << "A.zip"
                                                            << "VANTU"
                                                            << "2000-01-01_00:00:00"
                                                            << "not the offered";
    // Being newer than the running build does not help: the date has to be the offered one
    // exactly.
    QTest::newRow("a newer build than offered") << "2028-01-01_00:00:00"
                                                << "A.zip"
                                                << "VANTU" << older << "not the offered";
    QTest::newRow("published under another name") << offered << "B.zip"
                                                  << "VANTU" << older << "published as";
    QTest::newRow("name differing in case") << offered << "a.zip"
                                            << "VANTU" << older << "published as";
    QTest::newRow("another edition's build") << offered << "A.zip"
                                             << "MEREL" << older << "edition";
    // Equal dates count as not newer, so installing the running build again is refused.
    QTest::newRow("the running build") << offered << "A.zip"
                                       << "VANTU" << offered << "not newer";
    QTest::newRow("older than the running build") << offered << "A.zip"
                                                  << "VANTU"
                                                  << "2030-01-01_00:00:00"
                                                  << "not newer";
}

void TestUpdateArchive::manifestAdmitsOnlyTheOfferedNewerBuild()
{
    QFETCH(QString, buildDate);
    QFETCH(QString, fileName);
    QFETCH(QString, edition);
    QFETCH(QString, running);
    QFETCH(QString, refusal);
    // Filled in by hand, without an archive: admits() is tested apart from read(), on the three
    // fields it compares.
    UpdateManifest manifest;
    manifest.buildDate = buildDate;
    manifest.fileName = fileName;
    manifest.edition = edition;
    QString why;
    QCOMPARE(manifest.admits(QStringLiteral("2027-01-20_10:00:00"), QStringLiteral("A.zip"),
                 QStringLiteral("VANTU"), running, &why),
        refusal.isEmpty());
    // An empty fragment is contained in any text, so for the admitted row the comparison above is
    // what decides.
    QVERIFY2(why.contains(refusal), qPrintable(why));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below the definition for the slots to be linked.
ORVANI_TEST_MAIN(TestUpdateArchive)
#include "tst_updatearchive.moc"
