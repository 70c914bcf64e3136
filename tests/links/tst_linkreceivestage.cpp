// The receive stage cuts the links' bytes into frames on the thread it lives on (the transport
// thread in the program), with the replies each link was last said to wait for.

#include "OrvaniTest.h"

#include "Communication/LinkReceiveStage.h"

#include <QThread>

#include <atomic>

namespace {

QByteArray frame(quint8 number, const QByteArray& token, const QByteArray& data = {})
{
    return QByteArrayLiteral("<msg>") + char(number) + token + data
        + QByteArrayLiteral("</msg>\r\n");
}

// A page of reply data that holds the end tag's bytes inside it.
QByteArray pageWithEndTag()
{
    QByteArray page(2048, char(0xA5));
    const QByteArray end("</msg>\r\n");
    page.replace(700, end.size(), end);
    return page;
}

const QString kLink = QStringLiteral("/dev/pts/7");

// A state reply and two page replies, the first with the end tag's bytes in its data.
const QByteArray kState = frame(1, "<SndState>", QByteArray(6, 'x'));
const QByteArray kPage1 = frame(2, "<SndFlashPage>", pageWithEndTag());
const QByteArray kPage2 = frame(3, "<SndFlashPage>", QByteArray(2048, char(0x11)));

} // namespace

class TestLinkReceiveStage : public QObject
{
    Q_OBJECT
private slots:
    void framesAreCutOnTheStageThread_data();
    void framesAreCutOnTheStageThread();
    void clearDropsTheIncompleteHead();
};

void TestLinkReceiveStage::framesAreCutOnTheStageThread_data()
{
    QTest::addColumn<int>("split");
    // Where the stream is split into two chunks.
    const int pageData = kState.size() + 5 + 1 + 14; // where the first page's data begins
    QTest::newRow("in a start tag") << 2;
    QTest::newRow("right after a false end tag") << pageData + 708;
    QTest::newRow("in an end tag") << kState.size() + kPage1.size() - 3;
    QTest::newRow("between frames") << kState.size();
    QTest::newRow("whole") << 0;
}

void TestLinkReceiveStage::framesAreCutOnTheStageThread()
{
    QFETCH(int, split);
    const QByteArray stream = kState + kPage1 + kPage2;

    QThread thread;
    auto* stage = new LinkReceiveStage;
    stage->moveToThread(&thread);
    connect(&thread, &QThread::finished, stage, &QObject::deleteLater);
    thread.start();
    stage->setAwaited(kLink, {{QByteArrayLiteral("<SndFlashPage>"), 2048}});
    std::atomic<QThread*> cutOn {nullptr};
    connect(
        stage, &LinkReceiveStage::received, this, [&cutOn] { cutOn = QThread::currentThread(); },
        Qt::DirectConnection);
    QByteArrayList frames;
    int chunks = 0;
    connect(
        stage, &LinkReceiveStage::received, this,
        [&](const QString& link, const QByteArray&, const QByteArrayList& cut) {
            QCOMPARE(link, kLink);
            frames += cut;
            ++chunks;
        },
        Qt::QueuedConnection);
    const QList<QByteArray> parts = split ? QList<QByteArray> {stream.left(split), stream.mid(split)}
                                          : QList<QByteArray> {stream};
    for (const QByteArray& part : parts)
        QMetaObject::invokeMethod(stage, "take", Qt::QueuedConnection, Q_ARG(QString, kLink),
            Q_ARG(QByteArray, part));
    QTRY_COMPARE_WITH_TIMEOUT(chunks, parts.size(), 10000);
    QCOMPARE(cutOn.load(), &thread);
    QCOMPARE(frames, (QByteArrayList {kState, kPage1, kPage2}));
    thread.quit();
    QVERIFY(thread.wait(10000));
}

void TestLinkReceiveStage::clearDropsTheIncompleteHead()
{
    // What the link received before a flush is not read as part of what follows it.
    LinkReceiveStage stage;
    const QByteArray stale = frame(1, "<SndState>", QByteArray(6, 'x'));
    const QByteArray fresh = frame(2, "<SndMat>", QByteArray(4, 'y'));
    QVERIFY(stage.cut(kLink, stale.left(12)).isEmpty());
    stage.clear(kLink);
    QCOMPARE(stage.cut(kLink, fresh), QByteArrayList {fresh});
    // Without the flush the stale head would have swallowed the fresh frame.
    QVERIFY(stage.cut(kLink, stale.left(12)).isEmpty());
    QCOMPARE(stage.cut(kLink, fresh), QByteArrayList {stale.left(12) + fresh});
    // Another link's buffer is its own.
    QVERIFY(stage.cut(kLink, stale.left(12)).isEmpty());
    QCOMPARE(stage.cut(QStringLiteral("/dev/pts/8"), fresh), QByteArrayList {fresh});
}

ORVANI_TEST_MAIN(TestLinkReceiveStage)
#include "tst_linkreceivestage.moc"
