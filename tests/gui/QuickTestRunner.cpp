#include "QuickTestRunner.h"

#include "OrvaniTest.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QtQuickTest>

#include <cstdio>
#include <memory>

namespace {

// Stands between quick_test_main_with_setup and the test's own set-up. The test library
// installs its message handler (which logs every message and fails on none) when the first QML
// test case starts, and replaces whatever was installed before: the runner's handler goes in
// front of it once the log has started, before any test file is loaded.
class QuickTestGuard : public QObject
{
    Q_OBJECT
public:
    explicit QuickTestGuard(QObject* setup)
        : setup(setup)
    {
    }

public slots:
    void applicationAvailable() { forward("applicationAvailable()"); }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        if (!handlerInstalled && !logFailed) {
            // Without the log started the handler would be replaced by the log's own.
            if (startTestLog(engine)) {
                OrvaniTest::installMessageHandler();
                handlerInstalled = true;
            } else {
                logFailed = true;
            }
        }
        forward("qmlEngineAvailable(QQmlEngine*)", Q_ARG(QQmlEngine*, engine));
    }

    void cleanupTestCase() { forward("cleanupTestCase()"); }

public:
    bool logFailed = false;

private:
    // Starts the test library's log now, as the first test case would: through a TestResult,
    // the object each TestCase starts it with (it starts once per run).
    static bool startTestLog(QQmlEngine* engine)
    {
        QQmlComponent component(engine);
        component.setData(QByteArrayLiteral("import QtTest 1.2\nTestResult {}\n"), QUrl());
        std::unique_ptr<QObject> result(component.create());
        if (result && QMetaObject::invokeMethod(result.get(), "startLogging"))
            return true;
        std::fprintf(stderr,
            "FAIL: the test log could not be started, so QML warnings would pass: %s\n",
            qPrintable(component.errorString()));
        return false;
    }

    template <typename... Args> void forward(const char* signature, Args... args)
    {
        if (!setup)
            return;
        const QByteArray normalized = QMetaObject::normalizedSignature(signature);
        if (setup->metaObject()->indexOfMethod(normalized) < 0)
            return;
        const QByteArray name = normalized.left(normalized.indexOf('('));
        QMetaObject::invokeMethod(setup, name.constData(), Qt::DirectConnection, args...);
    }

    QObject* setup;
    bool handlerInstalled = false;
};

} // namespace

namespace OrvaniTest {

int runQuickTest(int argc, char** argv, const char* name, const char* dir, QObject* setup)
{
    // Qt's own messages that say nothing about the screens under test.
    // - The offscreen and xcb platforms cannot pass a window's size hints on.
    allowMessage(
        QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
    // - Qt Multimedia without a media back end on the test machine: the video chart's player
    //   has nothing to play with, which its tests do not need.
    allowMessage(QRegularExpression(
        QStringLiteral("^defaultServiceProvider::requestService\\(\\): no service found for - "
                       "\"org\\.qt-project\\.qt\\.mediaplayer\"$")));
    QuickTestGuard guard(setup);
    const int result = finishRun(quick_test_main_with_setup(argc, argv, name, dir, &guard));
    return guard.logFailed && result == 0 ? 1 : result;
}

} // namespace OrvaniTest

#include "QuickTestRunner.moc"
