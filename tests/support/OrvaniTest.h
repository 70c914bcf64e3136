#pragma once

#include <QCoreApplication>
#include <QRegularExpression>
#include <QString>
#include <QtTest>

#include <functional>
#include <memory>

// The application kinds a test may run under; the GUI kinds only where the test links Qt Gui or
// Qt Widgets (the codec's tests run on Qt Core alone).
#if __has_include(<QGuiApplication>)
#include <QGuiApplication>
#endif
#if __has_include(<QApplication>)
#include <QApplication>
#endif

class QObject;
class QSemaphore;
class QThread;
class QThreadPool;
class OrvaniHelper;

// Test runner shared by every test executable:
// - gives the process its own temporary HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and documents
//   folder, so no test touches the real user's settings or sessions;
// - turns every warning or critical message that a test did not declare into a failure.
namespace OrvaniTest {

using AppMaker = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;

// Declares one message that the code under test is expected to log. Each declaration absorbs
// one matching message; a declaration never used is a failure.
void expectMessage(QtMsgType type, const QRegularExpression& pattern);
void expectMessage(QtMsgType type, const QString& exactText);

// Messages that may appear any number of times (noise of a platform service).
void allowMessage(const QRegularExpression& pattern);

// The temporary home folder of this test process.
QString homePath();

// How many times slower this build runs the program's code: 1, or the sanitizers' slow-down
// (cmake/OrvaniSanitizers.cmake), by which ctest stretches the tests' time-outs too.
int timeFactor();
// A wait's bound for work of the program's own code (a link's handshake, a device's answers),
// stretched by timeFactor(). Waits end when their condition holds; only the bound grows.
inline int scaledMs(int ms)
{
    return ms * timeFactor();
}

// Points both settings singletons at the program's settings file (in the temporary home), as
// the program does at start; returns the edition helper. (orvanitestsupport; the Qt Core runner
// orvanitestcore has everything else.)
OrvaniHelper* useProgramSettings();

// Fails the current test function when declared messages were not seen or worker threads logged
// unexpected ones. Whatever is still open when the run ends fails the whole executable.
void verifyExpectations();

// Lets a worker thread run what was posted to it so far, `rounds` times over: what one round
// posts anew (a deleted measurement's track lists delete their tracks, which delete their
// chunks) runs in the next. A worker that logs while QtTest moves on to the next data row or test
// function can crash QtTest's logger: a test drains the workers its row set going at the row's
// end (cleanup). A thread that is not running, or is the caller's own, is left as it is.
void drainThread(QThread* thread, int rounds = 4);

// Keeps every thread of a pool busy until opened, so that work queued meanwhile waits behind it.
// The blocking tasks share their gate with the blocker instead of borrowing it: a task woken by
// open() may run its last lines after the test function returned, and a gate on the function's
// stack would then be gone (the task would wait on whatever took its place, and the pool, which
// the application waits for at exit, would never finish). Opened at the latest when destroyed;
// open() returns once every blocking task has ended.
class PoolBlocker
{
public:
    explicit PoolBlocker(QThreadPool* pool = nullptr);
    ~PoolBlocker();
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    int threads() const { return m_threads; }
    // Waits (bounded) until every blocking task has started: the pool's threads are all taken.
    bool waitUntilHeld(int timeoutMs = 30000);
    // Lets the blocking tasks end and waits (bounded) until they have.
    bool open(int timeoutMs = 60000);

private:
    int m_threads = 0;
    bool m_open = false;
    std::shared_ptr<QSemaphore> m_gate;
    std::shared_ptr<QSemaphore> m_started;
    std::shared_ptr<QSemaphore> m_ended;
};

int run(int argc, char** argv, const AppMaker& makeApp, const std::function<QObject*()>& makeTest);

// For a runner of its own (Qt Quick Test): puts the message handler that turns undeclared
// warnings into failures in front of the one installed now (the test library's log, which then
// still prints every message), and, when the run is over, reports what was declared and not seen
// and what came outside a test function; returns `result`, or 1 when it was 0 and there was such
// a report.
void installMessageHandler();
int finishRun(int result);

} // namespace OrvaniTest

#define ORVANI_TEST_MAIN_IMPL(TestClass, AppClass)                                                 \
    int main(int argc, char** argv)                                                                 \
    {                                                                                               \
        return OrvaniTest::run(                                                                     \
            argc, argv,                                                                             \
            [](int& c, char** v) { return std::unique_ptr<QCoreApplication>(new AppClass(c, v)); }, \
            [] { return static_cast<QObject*>(new TestClass); });                                   \
    }

#define ORVANI_TEST_MAIN(TestClass) ORVANI_TEST_MAIN_IMPL(TestClass, QCoreApplication)
#define ORVANI_GUI_TEST_MAIN(TestClass) ORVANI_TEST_MAIN_IMPL(TestClass, QGuiApplication)
#define ORVANI_WIDGETS_TEST_MAIN(TestClass) ORVANI_TEST_MAIN_IMPL(TestClass, QApplication)
