// A link's wait until it has handed on what had reached the host for it (what a stop waits for
// before it saves) ends in every case: when the bytes are handed on, when the link's library
// stops reading, and when the link goes.

#include "OrvaniTest.h"

#include "Communication/RemoteInterface.h"

#include <QElapsedTimer>

namespace {

// A link whose library and system hold `held` bytes that it hands on only when told to.
class HoldingLink : public RemoteInterface
{
public:
    qint64 held = 0;

    void handOn(int bytes)
    {
        held -= bytes;
        deliver(QByteArray(bytes, 'x'));
    }

    int Rank() override { return 0; }
    QString identifier() override { return QStringLiteral("/dev/pts/held"); }
    bool isConnected() override { return true; }
    interfaceType type() override { return USB; }
    quint32 bytesAvailable() override { return 0; }
    bool doConnect(bool) override { return true; }
    void doDisconnect() override {}
    void write(QByteArray) override {}
    void closePort() override {}
    void init() override {}

protected:
    qint64 waitingBytes() override { return held; }
};

} // namespace

class TestLinkHandOn : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { OrvaniTest::verifyExpectations(); }
    void waitEnds_data();
    void waitEnds();
};

void TestLinkHandOn::waitEnds_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<QString>("then"); // what happens after part of it was handed on
    QTest::newRow("nothing held: at once") << 0 << "nothing";
    QTest::newRow("the rest handed on") << 100 << "rest";
    QTest::newRow("the library stops reading") << 100 << "stall";
    QTest::newRow("the link goes") << 100 << "gone";
}

void TestLinkHandOn::waitEnds()
{
    QFETCH(int, held);
    QFETCH(QString, then);
    auto link = std::make_unique<HoldingLink>();
    link->held = held;
    int ran = 0;
    QElapsedTimer clock;
    clock.start();
    link->afterHandingOn([&ran] { ++ran; });
    if (held == 0) {
        QCOMPARE(ran, 1);
        return;
    }
    QCOMPARE(ran, 0);
    link->handOn(60);
    QCOMPARE(ran, 0);
    // Bytes that came after the call are not waited for.
    link->held += 500;
    if (then == QLatin1String("rest")) {
        link->handOn(40);
        QCOMPARE(ran, 1);
    } else if (then == QLatin1String("gone")) {
        link.reset();
        QCOMPARE(ran, 1);
    } else {
        // At its bound (a coarse timer's, which may come a little early).
        QTRY_COMPARE_WITH_TIMEOUT(ran, 1, RemoteInterface::kMaxHandOnWaitMs * 4);
        QVERIFY(clock.elapsed() >= RemoteInterface::kMaxHandOnWaitMs * 9 / 10);
    }
    // Once only, also when the link goes after it ran.
    link.reset();
    QTest::qWait(0);
    QCOMPARE(ran, 1);
}

ORVANI_TEST_MAIN(TestLinkHandOn)
#include "tst_linkhandon.moc"
