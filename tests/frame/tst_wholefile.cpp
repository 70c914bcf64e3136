// Files saved whole or not at all: what a full disk does to a small file and to the tail of a
// large one, under a file-size limit of this process (a full disk as the writer sees it).
#include "FileSizeCap.h"
#include "OrvaniTest.h"
#include "WholeFile.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

class TestWholeFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void fullDiskKeepsThePreviousFile_data();
    void fullDiskKeepsThePreviousFile();

private:
    QString target() const { return folder->filePath(QStringLiteral("settings.json")); }
    QByteArray targetBytes() const
    {
        QFile file(target());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QStringList folderEntries() const
    {
        return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> folder;
};

void TestWholeFile::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QFile previous(target());
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
}

void TestWholeFile::fullDiskKeepsThePreviousFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("piece"); // 0: one save() of the whole content
    QTest::addColumn<int>("limit"); // 0: no limit
    QTest::newRow("small file, room") << 1000 << 100 << 0;
    QTest::newRow("large file, room") << 100000 << 0 << 0;
    // Everything of a small file waits in the file's buffer until the commit.
    QTest::newRow("small file") << 1000 << 100 << 100;
    QTest::newRow("small file, one save") << 1000 << 0 << 100;
    // The earlier blocks of a large file reach the disk, its last one waits for the commit.
    QTest::newRow("large file, limit in its tail") << 40000 << 1000 << 39000;
    // One large write that the disk takes only in part.
    QTest::newRow("large file, one save, limit in its tail") << 100000 << 0 << 99000;
    QTest::newRow("large file, limit in an early block") << 40000 << 1000 << 10000;
}

void TestWholeFile::fullDiskKeepsThePreviousFile()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    QFETCH(int, limit);
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = char('a' + i % 26);

    QSaveFile file(target());
    QVERIFY(file.open(QIODevice::WriteOnly));
    bool saved = false;
    QString reason = QStringLiteral("untouched");
    {
        std::unique_ptr<FileSizeCap> cap;
        if (limit > 0) {
            cap = std::make_unique<FileSizeCap>(rlim_t(limit));
            QVERIFY(cap->active());
        }
        if (piece == 0) {
            saved = WholeFile::save(file, content, &reason);
        } else {
            // A failed write is left unseen here: the commit refuses the file all the same.
            for (int at = 0; at < size; at += piece)
                WholeFile::write(file, content.mid(at, piece));
            saved = WholeFile::commit(file, &reason);
        }
    }
    if (limit == 0) {
        QVERIFY(saved);
        QCOMPARE(reason, QStringLiteral("untouched"));
        QCOMPARE(targetBytes(), content);
    } else {
        QVERIFY(!saved);
        // The system's reason, for the caller's report.
        QCOMPARE(reason, QString::fromLocal8Bit(strerror(EFBIG)));
        QCOMPARE(targetBytes(), QByteArray("previous"));
    }
    QVERIFY(!file.isOpen());
    QCOMPARE(folderEntries(), QStringList {QStringLiteral("settings.json")}); // nothing left

    // Room again: the next save goes through at once.
    QSaveFile again(target());
    QVERIFY(again.open(QIODevice::WriteOnly));
    QVERIFY(WholeFile::save(again, content));
    QCOMPARE(targetBytes(), content);
}

ORVANI_TEST_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
