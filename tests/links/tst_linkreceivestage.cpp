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

// A stage living on `thread` (started), deleted when the thread ends, whose link waits for pages.
LinkReceiveStage* stageOn(QThread* thread)
{
    auto* stage = new LinkReceiveStage;
    stage->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, stage, &QObject::deleteLater);
    thread->start();
    stage->setAwaited(kLink, {{QByteArrayLiteral("<SndFlashPage>"), 2048}});
    return stage;
}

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
    void chunksBeforeTheTakeShareOneHandOver_data();
    void chunksBeforeTheTakeShareOneHandOver();
    void handledBatchIsLetGoAtTheNextChunk();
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
    LinkReceiveStage* stage = stageOn(&thread);
    std::atomic<QThread*> cutOn {nullptr};
    connect(
        stage, &LinkReceiveStage::batchReady, this, [&cutOn] { cutOn = QThread::currentThread(); },
        Qt::DirectConnection);
    QByteArrayList frames;
    int chunks = 0;
    connect(
        stage, &LinkReceiveStage::batchReady, this,
        [&] {
            for (const LinkReceiveStage::Received& received : stage->takeBatch()) {
                QCOMPARE(received.identifier, kLink);
                frames += received.frames;
                ++chunks;
            }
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

void TestLinkReceiveStage::chunksBeforeTheTakeShareOneHandOver_data()
{
    QTest::addColumn<QList<int>>("sealAfter"); // chunk numbers after which a link's state changed
    QTest::addColumn<int>("handOvers");
    QTest::newRow("one burst") << QList<int> {} << 1;
    QTest::newRow("state change in the burst") << QList<int> {1} << 2;
    QTest::newRow("state change after each") << QList<int> {0, 1, 2, 3} << 4;
    QTest::newRow("state change before the first") << QList<int> {-1} << 1;
}

// A read burst (here: four chunks of two links, all cut before the receiver gets to them) costs
// the receiving thread one posted event, not one per chunk; every chunk and frame arrives once,
// in order. A link's state signal in between ends the batch, so the receiver sees the chunks
// before it first.
void TestLinkReceiveStage::chunksBeforeTheTakeShareOneHandOver()
{
    QFETCH(QList<int>, sealAfter);
    QFETCH(int, handOvers);
    const QString other = QStringLiteral("192.168.4.9");
    const QList<QPair<QString, QByteArray>> chunks {{kLink, kState + kPage1.left(40)},
        {other, kState}, {kLink, kPage1.mid(40)}, {kLink, kPage2}};

    QThread thread;
    LinkReceiveStage* stage = stageOn(&thread);
    QList<QPair<QString, QByteArrayList>> handedOn;
    QList<int> batchSizes;
    connect(
        stage, &LinkReceiveStage::batchReady, this,
        [&] {
            LinkReceiveStage::Batch batch = stage->takeBatch();
            batchSizes.append(int(batch.size()));
            for (const LinkReceiveStage::Received& received : batch)
                handedOn.append({received.identifier, received.frames});
            stage->giveBack(std::move(batch));
        },
        Qt::QueuedConnection);
    // The whole burst in one step of the stage's thread, so none of it can be taken early.
    QMetaObject::invokeMethod(
        stage,
        [&] {
            if (sealAfter.contains(-1))
                stage->seal();
            for (int i = 0; i < chunks.size(); ++i) {
                stage->take(chunks.at(i).first, chunks.at(i).second);
                if (sealAfter.contains(i))
                    stage->seal();
            }
        },
        Qt::BlockingQueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(handedOn.size(), chunks.size(), 10000);
    QTest::qWait(50); // no further hand-over is on its way
    QCOMPARE(batchSizes.size(), handOvers);
    const QList<QPair<QString, QByteArrayList>> expected {
        {kLink, {kState}}, {other, {kState}}, {kLink, {kPage1}}, {kLink, {kPage2}}};
    QCOMPARE(handedOn, expected);
    thread.quit();
    QVERIFY(thread.wait(10000));
}

// The frames are made on the stage's thread; the receiver gives a handled batch back instead of
// freeing it on its own thread, and the stage lets it go with its next chunk.
void TestLinkReceiveStage::handledBatchIsLetGoAtTheNextChunk()
{
    LinkReceiveStage stage;
    stage.take(kLink, QByteArray(kState.constData(), kState.size())); // shared with nothing here
    LinkReceiveStage::Batch batch = stage.takeBatch();
    QCOMPARE(int(batch.size()), 1);
    QByteArray kept = batch.front().frames.value(0); // a receiver's own copy of the frame
    QCOMPARE(kept, kState);
    stage.giveBack(std::move(batch));
    QVERIFY(!kept.isDetached()); // the stage holds the given-back frame still
    stage.take(kLink, kState);
    QVERIFY(kept.isDetached()); // let go on the stage's thread
    QCOMPARE(int(stage.takeBatch().size()), 1);
    QVERIFY(stage.takeBatch().empty());
}

ORVANI_TEST_MAIN(TestLinkReceiveStage)
#include "tst_linkreceivestage.moc"
