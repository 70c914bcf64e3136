/*
 * Drives commands and queries through the real controller against a simulated sensor in the same
 * process, checking that each message ends as expected. A message leaves the controller by the
 * gateway's writeToDevice and enters the sensor's link; the answer comes back through the link's
 * writeToPeer, is gathered in the gateway and signalled frame by frame. The link delivers from the
 * event loop, so whoever waits for an answer has to keep a loop turning. The last test leaves the
 * controller out and talks to the link directly.
 */
#include "CommandTable.h"
#include "OrvaniTest.h"

#include "Controller/AppController.h"
#include "Controller/DeviceGateway.h"

#include "StandinLink.h"
#include "StandinSensor.h"

#include <QSignalSpy>

#include <memory>

using namespace ProtocolTest;

namespace {

// The host end of an in-process link to a stand-in sensor. Requests go to the sensor's link;
// what the sensor sends comes back in the chunks the link shapes, one per event-loop turn, and
// is cut into frames as the receive path does.
class StandinGateway : public DeviceGateway
{
public:
    class Link : public Standin::StandinLink
    {
    public:
        // Runs while the gateway is still being constructed. Its buffer is declared after the link
        // and does not exist yet, so the host pointer is only stored here.
        Link(Standin::StandinSensor* sensor, StandinGateway* host)
            : StandinLink(sensor, 0x01)
            , host(host)
        {
            attachPeer();
        }
        void fromHost(const QByteArray& bytes) { receive(bytes); }

    protected:
        // The bytes are copied into a QByteArray of their own, so the chunk does not depend on the
        // caller's memory. Returning the full size reports that the host took everything; there
        // are no partial writes.
        qint64 writeToPeer(const char* data, qint64 size) override
        {
            host->fromSensor(QByteArray(data, int(size)));
            return size;
        }
        // Only the flag changes: afterwards getDeviceOnline answers false while hasDevice still
        // answers true for this serial.
        void closePeer() override { host->online = false; }

    private:
        StandinGateway* host;
    };

    StandinGateway(quint64 serial, int maxChunk)
        : serial(serial)
        , sensor(serial)
        , link(&sensor, this)
    {
        // A maxChunk of 0 is what the tests pass for whole answers; 61 and 3 are the sizes they
        // use to have answers cut up.
        link.setShaping({maxChunk, 7});
    }

    bool hasDevice(quint64 deviceSerial) const override { return deviceSerial == serial; }
    bool getDeviceOnline(quint64 deviceSerial) const override
    {
        return deviceSerial == serial && online;
    }
    void writeToDevice(quint64 deviceSerial, QByteArray frame) override
    {
        // A mismatch fails the test and returns from this function only, so the frame is then not
        // sent.
        QCOMPARE(deviceSerial, serial);
        link.fromHost(frame);
    }
    // Forgets a frame that has arrived in part. The serial is ignored because the gateway has a
    // single device.
    void clearDeviceDataBuffers(quint64) override { buffer.clear(); }

    void fromSensor(const QByteArray& chunk)
    {
        // The raw chunk is announced before any frame cut from it. A chunk may end in the middle
        // of a frame, so the bytes gather in the buffer across calls.
        emit receivedDataFromDevice(serial, chunk);
        buffer.append(chunk);
        for (const QByteArray& frame : takeFrames(buffer))
            emit receivedMessageFromDevice(serial, frame);
    }

    const quint64 serial;
    bool online = true;
    // Must be declared before the link, which is given its address on construction and is
    // destroyed first.
    Standin::StandinSensor sensor;
    Link link;
    QByteArray buffer;
};

} // namespace

class TestStandinCommands : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void commandTable_data();
    void commandTable();
    void queriesReadTheSensor();
    void serialQueryIdentifiesTheSensor();

private:
    // Runs one message through a controller; true when it finished (done or failed).
    static bool run(
        AppController& controller, Message* message, QSignalSpy* done, QSignalSpy* failed);
};

// The spies must exist before the call, because they tell whether the message has already ended. A
// true result covers failure too, so callers still have to look at the counts.
bool TestStandinCommands::run(
    AppController& controller, Message* message, QSignalSpy* done, QSignalSpy* failed)
{
    if (!controller.scheduleMessage(message, false))
        return false;
    // A real event loop: the link hands over one chunk per turn.
    QEventLoop loop;
    // Limits the wait to ten seconds; both spies are then still empty and the result is false.
    // With the loop as context, a timer still pending when the loop goes out of scope does
    // nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    connect(message, &Message::messageDone, &loop, &QEventLoop::quit);
    connect(message, &Message::messageFailed, &loop, &QEventLoop::quit);
    // A message that ended while it was being scheduled has already sent its signal, before the
    // loop was connected. Entering the loop then would wait out the whole time limit.
    if (done->isEmpty() && failed->isEmpty())
        loop.exec();
    return done->count() + failed->count() > 0;
}

void TestStandinCommands::initTestCase()
{
    // Hundreds of exchanges; their debug lines are exercised by the other protocol tests.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestStandinCommands::commandTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("maxChunk");
    // Two rows for each case, the same command with its answer whole and in pieces. The row
    // carries the index, and the test looks the case up again.
    for (int i = 0; i < commandCases().size(); ++i) {
        const QByteArray name = commandCases().at(i).name;
        QTest::newRow(name + " whole") << i << 0;
        QTest::newRow(name + " in chunks") << i << 61;
    }
}

void TestStandinCommands::commandTable()
{
    QFETCH(int, index);
    QFETCH(int, maxChunk);
    const CommandCase& c = commandCases().at(index);
    const quint64 serial = freshSerial();
    StandinGateway gateway(serial, maxChunk);
    // Declared after the gateway, so that the controller is destroyed first and its gateway
    // pointer stays valid until then.
    AppController controller(nullptr, &gateway, nullptr);

    // Two visible tracks, so that the current-values query has something to read.
    for (auto id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW}) {
        auto* track = new AddTrack(serial, id, 1, 1, Track::MODE_LOSPEED_LORANGE);
        QSignalSpy done(track, &Message::messageDone);
        QSignalSpy failed(track, &Message::messageFailed);
        QVERIFY(run(controller, track, &done, &failed));
        // Needed besides the check on run, which is also true for a failed message.
        QCOMPARE(done.count(), 1);
    }

    Message* message = c.make(serial);
    QSignalSpy done(message, &Message::messageDone);
    QSignalSpy failed(message, &Message::messageFailed);
    // One case is a command the sensor has to reject: the expected counts swap to no done and one
    // failed. The warning must be announced before the message runs, since it is logged during the
    // run.
    const bool refused = c.token == "<FooBarz>";
    if (refused)
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression("<FooBarz> on device [0-9a-f]+ with FW DEVICE_OFFLINE NOK with error code -21: "
                               "ERROR_MESSAGE_NOT_UNDERSTOOD$"));
    QVERIFY(run(controller, message, &done, &failed));
    QCOMPARE(done.count(), refused ? 0 : 1);
    QCOMPARE(failed.count(), refused ? 1 : 0);
    // The outcome must come from an answer of the sensor; a refusal that was really a timeout
    // would show here.
    QCOMPARE(controller.getMessagesTimedOut(), quint64(0));
    OrvaniTest::verifyExpectations();
}

void TestStandinCommands::queriesReadTheSensor()
{
    const quint64 serial = freshSerial();
    StandinGateway gateway(serial, 0);
    // These three values are what the voltage, charging and current queries below have to bring
    // back.
    gateway.sensor.setBattery(3912, true, 42);
    AppController controller(nullptr, &gateway, nullptr);

    // Runs a query and returns the second argument of its signal; the first is the serial. If the
    // query fails, or the signal does not come exactly once, the result is an invalid QVariant,
    // which converts to an empty text, 0 or false and so misses the values set above.
    auto ask = [&](Message* query, const char* signal) -> QVariant {
        QSignalSpy value(query, signal);
        QSignalSpy done(query, &Message::messageDone);
        QSignalSpy failed(query, &Message::messageFailed);
        if (!run(controller, query, &done, &failed) || value.count() != 1)
            return {};
        return value.at(0).at(1);
    };
    QCOMPARE(ask(new GetFirmware(serial), SIGNAL(gotFirmwareRevision(quint64, QString))).toString(),
        QString::fromLatin1(gateway.sensor.firmware()));
    QCOMPARE(ask(new GetState(serial), SIGNAL(gotDeviceState(quint64, OrvaniteDevice::DeviceState))).toUInt(),
        uint(gateway.sensor.state()));
    QCOMPARE(
        ask(new GetBatVoltage(serial), SIGNAL(gotBatVoltage(quint64, quint16))).toUInt(), 3912u);
    QCOMPARE(ask(new GetIsCharging(serial), SIGNAL(gotIsCharging(quint64, bool))).toBool(), true);
    QCOMPARE(
        ask(new GetChgCurrent(serial), SIGNAL(gotChargingCurrent(quint64, quint8))).toUInt(), 42u);
    // The sensor changes some feature bits on its own; the one set here must be reported.
    QVERIFY(controller.scheduleMessage(new SetFeatures(serial, FEATURE_LED_RECORDING, 0), false));
    const quint64 features
        = ask(new GetFeatures(serial), SIGNAL(gotDeviceFeatures(quint64, quint64))).toULongLong();
    // Only the one bit is compared, first as the query reported it and then in the sensor itself.
    QCOMPARE(features & FEATURE_LED_RECORDING, quint64(FEATURE_LED_RECORDING));
    QCOMPARE(gateway.sensor.features() & FEATURE_LED_RECORDING, quint64(FEATURE_LED_RECORDING));
    QCOMPARE(
        ask(new GetConnectedInterfaces(serial), SIGNAL(gotConnectedInterfaces(quint64, quint8)))
            .toUInt(),
        1u);
}

void TestStandinCommands::serialQueryIdentifiesTheSensor()
{
    // What the link manager does with a link that has not said who it is yet.
    const quint64 serial = freshSerial();
    StandinGateway gateway(serial, 3);
    QByteArray received;
    connect(&gateway, &DeviceGateway::receivedDataFromDevice, this,
        [&received](quint64, const QByteArray& chunk) { received += chunk; });
    GetSerial query(QStringLiteral("standin0"));
    // Goes straight into the link, past writeToDevice, which needs a serial.
    gateway.link.fromHost(query.Compose());
    // The answer arrives in small pieces, so parsing has to wait for its closing tag and line end.
    // The macro keeps the event loop turning meanwhile.
    QTRY_VERIFY(received.endsWith("</msg>\r\n"));
    QVERIFY2(query.tryToParse(received), received.toHex(' '));
    QCOMPARE(query.getDeviceSerial(), serial);
}

ORVANI_TEST_MAIN(TestStandinCommands)
#include "tst_standincommands.moc"
