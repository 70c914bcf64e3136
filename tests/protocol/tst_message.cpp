/*
 * Checks how protocol messages are composed into frames and how they react to replies, time-outs
 * and damaged data. Most tests take a fresh device serial, call Compose(), hand hand-built frames
 * to tryToParse() and then compare the return value, the done and failed states and the signals
 * caught by spies. The fresh serial matters because the message number is counted per device: it
 * makes the first composed message carry number 0, which the reply frames must repeat. Tables of
 * cases feed the data-driven tests, and a small subclass reaches the protected helpers.
 */
#include "OrvaniTest.h"
#include "ProtocolTestSupport.h"

#include "CommandTable.h"

#include <QSignalSpy>

#include <memory>

using namespace ProtocolTest;

namespace {

// One query with a reply of exactly the right length. queryReplies() derives the wrong lengths by
// adding and removing one byte, so data must hold at least one byte: an empty array has nothing to
// remove and would still have the right length.
struct QueryCase
{
    const char* name;
    Factory make;
    QByteArray replyToken;
    QByteArray data;
    const char* signal; // normalised signature
    // Compared with the output of asText(), so numbers are written in decimal, bytes and
    // enumerations included, and booleans as true or false.
    QString value; // the emitted value as text
};

const QVector<QueryCase>& queryCases()
{
    // Multi-byte fields are written high byte first, so 0F A0 is 4000. In the zero-byte firmware
    // case the literal is split after \0, because the digits that follow would otherwise join the
    // octal escape. The explicit length 16 carries the data past the zero byte; it takes seven
    // digits, the zero and eight of the nine characters after it.
    static const QVector<QueryCase> cases = {
        {"GetFirmware", [](quint64 s) { return new GetFirmware(s); }, "<SndFirmware>",
            "170608104229V4KQ", "gotFirmwareRevision(quint64,QString)", "170608104229V4KQ"},
        {"GetFirmware ends at a zero byte", [](quint64 s) { return new GetFirmware(s); },
            "<SndFirmware>",
            QByteArray("1706081\0"
                       "04229V4KQ",
                16),
            "gotFirmwareRevision(quint64,QString)", "1706081"},
        {"GetState, the last known state", [](quint64 s) { return new GetState(s); },
            "<SndState>", hex("07"), "gotDeviceState(quint64,OrvaniteDevice::DeviceState)", "7"},
        {"GetBatVoltage", [](quint64 s) { return new GetBatVoltage(s); }, "<SndBatVoltage>",
            hex("0F A0"), "gotBatVoltage(quint64,quint16)", "4000"},
        {"GetIsCharging any non-zero byte", [](quint64 s) { return new GetIsCharging(s); },
            "<SndIsCharging>", hex("02"), "gotIsCharging(quint64,bool)", "true"},
        {"GetIsCharging zero", [](quint64 s) { return new GetIsCharging(s); }, "<SndIsCharging>",
            hex("00"), "gotIsCharging(quint64,bool)", "false"},
        {"GetChgCurrent", [](quint64 s) { return new GetChgCurrent(s); }, "<SndChgCurrent>",
            hex("C8"), "gotChargingCurrent(quint64,quint8)", "200"},
        {"GetLastAddress", [](quint64 s) { return new GetLastAddress(s); }, "<SndLastAddr>",
            hex("01 0FFF 3F"), "gotLastAdress(quint64,quint32)", QString::number(0x010FFF3F)},
        {"GetFeatures", [](quint64 s) { return new GetFeatures(s); }, "<SndFeatures>",
            hex("0000000080000001"), "gotDeviceFeatures(quint64,quint64)",
            QString::number(0x80000001ULL)},
        {"GetBtleAddress", [](quint64 s) { return new GetBtleAddress(s); }, "<SndBtleAddr>",
            hex("0000A1B2C3D4E5F6"), "gotBtleAddress(quint64,quint64)",
            QString::number(0xA1B2C3D4E5F6ULL)},
        {"GetBtAddress", [](quint64 s) { return new GetBtAddress(s); }, "<SndBtAddr>",
            hex("00001A2B3C4D5E6F"), "gotBtAddress(quint64,quint64)",
            QString::number(0x1A2B3C4D5E6FULL)},
        {"GetDecaEUI", [](quint64 s) { return new GetDecaEUI(s); }, "<SndDecaEUI>",
            hex("FFEEDDCCBBAA9988"), "gotDecaEUI(quint64,quint64)",
            QString::number(0xFFEEDDCCBBAA9988ULL)},
        {"GetDecaNID", [](quint64 s) { return new GetDecaNID(s); }, "<SndDecaNID>",
            hex("0000000000000042"), "gotDecaNID(quint64,quint64)", "66"},
        {"GetConnectedInterfaces", [](quint64 s) { return new GetConnectedInterfaces(s); },
            "<SndConnected>", hex("03"), "gotConnectedInterfaces(quint64,quint8)", "3"},
    };
    return cases;
}

// Bulk runs log a lot at debug level; those lines are not under test.
auto quietDebugLines()
{
    // The caller must keep the returned guard in a named variable. A discarded guard would be
    // destroyed at once and turn the debug lines on again before the loop it is meant for.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
}

QString asText(const QVariant& value)
{
    // quint8 travels as a character and an enumeration as its key: show both as numbers.
    if (value.userType() == QMetaType::UChar
        || (QMetaType::typeFlags(value.userType()) & QMetaType::IsEnumeration))
        return QString::number(value.toUInt());
    return value.toString();
}

// Exposes the helpers meant for subclasses.
class HelperProbe : public Message
{
public:
    // The serial 1 is just a placeholder, as the probe is never composed or given a reply.
    HelperProbe()
        : Message(quint64(1))
    {
    }
    void BeforeComposeHook() override { }
    void append(const QByteArray& data) { appendToMessageBuffer(data); }
    QByteArray buffer() const { return MessageDataBuffer; }
    // The helper leaves its result in the payLoad member instead of returning it, so the probe
    // calls it first and then hands out a copy.
    QByteArray addressPayload(const FlashAddress& address)
    {
        AddressToPayLoad(address);
        return payLoad;
    }
    QByteArray rangePayload(const FlashAddress& start, const FlashAddress& stop)
    {
        AddressRangeToPayLoad(start, stop);
        return payLoad;
    }
};

} // namespace

// The trailing underscore keeps this class apart from TestMessage, the configurable message that
// some tests below build with their own tokens and expected length.
class TestMessage_ : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the tests through these private slots. A slot whose name ends in _data runs
    // before its namesake and supplies the rows, so the two names must stay in step.
    void getStateFrameBytes();
    void requestBytes_data();
    void requestBytes();
    void featureSetterNamesItsFeature();
    void numberWrapsPerDevice();
    void identifierMessagesCarryNumberZero();
    void queryReplies_data();
    void queryReplies();
    void serialQueryTakesTheSerial();
    void currentValuesFollowTheCatalogue();
    void unknownDeviceStateFailsTheQuery_data();
    void unknownDeviceStateFailsTheQuery();
    void replyChunks_data();
    void replyChunks();
    void frameSplitByteByByte();
    void endTagInsideReplyData();
    void refusalOfLongReply();
    void emptyReplyData();
    void comTestNumbersItsBlocks();
    void comTestFailsOnBadBlock_data();
    void comTestFailsOnBadBlock();
    void triesThenFailure();
    void fieldReadersAreTheCodecs();
    void streamBufferKeepsTheTail();
    void flashAddressPayloads();
};

// Spells out a whole frame as literal bytes, without the frame() helper the other tests rely on:
// "<msg>", the number byte 00, "<GetState>", then "</msg>" with carriage return and line feed. A
// mistake shared by the helper and Compose() would show here.
void TestMessage_::getStateFrameBytes()
{
    std::unique_ptr<Message> message(new GetState(freshSerial()));
    QCOMPARE(message->Compose().toHex(' ').toUpper(),
        QByteArray("3C 6D 73 67 3E 00 3C 47 65 74 53 74 61 74 65 3E 3C 2F 6D 73 67 3E 0D 0A"));
}

void TestMessage_::requestBytes_data()
{
    QTest::addColumn<int>("index");
    // Rows carry an index instead of the case itself, so the case type needs no registration with
    // Qt's meta-type system.
    for (int i = 0; i < commandCases().size(); ++i)
        QTest::newRow(commandCases().at(i).name) << i;
}

// Runs each command through a first send, a resend and a new send. The same object is used
// throughout, so the retry flag alone decides whether Compose() repeats number 0 or moves on to 1.
void TestMessage_::requestBytes()
{
    QFETCH(int, index);
    const CommandCase& c = commandCases().at(index);
    const quint64 serial = freshSerial();
    std::unique_ptr<Message> message(c.make(serial));

    QByteArray payloadHex(c.payloadHex);
    // The serial is not known until the test runs, so the table holds the word SERIAL in its
    // place. It must be replaced while the payload is still hex text, before hex() turns it into
    // bytes.
    payloadHex.replace("SERIAL", serialBytes(serial).toHex());
    const QByteArray payload = hex(payloadHex.constData());

    const QByteArray first = message->Compose();
    QCOMPARE(first, frame(0, c.token, payload));
    QCOMPARE(message->retryTime(), c.retryMs);

    // A resend is byte for byte the first send, number included.
    message->setIsARetry(true);
    QCOMPARE(message->Compose(), first);

    // Sent anew it takes the device's next number.
    message->setIsARetry(false);
    QCOMPARE(message->Compose(), frame(1, c.token, payload));
}

void TestMessage_::featureSetterNamesItsFeature()
{
    // Time-out lines say which feature the command was about.
    SetFeature command(freshSerial(), INDEX_FEATURE_BT_ENABLED, true, 0);
    // The expected text is the name of the constant without its INDEX_ prefix.
    QCOMPARE(command.getDescription(), QStringLiteral("FEATURE_BT_ENABLED"));
}

void TestMessage_::numberWrapsPerDevice()
{
    const auto quiet = quietDebugLines();
    const quint64 serial = freshSerial();
    const quint64 other = freshSerial();
    // The number is a single byte, so 256 messages use up 0 to 255. Each round builds a new
    // object, which shows that the count lives with the device and not with the message.
    for (int expected = 0; expected < 256; ++expected) {
        std::unique_ptr<Message> message(new GetState(serial));
        QCOMPARE(int(numberOf(message->Compose())), expected);
    }
    // The wrap to 0 and the step to 1 are checked with two other commands, since all types sent to
    // one device share its count.
    std::unique_ptr<Message> wrapped(new StoreSettings(serial));
    QCOMPARE(int(numberOf(wrapped->Compose())), 0);
    std::unique_ptr<Message> next(new GetFirmware(serial));
    QCOMPARE(int(numberOf(next->Compose())), 1);

    // Every device counts on its own.
    std::unique_ptr<Message> elsewhere(new GetState(other));
    QCOMPARE(int(numberOf(elsewhere->Compose())), 0);
}

// This query is addressed by interface name because the device serial is still unknown, and it
// reads 0 until a reply arrives. Without a device to count for, repeated sends keep number 0 even
// though none is marked as a retry.
void TestMessage_::identifierMessagesCarryNumberZero()
{
    GetSerial query(QStringLiteral("ttyUSB0"));
    QCOMPARE(query.getDeviceSerial(), quint64(0));
    QCOMPARE(query.getInterfaceIdentifier(), QStringLiteral("ttyUSB0"));
    for (int send = 0; send < 3; ++send)
        QCOMPARE(query.Compose(), frame(0, "<GetSerial>"));
}

void TestMessage_::queryReplies_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < queryCases().size(); ++i)
        QTest::newRow(queryCases().at(i).name) << i;
}

void TestMessage_::queryReplies()
{
    QFETCH(int, index);
    const QueryCase& c = queryCases().at(index);
    // The string form of a signal needs the leading "2" that Qt's SIGNAL() macro would add. The
    // signature comes from a table at run time, so the macro cannot be used here.
    const QByteArray signal = QByteArray("2") + c.signal;

    // Exactly the expected data: the value is emitted, then the message is done.
    {
        const quint64 serial = freshSerial();
        std::unique_ptr<Message> query(c.make(serial));
        // Composing gives the query its number, 0 for a fresh serial, which the reply frame below
        // must carry.
        query->Compose();
        QSignalSpy value(query.get(), signal.constData());
        QSignalSpy done(query.get(), &Message::messageDone);
        QVERIFY(query->tryToParse(frame(0, c.replyToken, c.data)));
        QCOMPARE(value.count(), 1);
        QCOMPARE(value.at(0).at(0).toULongLong(), serial);
        QCOMPARE(asText(value.at(0).at(1)), c.value);
        QCOMPARE(done.count(), 1);
        QVERIFY(query->done());
    }
    // Any other length fails the query at once, without a value.
    for (const QByteArray& data : {c.data + 'x', c.data.left(c.data.size() - 1)}) {
        // A new serial in each round brings the number back to 0, so the length is the one thing
        // wrong with the reply. For one-byte data such as 07 the two rounds send two bytes and
        // none.
        std::unique_ptr<Message> query(c.make(freshSerial()));
        query->Compose();
        QSignalSpy value(query.get(), signal.constData());
        QSignalSpy failed(query.get(), &Message::messageFailed);
        QVERIFY(!query->tryToParse(frame(0, c.replyToken, data)));
        QCOMPARE(value.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY(query->failed());
        // A reply of the wrong length is final: the query does not ask to be sent again as it
        // would after a time-out.
        QVERIFY(!query->wantsToRetry());
    }
}

void TestMessage_::serialQueryTakesTheSerial()
{
    GetSerial query(QStringLiteral("ttyUSB1"));
    query.Compose();
    QSignalSpy done(&query, &Message::messageDone);
    // Another number is somebody else's reply.
    QVERIFY(!query.tryToParse(frame(1, "<SndSerial>", hex("0000000000ABCDEF"))));
    QCOMPARE(query.getDeviceSerial(), quint64(0));
    QVERIFY(query.tryToParse(frame(0, "<SndSerial>", hex("0000000000ABCDEF"))));
    // The message stores the serial it receives as its own device serial, so getDeviceSerial()
    // goes from 0 to 0xABCDEF.
    QCOMPARE(query.getDeviceSerial(), quint64(0xABCDEF));
    QCOMPARE(done.count(), 1);
}

void TestMessage_::currentValuesFollowTheCatalogue()
{
    // The magnetometer is signed with scale 0.15, the heart rate unsigned with scale 1.
    const QByteArray data = hex("0000 0102") + hex("0130 FFFFFFFF") + hex("0610 FFFFFFFF");
    // Ties the two track constants to the ids written as raw bytes above, so a changed id fails
    // here and not in the value checks further down.
    QCOMPARE(quint16(Track::MPU9250_MAG_X_RAW), quint16(0x0130));
    QCOMPARE(quint16(Track::BLE_HEARTRATE), quint16(0x0610));
    const quint64 serial = freshSerial();
    // The count 2 goes out as the two-byte payload 0002 and also fixes the reply length: four
    // leading bytes plus six per track, two for the id and four for the value, make 16.
    GetCurrentValues query(serial, 2);
    QCOMPARE(query.Compose(), frame(0, "<GetCurVal>", hex("0002")));
    QSignalSpy values(&query, &GetCurrentValues::gotCurrentValue);
    QVERIFY(query.tryToParse(frame(0, "<SndCurVal>", data)));
    QCOMPARE(values.count(), 2);
    QCOMPARE(values.at(0).at(0).toULongLong(), serial);
    QCOMPARE(values.at(0).at(1).value<quint16>(), quint16(0x0130));
    QCOMPARE(values.at(0).at(2).value<quint32>(), quint32(0x0102));
    // Both tracks carry the same bytes FFFFFFFF. Read as signed they are -1, times 0.15 gives
    // -0.15; read as unsigned they are 4294967295. The catalogue entry of the track id decides
    // which.
    QCOMPARE(values.at(0).at(3).toDouble(), -0.15);
    QCOMPARE(values.at(1).at(1).value<quint16>(), quint16(0x0610));
    QCOMPARE(values.at(1).at(2).value<quint32>(), quint32(0x0102));
    QCOMPARE(values.at(1).at(3).toDouble(), 4294967295.0);

    // Two tracks are exactly 16 bytes of reply data.
    for (const QByteArray& wrong : {data.left(15), data + 'x'}) {
        GetCurrentValues other(freshSerial(), 2);
        other.Compose();
        QSignalSpy none(&other, &GetCurrentValues::gotCurrentValue);
        QVERIFY(!other.tryToParse(frame(0, "<SndCurVal>", wrong)));
        QVERIFY(other.failed());
        QCOMPARE(none.count(), 0);
    }
}

// State 7 is accepted in queryCases(), so 8 is the first value past the known range and 255 the
// largest a byte can hold.
void TestMessage_::unknownDeviceStateFailsTheQuery_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("8") << hex("08");
    QTest::newRow("9") << hex("09");
    QTest::newRow("255") << hex("FF");
}

void TestMessage_::unknownDeviceStateFailsTheQuery()
{
    // A state byte the host does not know never becomes a DeviceState.
    QFETCH(QByteArray, state);
    GetState query(freshSerial());
    query.Compose();
    QSignalSpy value(&query, &GetState::gotDeviceState);
    QSignalSpy failed(&query, &Message::messageFailed);
    // The expectation has to be in place before tryToParse() logs the warning. The quint8 cast
    // makes FF appear as 255, and the closing $ stops state 8 from matching a longer number.
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("reported the unknown state %1$").arg(quint8(state.at(0)))));
    QVERIFY(!query.tryToParse(frame(0, "<SndState>", state)));
    QCOMPARE(value.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY(query.failed());
}

// The state a query is left in after a chunk; Waiting means neither done nor failed. The rows
// store it as int, which Qt can carry without registering the enumeration.
enum Outcome { Waiting, Done, Failed };

// The accepted column is the return value of tryToParse(). It is false both for a chunk that is
// ignored and for one that fails the query, so the outcome column is needed to tell them apart.
void TestMessage_::replyChunks_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("warning");

    const QByteArray token("<SndBatVoltage>");
    const QByteArray reply = frame(0, token, hex("0F A0"));
    QTest::newRow("reply") << reply << true << int(Done) << QString();
    // The explicit length 7 is needed because the noise starts with a zero byte. The parser has to
    // search for the start tag instead of expecting it at the front.
    QTest::newRow("bytes before the reply")
        << QByteArray("\x00\xFFnoise", 7) + reply << true << int(Done) << QString();
    QTest::newRow("other number") << frame(1, token, hex("0F A0")) << false << int(Waiting)
                                  << QString();
    // The end tag is there, so the frame is complete and no missing byte can still arrive; the
    // query fails instead of waiting.
    QTest::newRow("data one byte short")
        << frame(0, token, hex("0F")) << false << int(Failed) << QString();
    QTest::newRow("data one byte long")
        << frame(0, token, hex("0F A0 00")) << false << int(Failed) << QString();
    // The error code is a signed byte: EB is 235, and 235 - 256 = -21.
    QTest::newRow("refusal") << refusal(0, 0xEB) << false << int(Failed)
                             << "NOK with error code -21: ERROR_MESSAGE_NOT_UNDERSTOOD";
    QTest::newRow("refusal with an unknown code") << refusal(
        0, 0x05) << false << int(Failed) << "NOK with error code 5: ERROR CODE 5 NOT UNDERSTOOD";
    QTest::newRow("refusal without a code")
        << frame(0, "<NOK>") << false << int(Failed) << "NOK without error code";
    QTest::newRow("refusal of another number")
        << refusal(1, 0xEB) << false << int(Waiting) << QString();
    // The number matches but the token does not, so the frame is ignored and the query stays open
    // for its own reply.
    QTest::newRow("reply of another command")
        << frame(0, "<SndState>", hex("01")) << false << int(Waiting) << QString();
    QTest::newRow("other number, then the reply")
        << frame(1, token, hex("00 01")) + reply << true << int(Done) << QString();
    QTest::newRow("the reply, then another frame")
        << reply + frame(7, "<SndState>", hex("02")) << true << int(Done) << QString();
    // The value and done signals must each come once, although the chunk holds two valid replies.
    QTest::newRow("the reply twice") << reply + reply << true << int(Done) << QString();
    // The right number sits in the first frame and the right token in the second. Number and token
    // must be matched within one frame, not across the chunk.
    QTest::newRow("reply token only in the next frame")
        << frame(0, "<Other>", hex("0F A0")) + frame(1, token, hex("0F A0")) << false
        << int(Waiting) << QString();
    // Just the carriage return and line feed are missing; they belong to the end tag, so "</msg>"
    // alone does not finish a frame.
    QTest::newRow("no end tag yet")
        << reply.left(reply.size() - 2) << false << int(Waiting) << QString();
    QTest::newRow("no start tag") << reply.mid(1) << false << int(Waiting) << QString();
    QTest::newRow("empty") << QByteArray() << false << int(Waiting) << QString();
}

void TestMessage_::replyChunks()
{
    QFETCH(QByteArray, chunk);
    QFETCH(bool, accepted);
    QFETCH(int, outcome);
    QFETCH(QString, warning);

    GetBatVoltage query(freshSerial());
    // The rows are built for number 0, so this is checked before any chunk is parsed.
    QCOMPARE(int(numberOf(query.Compose())), 0);
    QSignalSpy value(&query, &GetBatVoltage::gotBatVoltage);
    QSignalSpy done(&query, &Message::messageDone);
    QSignalSpy failed(&query, &Message::messageFailed);
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(
            QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning) + '$'));

    QCOMPARE(query.tryToParse(chunk), accepted);
    QCOMPARE(query.done(), outcome == Done);
    QCOMPARE(query.failed(), outcome == Failed);
    QCOMPARE(done.count(), outcome == Done ? 1 : 0);
    QCOMPARE(failed.count(), outcome == Failed ? 1 : 0);
    QCOMPARE(value.count(), outcome == Done ? 1 : 0);
    if (outcome == Done)
        QCOMPARE(value.at(0).at(1).value<quint16>(), quint16(4000));
    // Fails the test if a warning announced above was never logged.
    OrvaniTest::verifyExpectations();
}

void TestMessage_::frameSplitByteByByte()
{
    GetDecaEUI query(freshSerial());
    query.Compose();
    QSignalSpy value(&query, &GetDecaEUI::gotDecaEUI);
    // The frame is 34 bytes long: 5 for the start tag, 1 for the number, 12 for the token, 8 of
    // data and 8 for the end tag. The loop offers the 33 shorter prefixes, each from the start of
    // the frame, as a growing receive buffer would.
    const QByteArray reply = frame(0, "<SndDecaEUI>", hex("0102030405060708"));
    // A link hands over what it has so far; nothing counts until the frame is whole.
    for (int length = 1; length < reply.size(); ++length) {
        QVERIFY2(!query.tryToParse(reply.left(length)), QByteArray::number(length));
        QVERIFY(!query.done());
        QVERIFY(!query.failed());
    }
    QVERIFY(query.tryToParse(reply));
    QCOMPARE(value.count(), 1);
    QCOMPARE(value.at(0).at(1).toULongLong(), 0x0102030405060708ULL);
}

void TestMessage_::endTagInsideReplyData()
{
    // The end tag inside the data lies less than the expected length after "<msg>".
    const QByteArray data = QByteArray("</msg>\r\n") + "ABCDEFGH";
    QCOMPARE(data.size(), 16);
    // The last argument is the expected data length. Cutting the frame at the first end tag would
    // leave no data at all and fail the query, so the parser has to use this length to find the
    // real end.
    TestMessage message(freshSerial(), "<GetBin>", "<SndBin>", {}, 16);
    message.Compose();
    QSignalSpy done(&message, &Message::messageDone);
    QVERIFY(message.tryToParse(frame(0, "<SndBin>", data)));
    QCOMPARE(done.count(), 1);
}

void TestMessage_::refusalOfLongReply()
{
    // Shorter than the reply the request expects, a refusal still ends the request at once.
    GetComTest test(freshSerial());
    test.Compose();
    QSignalSpy failed(&test, &Message::messageFailed);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression("<GetComTest> on device .* NOK "
                           "with error code -9: "
                           "ERROR_COMMAND_NOT_IMPLEMENTED$"));
    // F7 is 247, and 247 - 256 = -9, the code named in the expected warning.
    QVERIFY(!test.tryToParse(refusal(0, 0xF7)));
    QCOMPARE(failed.count(), 1);
    OrvaniTest::verifyExpectations();
}

// An expected length of 0 means exactly no data, not any amount: the bare token completes the
// request and a single extra byte fails it.
void TestMessage_::emptyReplyData()
{
    TestMessage strict(freshSerial(), "<Ping>", "<Pong>", {}, 0);
    strict.Compose();
    QVERIFY(strict.tryToParse(frame(0, "<Pong>")));
    QVERIFY(strict.done());

    TestMessage withData(freshSerial(), "<Ping>", "<Pong>", {}, 0);
    withData.Compose();
    QVERIFY(!withData.tryToParse(frame(0, "<Pong>", "x")));
    QVERIFY(withData.failed());
}

void TestMessage_::comTestNumbersItsBlocks()
{
    const quint64 serial = freshSerial();
    // Uses up the numbers 0 to 249, so the test starts at 250 and its blocks have to run across
    // the wrap.
    for (int i = 0; i < 250; ++i) {
        std::unique_ptr<Message> filler(new PowerOff(serial));
        filler->Compose();
    }
    GetComTest test(serial);
    QCOMPARE(int(numberOf(test.Compose())), 250);
    QSignalSpy done(&test, &Message::messageDone);
    const QByteArray block(GetComTest::blockSize, '{');
    const auto quiet = quietDebugLines();

    for (int k = 0; k < 100; ++k) {
        // Each block carries the number after the previous one, modulo 256: k = 5 gives 255, k = 6
        // gives 0, and the last, k = 99, gives 349 - 256 = 93.
        const quint8 number = quint8(250 + k);
        QVERIFY2(test.tryToParse(frame(number, "<SndComTest>", block)), QByteArray::number(k));
        if (k == 0) // the same block again is not the next one
            QVERIFY(!test.tryToParse(frame(250, "<SndComTest>", block)));
        // Accepting a block does not finish the message; it is done with the hundredth.
        QCOMPARE(test.done(), k == 99);
    }
    QCOMPARE(test.getBlocksReceived(), 100u);
    QCOMPARE(done.count(), 1);
    QVERIFY(!test.failed());
}

void TestMessage_::comTestFailsOnBadBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QByteArray wrongByte(GetComTest::blockSize, '{');
    // The change lies at index 1000, so comparing just the first bytes of a block would not find
    // it.
    wrongByte[1000] = '}';
    QTest::newRow("one byte differs") << wrongByte;
    QTest::newRow("one byte short") << QByteArray(GetComTest::blockSize - 1, '{');
}

void TestMessage_::comTestFailsOnBadBlock()
{
    QFETCH(QByteArray, block);
    GetComTest test(freshSerial());
    test.Compose();
    QSignalSpy failed(&test, &Message::messageFailed);
    // One good block goes first, so the bad one arrives with the number expected next, 1, and is
    // refused for its content or length and not for its number.
    QVERIFY(test.tryToParse(frame(0, "<SndComTest>", QByteArray(GetComTest::blockSize, '{'))));
    QVERIFY(!test.tryToParse(frame(1, "<SndComTest>", block)));
    QCOMPARE(failed.count(), 1);
    QVERIFY(test.failed());
}

// By default a message stands 20 time-outs. The first 19 each emit messageTimeout and request a
// resend; the twentieth emits messageFailed instead, so the time-out count stays at 19.
void TestMessage_::triesThenFailure()
{
    SetTime command(freshSerial(), 1234);
    command.Compose();
    QSignalSpy timeouts(&command, &Message::messageTimeout);
    QSignalSpy failed(&command, &Message::messageFailed);
    for (int expiry = 1; expiry < 20; ++expiry) {
        command.timedOut();
        QVERIFY(command.wantsToRetry());
        QCOMPARE(timeouts.count(), expiry);
        command.Compose(); // a resend clears the request
        QVERIFY(!command.wantsToRetry());
    }
    QCOMPARE(failed.count(), 0);
    command.timedOut();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(timeouts.count(), 19);
    QVERIFY(command.failed());
    QVERIFY(!command.wantsToRetry());

    StoreSettings fewer(freshSerial());
    // The limit counts time-outs, the final one included: with 2, the first still leaves room for
    // a resend and the second fails the message.
    fewer.setMaxRetries(2);
    QSignalSpy fewerFailed(&fewer, &Message::messageFailed);
    fewer.timedOut();
    QVERIFY(!fewer.failed());
    fewer.timedOut();
    QVERIFY(fewer.failed());
    QCOMPARE(fewerFailed.count(), 1);
}

void TestMessage_::fieldReadersAreTheCodecs()
{
    // The readers, the writers and the CRC are the codec's (their cases: tst_devicevalues); the
    // message's names keep reading the same bytes the same way.
    const QByteArray data = hex("55 FFFE 0102030405 BB3D") + QByteArray("V4KQ") + QByteArray(12, '\0');
    // Every reader moves index past the bytes it used, so the calls must follow the order of the
    // fields. Starting at 1 skips the 55, and index then goes through 3, 8 and 10 to 26, the size
    // of the data.
    quint64 index = 1;
    bool ok = false;
    // The two bytes FFFE are -2 as a signed number, and -2 times the scale 0.5 gives -1.0.
    QCOMPARE(Message::parseScalarValue(2, true, 0.5, data, index, &ok), -1.0);
    QVERIFY(ok);
    QCOMPARE(Message::parseUnsigned5Bytes(data, index, &ok), 0x0102030405ULL);
    QCOMPARE(Message::parseUInt16(data, index, &ok), quint16(0xBB3D));
    QCOMPARE(Message::parseFirmware(data, index, &ok), QStringLiteral("V4KQ"));
    QCOMPARE(index, quint64(data.size()));
    QCOMPARE(Message::parseUInt8(data, index, &ok), quint8(0)); // nothing left
    QVERIFY(!ok);

    const QByteArray stream = QByteArray("xx123456789") + hex("BB 3D");
    // The arguments are the start and length of the checked bytes, with the CRC directly behind
    // them: bytes 2 to 10, then BB 3D at 11 and 12. Starting at 3 shifts both and runs past the 13
    // bytes, and dropping the last byte leaves half a CRC.
    QVERIFY(Message::checkCRC(stream, 2, 9));
    QVERIFY(!Message::checkCRC(stream, 3, 9));
    QVERIFY(!Message::checkCRC(stream.left(stream.size() - 1), 2, 9));
}

void TestMessage_::streamBufferKeepsTheTail()
{
    HelperProbe probe;
    QByteArray data;
    // The pattern repeats every 251 bytes and not at a round size such as 256, so a buffer cut at
    // the wrong place would hold visibly different bytes.
    for (int i = 0; i < 3000; ++i)
        data.append(char(i % 251));
    probe.append(data.left(1000));
    QCOMPARE(probe.buffer().size(), 1000);
    probe.append(data.mid(1000));
    // Once the appended total exceeds the maximum, the oldest bytes are dropped and the newest are
    // kept in order.
    QCOMPARE(probe.buffer(), data.right(Message::maxStreamDataBufferSize));
}

void TestMessage_::flashAddressPayloads()
{
    HelperProbe probe;
    // An address takes four bytes: one for the first part, two for the second with the high byte
    // first, and one for the third. The range puts start before stop, and its eight bytes show
    // that the payload of the earlier call on the same probe is replaced, not extended.
    QCOMPARE(probe.addressPayload(FlashAddress(1, 0x0FFF, 0x3F)), hex("01 0FFF 3F"));
    QCOMPARE(probe.rangePayload(FlashAddress(0, 2, 0), FlashAddress(1, 0x0102, 7)),
        hex("00 0002 00 01 0102 07"));
}

// The generated moc file is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
ORVANI_TEST_MAIN(TestMessage_)
#include "tst_message.moc"
