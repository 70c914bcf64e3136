/*
 * Drives the one NotificationHub instance through its send methods and compares what arrives in
 * QSignalSpy objects with the expected arguments. Each spy is connected inside its own test, so it
 * records only what is emitted from then on, although the tests share the hub. Sends from the
 * test's own thread must show in the spy at once, except for errors kept back for a first
 * listener; those, and sends from a worker, need the event loop to run. createdFromAWorkerThread
 * replaces the instance, so no test may keep a hub pointer from an earlier one.
 */
#include "NotificationHub.h"
#include "OrvaniTest.h"
#include "ProcessingState.h"

#include <QSignalSpy>

#include <cmath>

// Qt Test runs the private slots in the order declared here, a _data slot before the function it
// feeds. hub() is no slot, so it is not taken for a test.
class TestNotificationHub : public QObject
{
    Q_OBJECT
private slots:
    void clampedChannels_data();
    void clampedChannels();
    void unclampedChannels();
    void uploadOutcomes();
    void processingStatesSorted();
    void processingStateOrder();
    void processingStatesFromAWorkerThread();
    void olderStatesAreReleased();
    void createdFromAWorkerThread();
    void errorKeptForTheFirstListener();

private:
    // Asks for the instance at each call, so that it gives the new hub after drop().
    NotificationHub* hub() { return NotificationHub::instance(); }
};

void TestNotificationHub::clampedChannels_data()
{
    QTest::addColumn<double>("sent");
    QTest::addColumn<double>("emitted");
    QTest::newRow("above 1") << 1.5 << 1.0;
    QTest::newRow("slightly negative") << -0.3 << 0.0;
    // -1.0 and 2.0 lie outside 0 to 1 and must still pass unchanged; a plain clamp to that range
    // would turn them into 0.0 and 1.0.
    QTest::newRow("failed") << -1.0 << -1.0;
    QTest::newRow("2 passes") << 2.0 << 2.0;
    QTest::newRow("fraction") << 0.25 << 0.25;
    QTest::newRow("finished") << 1.0 << 1.0;
    // The upload channel does emit -2.0, for a measurement not found. On these four channels it is
    // just a negative number and becomes 0.0.
    QTest::newRow("-2 is no code here") << -2.0 << 0.0;
    QTest::newRow("large") << 5.0 << 1.0;
}

// The four channels that normalise their progress.
void TestNotificationHub::clampedChannels()
{
    QFETCH(double, sent);
    QFETCH(double, emitted);
    using Send = void (NotificationHub::*)(const QString&, double);
    using Signal = void (NotificationHub::*)(QString, double);
    const QList<QPair<Send, Signal>> channels {
        {&NotificationHub::sendProgressRecord, &NotificationHub::progressRecord},
        {&NotificationHub::sendProgressConfig, &NotificationHub::progressConfig},
        {&NotificationHub::sendProgressConnection, &NotificationHub::progressConnection},
        {&NotificationHub::sendProgressIO, &NotificationHub::progressIO},
    };
    for (const auto& channel : channels) {
        // A new spy for each channel, connected before the send, keeps the expected count at 1 in
        // every pass.
        QSignalSpy spy(hub(), channel.second);
        (hub()->*channel.first)(QStringLiteral("info"), sent);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("info"));
        QCOMPARE(spy.at(0).at(1).toDouble(), emitted);
    }
    // NaN has no place in the range and must come back as NaN, not as 0 or 1.
    QVERIFY(std::isnan(NotificationHub::clampProgress(std::nan(""))));
}

void TestNotificationHub::unclampedChannels()
{
    QSignalSpy upload(hub(), &NotificationHub::progressUpload);
    QSignalSpy process(hub(), &NotificationHub::progressProcess);
    QSignalSpy firmware(hub(), &NotificationHub::progressFwUpdate);
    QSignalSpy updatable(hub(), &NotificationHub::updatableDevices);
    hub()->sendProgressUpload(QStringLiteral("u"), -2, 3.5);
    hub()->sendProgressUpload(QStringLiteral("u"), 5, 0);
    hub()->sendProgressProcess(QStringLiteral("p"), -0.5);
    // 0.5 and 3.0 are exact as float and as double, so the comparison below needs no tolerance.
    hub()->sendProgressFwUpdate(QStringLiteral("f"), 0.5f, 3.0f);
    hub()->sendUpdatableDevices(2, QStringLiteral("0415"));
    QCOMPARE(upload.at(0), QVariantList({"u", -2.0, 3.5}));
    QCOMPARE(upload.at(1), QVariantList({"u", 5.0, 0.0}));
    QCOMPARE(process.at(0), QVariantList({"p", -0.5}));
    QCOMPARE(firmware.at(0), QVariantList({"f", 0.5, 3.0}));
    QCOMPARE(updatable.at(0), QVariantList({2, "0415"}));
}

void TestNotificationHub::uploadOutcomes()
{
    QSignalSpy upload(hub(), &NotificationHub::progressUpload);
    // Only the first number appears in the text, in hex without a prefix: 0x1a2b gives "1a2b", and
    // 0x3c4d is not shown.
    hub()->sendProgressUploadAborted(0x1a2b, 0x3c4d);
    hub()->sendProgressMERELUploadIncomplete(QStringLiteral("Belt not found"));
    hub()->sendProgressMeasurementNotFound();
    QCOMPARE(upload.count(), 3);
    // An abort is a failure with its own text, never "done".
    QCOMPARE(upload.at(0), QVariantList({"Upload aborted for device 1a2b", -1.0, 0.0}));
    QCOMPARE(upload.at(1), QVariantList({"Belt not found", -1.0, 0.0}));
    QCOMPARE(upload.at(2),
        QVariantList(
            {"No data to upload. Measurement not found or all devices offline.", -2.0, 0.0}));
}

void TestNotificationHub::processingStatesSorted()
{
    QSignalSpy spy(hub(), &NotificationHub::newProcessingState);
    // The order is by number, not by text or name: as text "10" < "9" < "x" would give Alpha,
    // Beta, Gamma. The value that is no number comes first.
    hub()->sendNewProcessingState(1, 3, {{"Alpha", "10"}, {"Beta", "9"}, {"Gamma", "x"}});
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(0).at(1).toInt(), 3);
    const auto states = spy.at(0).at(2).value<QList<QObject*>>();
    QStringList order;
    for (QObject* o : states) {
        order << o->property("KitName").toString() + QLatin1Char('=')
                + o->property("KitProcess").toString();
        // The hub is the parent and so owns the states; a receiver must not delete them.
        QCOMPARE(o->parent(), hub());
    }
    QCOMPARE(order, QStringList({"Gamma=x", "Beta=9", "Alpha=10"}));
}

void TestNotificationHub::processingStateOrder()
{
    ProcessingState half1(nullptr, QStringLiteral("a"), QStringLiteral("50"));
    ProcessingState half2(nullptr, QStringLiteral("b"), QStringLiteral("50"));
    ProcessingState ten(nullptr, QStringLiteral("c"), QStringLiteral("10"));
    // Equal progress must compare false both ways, since std::sort requires a strict ordering.
    QVERIFY(!ProcessingState::lowerProgressThan(&half1, &half2));
    QVERIFY(!ProcessingState::lowerProgressThan(&half2, &half1));
    QVERIFY(ProcessingState::lowerProgressThan(&ten, &half1));
    QObject other;
    QVERIFY(ProcessingState::lowerProgressThan(&other, &ten)); // counts as 0
}

// Processors report from their own threads; the states still belong to the GUI thread.
void TestNotificationHub::processingStatesFromAWorkerThread()
{
    QSignalSpy spy(hub(), &NotificationHub::newProcessingState);
    QThread* worker = QThread::create([this] {
        hub()->sendNewProcessingState(0, 1, {{"Kit", "42"}});
    });
    worker->start();
    // wait() blocks this thread without running its event loop, so the send must not need an
    // answer from it.
    QVERIFY(worker->wait(5000));
    delete worker;
    // Unlike wait(), this runs the event loop, through which a signal handed over from the worker
    // arrives.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    const auto states = spy.at(0).at(2).value<QList<QObject*>>();
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first()->thread(), QCoreApplication::instance()->thread());
}

// The screens show the latest list; the one before the previous is let go.
void TestNotificationHub::olderStatesAreReleased()
{
    QSignalSpy spy(hub(), &NotificationHub::newProcessingState);
    for (int i = 0; i < 3; ++i)
        hub()->sendNewProcessingState(i, 3, {{"Kit", QString::number(i)}});
    // The first list must outlive all three sends, or the pointer stored in the spy would dangle
    // here. QPointer then turns null when the object is destroyed.
    QPointer<QObject> first = spy.at(0).at(2).value<QList<QObject*>>().first();
    QPointer<QObject> second = spy.at(1).at(2).value<QList<QObject*>>().first();
    QPointer<QObject> third = spy.at(2).at(2).value<QList<QObject*>>().first();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    QVERIFY(second);
    QVERIFY(third);
}

void TestNotificationHub::createdFromAWorkerThread()
{
    NotificationHub::drop();
    NotificationHub* created = nullptr;
    // The main thread is blocked in wait() meanwhile, so creation must complete without its event
    // loop.
    QThread* worker = QThread::create([&created] { created = NotificationHub::instance(); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QCOMPARE(created, hub());
    QCOMPARE(created->thread(), QCoreApplication::instance()->thread());
}

// An error sent before anything listens (before the screens are loaded) reaches the first
// listener, once; later errors go to every listener at once.
void TestNotificationHub::errorKeptForTheFirstListener()
{
    NotificationHub* hub = NotificationHub::instance();
    hub->sendError(QStringLiteral("first"));
    hub->sendError(QStringLiteral("second"));
    QSignalSpy first(hub, &NotificationHub::error);
    // wait() counts only signals that arrive after it is called, so the kept error must come
    // through the event loop, not during the connect.
    QVERIFY(first.wait(5000));
    QSignalSpy second(hub, &NotificationHub::error);
    // Gives a wrongly repeated delivery the chance to show up before the counts are checked.
    QCoreApplication::processEvents();
    QCOMPARE(first.count(), 1);
    // Only the latest error is kept: "second" has replaced "first".
    QCOMPARE(first.at(0).at(0).toString(), QStringLiteral("second"));
    QCOMPARE(second.count(), 0);
    hub->sendError(QStringLiteral("third"));
    QCOMPARE(first.count(), 2);
    QCOMPARE(second.count(), 1);
}

ORVANI_TEST_MAIN(TestNotificationHub)
#include "tst_notificationhub.moc"
