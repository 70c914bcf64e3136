// The program's own entry, started the way a user starts the program, with a probe that reports
// on standard error what the start-up tests cannot see from outside:
// - "probe: QT_IM_MODULE <value>": the input method variable when the Qt application object is
//   made (what the platform's input method is chosen from);
// - "probe: translation <text>": what the installed translation makes of "Measurement";
// - "probe: threads <names>": the process's threads once the main window is up;
// - "probe: tag stream released": a radio tag's parse stream, made through the edition helper
//   at the start, was destroyed when the process ended (the helper's table deletes them last).
// Once the main window is up (and the splash gone) the probe closes it, as a user quits the
// program.
#include "Communication/Messages/ParseDataStream.h"
#include "OrvaniHelper.h"
#include "ProcessThreads.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void report(const QString& line)
{
    std::fprintf(stderr, "probe: %s\n", qPrintable(line));
    std::fflush(stderr);
}

void quitOnceTheWindowIsUp()
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        // As a user: wait for the main window, and for the splash (modal) to go, then close.
        bool windowUp = false;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->modality() != Qt::NonModal)
                return;
            windowUp = windowUp || window->isVisible();
        }
        if (!windowUp)
            return;
        poll->stop();
        report(QStringLiteral("translation ")
               + QCoreApplication::translate("QObject", "Measurement"));
        report(QStringLiteral("threads ") + processThreadNames().join(QLatin1Char(',')));
        for (QWindow* window : QGuiApplication::topLevelWindows())
            window->close();
    });
    poll->start();
}

// Runs while the Qt application object is being made.
void probeAtApplication()
{
    report(QStringLiteral("QT_IM_MODULE ") + QString::fromLocal8Bit(qgetenv("QT_IM_MODULE")));
    QObject::connect(OrvaniHelper::getInstance()->getParseDataStream(0x5eed, 0x7a6),
        &QObject::destroyed, [] { report(QStringLiteral("tag stream released")); });
    QMetaObject::invokeMethod(qApp, &quitOnceTheWindowIsUp, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(probeAtApplication)

int main(int argc, char* argv[])
{
    return Startup::run(argc, argv, ORVANI_BUILD_EDITION);
}
