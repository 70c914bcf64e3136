// The address sanitizer build keeps every library it loads mapped until the process ends
// (tools/sanitizers/KeepLibrariesLoaded.cpp), so that the leak check at exit can name the
// library of each allocation: a library closed by anyone, Qt included, is still there.
#include <QLibrary>
#include <QTest>

#include <dlfcn.h>

class TestKeepLibraries : public QObject
{
    Q_OBJECT
private slots:
    void closedLibrariesStayMapped_data();
    void closedLibrariesStayMapped();
};

void TestKeepLibraries::closedLibrariesStayMapped_data()
{
    // Qt libraries this program does not link, a different one for each row.
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<bool>("throughQt");
    QTest::newRow("dlclose") << QByteArray("libQt5Xml.so.5") << false;
    QTest::newRow("QLibrary::unload") << QByteArray("libQt5Sql.so.5") << true;
}

void TestKeepLibraries::closedLibrariesStayMapped()
{
    QFETCH(QByteArray, library);
    QFETCH(bool, throughQt);
    const char* name = library.constData();
    QVERIFY(!dlopen(name, RTLD_NOW | RTLD_NOLOAD));
    if (throughQt) {
        QLibrary loader(QString::fromLatin1(name));
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        QVERIFY(loader.unload());
    } else {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        QVERIFY(handle);
        QCOMPARE(dlclose(handle), 0);
    }
    QVERIFY(dlopen(name, RTLD_NOW | RTLD_NOLOAD));
}

QTEST_GUILESS_MAIN(TestKeepLibraries)
#include "tst_keeplibraries.moc"
