/*
 * Checks which events make the detector emit its signal, and that it swallows none of them. Each
 * data row gives an event type and whether it counts as user input. The test installs the detector
 * as an application-wide filter, sends one event of that type to a plain receiver, then compares
 * the signal count and the receiver's count.
 */
#include "Gui/InputDetector.h"
#include "OrvaniTest.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>

#include <memory>

namespace {

// Counts the events that reach it, to show that the detector lets them through.
class Receiver : public QObject
{
public:
    int received = 0;
    bool event(QEvent* event) override
    {
        // Qt sends these two itself when children come and go, so they would blur a count meant
        // for the test's own event.
        if (event->type() != QEvent::ChildAdded && event->type() != QEvent::ChildRemoved)
            ++received;
        return QObject::event(event);
    }
};

std::unique_ptr<QEvent> makeEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return std::make_unique<QMouseEvent>(type, QPointF(3, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return std::make_unique<QTouchEvent>(type);
    default:
        // Carries the type alone; a row whose handling reads more than type() needs its own case
        // above.
        return std::make_unique<QEvent>(type);
    }
}

} // namespace

class TestInputDetector : public QObject
{
    Q_OBJECT
private slots:
    void userEvents_data();
    void userEvents();
};

void TestInputDetector::userEvents_data()
{
    // Stored as int, which QtTest columns accept without registering a metatype; the test casts it
    // back to QEvent::Type.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isUserEvent");
    QTest::newRow("mouse press") << int(QEvent::MouseButtonPress) << true;
    QTest::newRow("mouse release") << int(QEvent::MouseButtonRelease) << true;
    QTest::newRow("mouse move") << int(QEvent::MouseMove) << true;
    QTest::newRow("key press") << int(QEvent::KeyPress) << true;
    QTest::newRow("key release") << int(QEvent::KeyRelease) << true;
    QTest::newRow("touch begin") << int(QEvent::TouchBegin) << true;
    QTest::newRow("touch update") << int(QEvent::TouchUpdate) << true;
    QTest::newRow("touch end") << int(QEvent::TouchEnd) << true;
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << false;
    QTest::newRow("wheel") << int(QEvent::Wheel) << false;
    QTest::newRow("focus in") << int(QEvent::FocusIn) << false;
    QTest::newRow("timer") << int(QEvent::Timer) << false;
}

// Watching the whole application, the detector reports the user's own input and lets every
// event reach its receiver.
void TestInputDetector::userEvents()
{
    QFETCH(int, type);
    QFETCH(bool, isUserEvent);
    InputDetector detector;
    qApp->installEventFilter(&detector);
    QSignalSpy seen(&detector, &InputDetector::userEventOccurred);
    Receiver receiver;

    const std::unique_ptr<QEvent> event = makeEvent(QEvent::Type(type));
    // Delivered synchronously and not deleted by Qt, so the unique_ptr keeps ownership and both
    // counts are final when the call returns.
    QCoreApplication::sendEvent(&receiver, event.get());
    qApp->removeEventFilter(&detector);

    // The "mouse press" row expects 1 signal, "wheel" 0.
    QCOMPARE(seen.count(), isUserEvent ? 1 : 0);
    // Also 1 for ignored types: a filter returning true would leave it at 0.
    QCOMPARE(receiver.received, 1);
}

ORVANI_GUI_TEST_MAIN(TestInputDetector)
#include "tst_inputdetector.moc"
