#pragma once

#include "../workflow/WorkflowRig.h"

#include "Controller/AppController.h"
#include "ItemSearch.h"
#include "NotificationHub.h"

#include <QQuickWindow>
#include <QTest>

#include <functional>

// The window's progress dialog over an upload started from an edition's screen, the same in
// every edition: it opens for the upload afresh even while the last task's dialog counts down to
// its close, offers to abort it and follows it with the size, the speed and the time still to go.
namespace UploadDialogCheck {

// One sensor of the upload leaves its page requests unanswered until released, so that the
// upload is certain to be on its way while the test looks. The requests are sent again every
// second: the upload goes on soon after the release, and gives up (after 20 tries) only long
// after any look at the dialog.
struct HeldPages
{
    explicit HeldPages(Workflow::PtySensor& held)
        : pty(held)
    {
        Standin::StandinFaults stalled;
        stalled.silent.insert("<GetFlashPages>", -1);
        pty.sensor.setFaults(stalled);
        AppController::setRetryLimits(pty.sensor.serial(), 1000, 0);
    }
    ~HeldPages() { release(); }
    HeldPages(const HeldPages&) = delete;
    HeldPages& operator=(const HeldPages&) = delete;
    void release() { pty.sensor.setFaults({}); }

    Workflow::PtySensor& pty;
};

// The progress dialog counting down to its close after a finished task, one that closes 50 ms
// after it; the window's later tasks close after the usual second.
inline void startCountdown(QQuickWindow* window)
{
    QObject* handlers = ItemSearch::find(window, "progressHandlers");
    QVERIFY(handlers);
    const QVariant usual = handlers->property("ioCloseDelay");
    handlers->setProperty("ioCloseDelay", 50);
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Saving"), 0.5);
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Saved"), 1.0);
    handlers->setProperty("ioCloseDelay", usual);
    QObject* progress = ItemSearch::find(window, "dialogIO");
    QVERIFY(progress && progress->property("visible").toBool());
    QCOMPARE(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.text")).toString(),
        QStringLiteral("Done"));
}

// What the dialog shows, for a failure's message.
inline QString shown(QObject* progress)
{
    QStringList parts;
    for (const char* expression : {"opened", "title", "taskProgressLabel.text",
             "negativeButton.text", "positiveButton.text", "taskProgressContent.text"})
        parts << ItemSearch::evaluate(progress, QString::fromLatin1(expression)).toString();
    return parts.join(QLatin1String(" | "));
}

// The upload has just been started from the screen, its pages held back: the dialog is open for
// it with its Abort and shows its progress, and the countdown before it has not closed it.
inline void verifyShown(QQuickWindow* window, const HeldPages& held)
{
    QObject* progress = ItemSearch::find(window, "dialogIO");
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->property("opened").toBool(), 10000);
    QVERIFY2(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.text")).toString()
            == QLatin1String("Abort"),
        qPrintable(shown(progress)));
    QVERIFY(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.visible")).toBool());
    QVERIFY(ItemSearch::evaluate(progress, QStringLiteral("negativeButton.enabled")).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(LinkTest::writesTo(held.pty.path, "<GetFlashPages>") >= 1, 20000);
    const auto shownLines = [progress] {
        return ItemSearch::evaluate(progress, QStringLiteral("taskProgressContent.text"))
            .toString()
            .split(QLatin1Char('\n'));
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        shownLines().size() == 3 && shownLines().at(0).startsWith(QLatin1String("Size: ")), 20000);
    QVERIFY2(shownLines().at(1).startsWith(QLatin1String("Speed: ")),
        qPrintable(shownLines().join('|')));
    QVERIFY2(shownLines().at(2).startsWith(QLatin1String("Time remaining: ")),
        qPrintable(shownLines().join('|')));
    QVERIFY(ItemSearch::evaluate(progress, QStringLiteral("taskProgressValue.text"))
                .toString()
                .endsWith('%'));
    QCOMPARE(
        ItemSearch::evaluate(progress, QStringLiteral("taskProgressCircle.indeterminate")).toBool(),
        false);
    // The first report comes 100 ms after the upload began: well after the 50 ms countdown.
    QVERIFY2(progress->property("opened").toBool()
            && ItemSearch::evaluate(progress, QStringLiteral("negativeButton.text")).toString()
                == QLatin1String("Abort"),
        qPrintable(shown(progress)));
}

// The upload started by `start` (a click in the edition's screen) while the last task's dialog
// counts down to its close and the held sensor keeps its pages back: the dialog shows the upload.
// The pages flow again when it returns.
inline void startWhileCountingDown(
    QQuickWindow* window, Workflow::PtySensor& held, const std::function<bool()>& start)
{
    HeldPages pages(held);
    startCountdown(window);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(start());
    verifyShown(window, pages);
}

} // namespace UploadDialogCheck
