// The leak check at exit must report a leak of ours wherever our code runs: in main, and just as
// much under Qt's event loop (GLib's main loop, the offscreen platform's dispatcher), in a
// function the JavaScript engine calls, or in a handler a Qt Quick control's signal runs. The
// suppressions of tools/sanitizers/lsan.supp name the allocations that Qt and the libraries
// below it keep for the life of the process; an entry that matched every stack through one of
// those libraries would hide each of these.
//
// Each row runs this program again with one leak made in one place; the leak check of that
// process (with the suppressions ctest hands to every test) must name it.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSEngine>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char kChildOption[] = "--leak-in";

// What the leak check must find: a block of this size, made by this function.
void* volatile lastBlock = nullptr;

Q_NEVER_INLINE void leakForTheCheck(int bytes)
{
    void* block = std::malloc(size_t(bytes));
    std::memset(block, 0x5a, size_t(bytes));
    lastBlock = block;
    lastBlock = nullptr;
}

class Leaker : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void leak(int bytes) { leakForTheCheck(bytes); }
};

// Makes the leak of the named place, then ends the process's event loop.
int runChild(int argc, char** argv, const QByteArray& place, int bytes)
{
    if (place == "main") {
        leakForTheCheck(bytes);
        return 0;
    }
    if (place == "timer" || place == "queued") {
        QCoreApplication app(argc, argv);
        if (place == "timer")
            QTimer::singleShot(0, &app, [bytes] { leakForTheCheck(bytes); });
        else
            QMetaObject::invokeMethod(
                &app, [bytes] { leakForTheCheck(bytes); }, Qt::QueuedConnection);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (place == "script") {
        QCoreApplication app(argc, argv);
        QJSEngine engine;
        Leaker leaker;
        engine.globalObject().setProperty(
            QStringLiteral("leaker"), engine.newQObject(&leaker));
        QQmlEngine::setObjectOwnership(&leaker, QQmlEngine::CppOwnership);
        engine.evaluate(QStringLiteral("leaker.leak(%1)").arg(bytes));
        return 0;
    }
    if (place == "gui timer" || place == "control") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        if (place == "gui timer") {
            QTimer::singleShot(0, &app, [bytes] { leakForTheCheck(bytes); });
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return app.exec();
        }
        // The control's own setter emits the change the handler answers.
        QQmlEngine engine;
        Leaker leaker;
        engine.rootContext()->setContextProperty(QStringLiteral("leaker"), &leaker);
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick 2.15\n"
                                          "import QtQuick.Controls 2.15\n"
                                          "CheckBox {\n"
                                          "    onCheckedChanged: leaker.leak(%1)\n"
                                          "    Component.onCompleted: toggle()\n"
                                          "}\n")
                              .arg(bytes)
                              .toUtf8(),
            QUrl());
        std::unique_ptr<QObject> control(component.create());
        if (!control) {
            qWarning("%s", qPrintable(component.errorString()));
            return 3;
        }
        return 0;
    }
    qWarning("unknown place %s", place.constData());
    return 2;
}

} // namespace

class TestLeakCheck : public QObject
{
    Q_OBJECT
private slots:
    void leakOfOursIsReported_data();
    void leakOfOursIsReported();
};

void TestLeakCheck::leakOfOursIsReported_data()
{
    // A size for each row that nothing else in the process allocates.
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<int>("bytes");
    QTest::newRow("main") << QByteArray("main") << 2221;
    QTest::newRow("timer under the event loop") << QByteArray("timer") << 2222;
    QTest::newRow("queued call") << QByteArray("queued") << 2223;
    QTest::newRow("called from a script") << QByteArray("script") << 2224;
    QTest::newRow("timer under the offscreen platform") << QByteArray("gui timer") << 2225;
    QTest::newRow("handler of a control's signal") << QByteArray("control") << 2226;
}

void TestLeakCheck::leakOfOursIsReported()
{
    QFETCH(QByteArray, place);
    QFETCH(int, bytes);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kChildOption), QString::fromLatin1(place),
        QString::number(bytes)});
    child.start();
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(240000));
    const QByteArray errors = child.readAllStandardError();
    const QByteArray expected =
        "Direct leak of " + QByteArray::number(bytes) + " byte(s) in 1 object(s) allocated from:";
    const int at = errors.indexOf(expected);
    QVERIFY2(at >= 0, errors.right(4000).constData());
    // The leak's own stack (up to the next report) names the function that made it.
    const int next = errors.indexOf("leak of ", at + expected.size());
    QVERIFY2(errors.mid(at, next < 0 ? -1 : next - at).contains("leakForTheCheck"),
        errors.mid(at, 4000).constData());
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kChildOption) == 0)
        return runChild(argc, argv, QByteArray(argv[2]), std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestLeakCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leakcheck.moc"
