/*
 * Runs a test object in a throwaway home folder and holds every warning and critical message
 * against what the test declared. handler() sits in front of the test library's message handler:
 * it uses up a matching expectation, lets allowed noise through, and turns the rest into failures.
 * What cannot fail a test function on the spot is collected, and verifyExpectations() or
 * finishRun() reports it together with expectations not met. run() ties this together, and its
 * order matters: environment, application, test object, handler, then the same taken down again.
 */
#include "OrvaniTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <memory>

namespace OrvaniTest {
namespace {

struct Expectation
{
    QtMsgType type;
    QRegularExpression pattern;
};

// Guards the three lists below, as messages come from any thread. It is not recursive, so nothing
// that might log may run while it is held.
QMutex g_mutex;
QList<Expectation> g_expected;
QList<QRegularExpression> g_allowed;
QStringList g_unexpectedElsewhere; // unexpected messages outside a test function or its thread
QtMessageHandler g_testLibHandler = nullptr;
QString g_home;

bool isProblem(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isProblem(type)) {
        bool absorbed = false;
        bool allowed = false;
        {
            QMutexLocker lock(&g_mutex);
            for (int i = 0; i < g_expected.size(); ++i) {
                // Type and pattern must both match, and the earliest declaration is used up. Of
                // two overlapping patterns, the one declared first takes the message.
                if (g_expected.at(i).type == type && g_expected.at(i).pattern.match(message).hasMatch()) {
                    g_expected.removeAt(i);
                    absorbed = true;
                    break;
                }
            }
            // Allowed patterns come second, so a message that fits both kinds still meets its
            // expectation.
            if (!absorbed) {
                for (const QRegularExpression& re : qAsConst(g_allowed)) {
                    if (re.match(message).hasMatch()) {
                        allowed = true;
                        break;
                    }
                }
            }
        }
        // An expected message ends here and is not printed; an allowed one goes on to the test
        // library's handler.
        if (absorbed)
            return;
        if (!allowed && type != QtFatalMsg) {
            const QString text = QStringLiteral("Unexpected %1: %2")
                                     .arg(type == QtWarningMsg ? QStringLiteral("warning")
                                                               : QStringLiteral("critical"),
                                          message);
            // A failure can be booked only on the running test function, from the thread that runs
            // it. Any other message is kept as text until verifyExpectations() or finishRun().
            const bool onTestThread = QCoreApplication::instance()
                && QThread::currentThread() == QCoreApplication::instance()->thread();
            if (onTestThread && QTest::currentTestFunction()) {
                // The context has no file name where the build leaves message locations out, so
                // this file's name stands in.
                QTest::qFail(qPrintable(text), context.file ? context.file : __FILE__,
                             context.line);
            } else {
                QMutexLocker lock(&g_mutex);
                g_unexpectedElsewhere.append(text
                    + (onTestThread ? QStringLiteral(" (outside a test function)")
                                    : QStringLiteral(" (on a worker thread)")));
            }
        }
    }
    if (g_testLibHandler)
        g_testLibHandler(type, context, message);
}

QString makeDir(const QString& base, const QString& name, QFile::Permissions perms = {})
{
    const QString path = base + QLatin1Char('/') + name;
    QDir().mkpath(path);
    if (perms)
        QFile::setPermissions(path, perms);
    return path;
}

} // namespace

void expectMessage(QtMsgType type, const QRegularExpression& pattern)
{
    QMutexLocker lock(&g_mutex);
    g_expected.append({type, pattern});
}

void expectMessage(QtMsgType type, const QString& exactText)
{
    // Escaped and anchored, so "a.b" becomes "^a\.b$" and matches neither "axb" nor a longer
    // message.
    expectMessage(type, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(exactText)
                                           + QLatin1Char('$')));
}

void allowMessage(const QRegularExpression& pattern)
{
    QMutexLocker lock(&g_mutex);
    g_allowed.append(pattern);
}

void installMessageHandler()
{
    // On a second call the handler found is this one already. Keeping it as the next in line would
    // make handler() call itself without end.
    const QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        g_testLibHandler = previous;
}

int finishRun(int result)
{
    QMutexLocker lock(&g_mutex);
    for (const Expectation& e : qAsConst(g_expected)) {
        std::fprintf(
            stderr, "FAIL: expected message not seen: %s\n", qPrintable(e.pattern.pattern()));
        // Only a result of 0 becomes 1; a count of failures from the test library is kept.
        result = result ? result : 1;
    }
    g_expected.clear();
    for (const QString& m : qAsConst(g_unexpectedElsewhere)) {
        std::fprintf(stderr, "FAIL: %s\n", qPrintable(m));
        result = result ? result : 1;
    }
    g_unexpectedElsewhere.clear();
    return result;
}

QString homePath()
{
    return g_home;
}

void verifyExpectations()
{
    // Copied out under the lock and reported after it is released: a message logged during qFail()
    // would enter handler(), which waits for the same mutex.
    QStringList missing;
    QStringList elsewhere;
    {
        QMutexLocker lock(&g_mutex);
        for (const Expectation& e : qAsConst(g_expected))
            missing.append(e.pattern.pattern());
        g_expected.clear();
        elsewhere = g_unexpectedElsewhere;
        g_unexpectedElsewhere.clear();
    }
    for (const QString& m : qAsConst(missing))
        QTest::qFail(qPrintable(QStringLiteral("Expected message not seen: ") + m), __FILE__, __LINE__);
    for (const QString& m : qAsConst(elsewhere))
        QTest::qFail(qPrintable(m), __FILE__, __LINE__);
}

void drainThread(QThread* thread, int rounds)
{
    // A blocking call to the caller's own thread would deadlock, and a thread that is not running
    // would never answer it.
    if (!thread || !thread->isRunning() || thread == QThread::currentThread())
        return;
    // A probe living on the thread: each blocking call returns once the thread's queue up to it
    // has run. The last call deletes the probe on its own thread.
    auto* probe = new QObject;
    probe->moveToThread(thread);
    // With 4 rounds this makes three empty calls, and the deleting call below is the fourth.
    for (int round = 1; round < rounds; ++round)
        QMetaObject::invokeMethod(probe, [] {}, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(probe, [probe] { delete probe; }, Qt::BlockingQueuedConnection);
}

PoolBlocker::PoolBlocker(QThreadPool* pool)
    : m_gate(std::make_shared<QSemaphore>())
    , m_started(std::make_shared<QSemaphore>())
    , m_ended(std::make_shared<QSemaphore>())
{
    if (!pool)
        pool = QThreadPool::globalInstance();
    // One task per thread the pool may have. Threads busy with earlier work take theirs later,
    // which is why waitUntilHeld() exists.
    m_threads = pool->maxThreadCount();
    for (int i = 0; i < m_threads; ++i) {
        pool->start([gate = m_gate, started = m_started, ended = m_ended] {
            started->release();
            gate->acquire();
            ended->release();
        });
    }
}

PoolBlocker::~PoolBlocker()
{
    open();
}

bool PoolBlocker::waitUntilHeld(int timeoutMs)
{
    if (!m_started->tryAcquire(m_threads, timeoutMs))
        return false;
    // Given back so that a further call succeeds as well. With 4 threads the semaphore reaches 4
    // only when all four tasks have started.
    m_started->release(m_threads);
    return true;
}

bool PoolBlocker::open(int timeoutMs)
{
    if (m_open)
        return true;
    // Set before the wait, so the gate is released once only and the destructor's call after an
    // explicit open() returns at once.
    m_open = true;
    m_gate->release(m_threads);
    return m_ended->tryAcquire(m_threads, timeoutMs);
}

int run(int argc, char** argv, const AppMaker& makeApp, const std::function<QObject*()>& makeTest)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvani-test-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "Cannot create a temporary home folder\n");
        return 1;
    }
    g_home = home.path();
    // The environment is set before makeApp(), because Qt picks its platform while the application
    // is constructed and takes its standard folders from these variables.
    qputenv("HOME", g_home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", makeDir(g_home, QStringLiteral(".config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", makeDir(g_home, QStringLiteral(".local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", makeDir(g_home, QStringLiteral(".cache")).toLocal8Bit());
    // Open to the owner alone, as the XDG rules ask of a runtime folder; Qt warns about other
    // permissions, and that warning would count as unexpected.
    qputenv("XDG_RUNTIME_DIR",
            makeDir(g_home, QStringLiteral("runtime"),
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                .toLocal8Bit());
    makeDir(g_home, QStringLiteral("Documents"));
    // A value set by the caller is kept, so a test can still be run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", QByteArrayLiteral("software"));

    // Declared after `home`, so the application is destroyed before the folder is removed. It
    // keeps a reference to argc, which lives until run() returns.
    std::unique_ptr<QCoreApplication> app = makeApp(argc, argv);

    // An empty working folder of its own: whatever a test writes through a relative path (a
    // record stored without a session folder, say) lands there instead of in the build tree,
    // and is reported below as the fault it is.
    const QString workFolder = makeDir(g_home, QStringLiteral("work"));
    const QString previousWorkFolder = QDir::currentPath();
    QDir::setCurrent(workFolder);

    std::unique_ptr<QObject> test(makeTest());
    QTest::qInit(test.get(), argc, argv);
    // After qInit(), so that the handler found and kept as next in line is the test library's.
    installMessageHandler();
    int result = QTest::qRun();
    // Destroyed while handler() is still installed, so that messages from its destructor are
    // checked too. Only then is the test library's handler put back, ahead of its own cleanup.
    test.reset();
    qInstallMessageHandler(g_testLibHandler);
    QTest::qCleanup();
    // Left before the temporary home, which contains the working folder, is removed.
    QDir::setCurrent(previousWorkFolder);

    // Hidden entries are listed as well, so a stray dot file also fails the run.
    const QStringList stray
        = QDir(workFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (!stray.isEmpty()) {
        std::fprintf(stderr, "FAIL: written into the working folder instead of a session: %s\n",
            qPrintable(stray.join(QStringLiteral(", "))));
        result = result ? result : 1;
    }

    // What the test functions left behind: unseen expectations and warnings from worker threads.
    return finishRun(result);
}

} // namespace OrvaniTest
