#include "OrvaniTest.h"

#include "Update/Firmware/BootloaderSerialQuery.h"

#include "StandinPty.h"

#include <QSignalSpy>

namespace {
// Bound of a wait for the query's end; generous for a loaded machine, no claim about speed.
constexpr int kEventWaitMs = 30000;

enum class Peer {
    Answers, // the serial number in two pieces
    KeepsSending, // from the moment the port is opened, without end
    Silent,
};
} // namespace

Q_DECLARE_METATYPE(Peer)

// The serial-number query against a boot loader on a pseudo-terminal that the test plays.
class TestBootloaderSerialQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void queryEndsWithinItsBounds_data();
    void queryEndsWithinItsBounds();
};

void TestBootloaderSerialQuery::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void TestBootloaderSerialQuery::cleanup()
{
    BootloaderSerialQuery::setDeadlineMs(BootloaderSerialQuery::kDeadlineMs);
    OrvaniTest::verifyExpectations();
}

void TestBootloaderSerialQuery::queryEndsWithinItsBounds_data()
{
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<int>("deadlineMs");
    // What the host wrote to the port (when the port keeps sending, the query may end before its
    // question has left the port's buffer, and that is not looked at).
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("warning");
    QTest::newRow("answer") << Peer::Answers << int(BootloaderSerialQuery::kDeadlineMs)
                            << QByteArray("s") << quint64(0x0102030405060708ULL) << QString();
    QTest::newRow("port that keeps sending")
        << Peer::KeepsSending << int(BootloaderSerialQuery::kDeadlineMs) << QByteArray("any")
        << quint64(0) << QStringLiteral("The boot loader on %1 answered with more than 8 bytes; no serial number "
                          "taken");
    // The deadline holds in every step: here made shorter than the first wait of the query,
    // as a port whose pieces each come in time but never end would meet it.
    QTest::newRow("deadline before the port had its turn")
        << Peer::Silent << 100 << QByteArray() << quint64(0)
        << QStringLiteral("The boot loader query on %1 did not end within 100 ms; no serial "
                          "number taken");
}

// The query keeps no more of the answer than a serial number can be, and ends by its deadline
// however the port goes on; a boot loader that answers as it should gives its serial number.
void TestBootloaderSerialQuery::queryEndsWithinItsBounds()
{
    QFETCH(Peer, peer);
    QFETCH(int, deadlineMs);
    QFETCH(QByteArray, asked);
    QFETCH(quint64, serial);
    QFETCH(QString, warning);
    Standin::StandinPty pty;
    QVERIFY(pty.open());
    BootloaderSerialQuery::setDeadlineMs(deadlineMs);
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, warning.arg(pty.path()));

    const QByteArray answer = QByteArray::fromHex("0102030405060708");
    QByteArray flood(4096, char(0x55));
    bool sending = peer == Peer::KeepsSending;
    const auto keepSending = [&] {
        while (sending && pty.write(flood.constData(), flood.size()) > 0) { }
    };
    connect(&pty, &Standin::StandinPty::writable, this, keepSending);
    QByteArray written;
    connect(&pty, &Standin::StandinPty::received, this, [&](const QByteArray& bytes) {
        written += bytes;
        if (peer == Peer::Answers && bytes.contains('s')) {
            pty.write(answer.constData(), 3);
            pty.write(answer.constData() + 3, answer.size() - 3);
        }
    });

    BootloaderSerialQuery query(pty.path());
    QSignalSpy finished(&query, &BootloaderSerialQuery::finished);
    query.start();
    keepSending();
    QVERIFY(finished.wait(kEventWaitMs));
    sending = false;
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), pty.path());
    QCOMPARE(finished.first().at(1).toULongLong(), serial);
    QCoreApplication::processEvents(); // what the host wrote last
    if (asked != "any")
        QCOMPARE(written, asked);
}

ORVANI_TEST_MAIN(TestBootloaderSerialQuery)
#include "tst_bootloaderserialquery.moc"
