/*
 * Checks how a byte stream is cut into message frames and how a receive buffer is kept from
 * growing without end. Data rows give the chunks as they arrive, the reply lengths being waited
 * for, the frames expected and the bytes left over. Two helpers push the same chunks through the
 * one-at-a-time and the all-at-once cutter, each with a buffer of its own, and both must agree on
 * the result. The buffer carries incomplete bytes from one chunk to the next, so chunks have to be
 * fed in stream order.
 */
#include "OrvaniTest.h"

#include "Communication/FrameCutter.h"

namespace {

// The number goes in as one raw byte, not as digits, so 0 puts a zero byte in the frame. A frame
// is 5 + 1 + token + data + 8 bytes long. Data given as a plain literal ends at its first zero
// byte; pass a sized QByteArray for data that contains one.
QByteArray frame(quint8 number, const QByteArray& token, const QByteArray& data = {})
{
    return QByteArrayLiteral("<msg>") + char(number) + token + data
        + QByteArrayLiteral("</msg>\r\n");
}

const QByteArray kEnd("</msg>\r\n");

// A page of reply data that holds the end tag's bytes inside it.
QByteArray pageWithEndTag()
{
    QByteArray page(2048, char(0xFF));
    // Replaces 8 bytes by 8, so the page stays 2048 bytes long, the length the rows announce for
    // it. The tag lies at data offsets 1500 to 1507.
    page.replace(1500, kEnd.size(), kEnd);
    return page;
}

} // namespace

using Awaited = FrameCutter::AwaitedReplies;
// Lets the awaited lengths be a test data column, which addColumn and QFETCH handle as a meta
// type.
Q_DECLARE_METATYPE(FrameCutter::AwaitedReplies)

class TestFrameCutter : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, and its partner
    // runs once per row.
    void cutting_data();
    void cutting();
    void byteByByteSplit_data();
    void byteByByteSplit();
    void bound_data();
    void bound();
};

// Feeds `chunks` one after the other, cutting after each: a frame at a time, or every frame a
// chunk completes in one go (as the receive step does).
static QByteArrayList feed(const QByteArrayList& chunks, const Awaited& awaited, QByteArray& buffer)
{
    QByteArrayList frames;
    for (const QByteArray& chunk : chunks) {
        buffer.append(chunk);
        QByteArray f;
        // Bytes of an incomplete frame stay in the caller's buffer, where the next chunk is
        // appended to them.
        while (FrameCutter::takeFrame(buffer, awaited, &f))
            frames.append(f);
    }
    return frames;
}

static QByteArrayList feedAll(
    const QByteArrayList& chunks, const Awaited& awaited, QByteArray& buffer)
{
    QByteArrayList frames;
    for (const QByteArray& chunk : chunks) {
        buffer.append(chunk);
        frames += FrameCutter::takeFrames(buffer, awaited);
    }
    return frames;
}

void TestFrameCutter::cutting_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<Awaited>("awaited");
    QTest::addColumn<QByteArrayList>("frames");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray state = frame(3, "<SndState>", QByteArray(1, '\x02'));
    const QByteArray ok = frame(4, "<OK>");
    const QByteArray page = frame(9, "<SndFlashPage>", pageWithEndTag());
    // The length counts the data alone, without start tag, number, token and end tag.
    const Awaited pageReply {{"<SndFlashPage>", 2048}};

    QTest::newRow("one frame") << QByteArrayList {state} << Awaited() << QByteArrayList {state}
                               << QByteArray();
    QTest::newRow("partial frame waits") << QByteArrayList {state.left(10)} << Awaited()
                                         << QByteArrayList() << state.left(10);
    QTest::newRow("partial frame completed")
        << QByteArrayList {state.left(10), state.mid(10)} << Awaited() << QByteArrayList {state}
        << QByteArray();
    QTest::newRow("noise before a frame travels with it")
        << QByteArrayList {QByteArray("\xAA\x55junk", 6) + state} << Awaited()
        << QByteArrayList {QByteArray("\xAA\x55junk", 6) + state} << QByteArray();
    // The tag lacks its final line feed, so it ends nothing and counts as noise.
    QTest::newRow("noise ending in part of an end tag travels with the frame")
        << QByteArrayList {QByteArray("xx</msg>\r") + state} << Awaited()
        << QByteArrayList {QByteArray("xx</msg>\r") + state} << QByteArray();
    // An end tag with a start tag right behind it is handed over as a piece of its own, not joined
    // to the frame that follows.
    QTest::newRow("stale head right before a frame")
        << QByteArrayList {kEnd + state + kEnd + ok} << Awaited()
        << QByteArrayList {kEnd, state, kEnd, ok} << QByteArray();
    QTest::newRow("two frames in a chunk")
        << QByteArrayList {state + ok} << Awaited() << QByteArrayList {state, ok} << QByteArray();
    QTest::newRow("frame and start of the next")
        << QByteArrayList {state + ok.left(7)} << Awaited() << QByteArrayList {state}
        << ok.left(7);
    // The same bytes without a start tag behind them stay in the buffer; the row after this one
    // shows the next frame's arrival releasing them.
    QTest::newRow("end tag without a start waits")
        << QByteArrayList {QByteArray("stale") + kEnd} << Awaited() << QByteArrayList()
        << QByteArray("stale") + kEnd;
    QTest::newRow("stale head handed over before the next frame")
        << QByteArrayList {QByteArray("stale") + kEnd, state} << Awaited()
        << QByteArrayList {QByteArray("stale") + kEnd, state} << QByteArray();
    QTest::newRow("end tag inside awaited data keeps the page whole")
        << QByteArrayList {page} << pageReply << QByteArrayList {page} << QByteArray();
    // Data begins at 5 + 1 + 14 = 20, so the inner tag begins at 1520: the second piece stops just
    // before it and the third opens with it.
    QTest::newRow("awaited page in pieces")
        << QByteArrayList {page.left(1000), page.mid(1000, 520), page.mid(1520)} << pageReply
        << QByteArrayList {page} << QByteArray();
    QTest::newRow("awaited pages back to back")
        << QByteArrayList {page + page} << pageReply << QByteArrayList {page, page} << QByteArray();
    QByteArrayList forty;
    for (int i = 0; i < 40; ++i)
        forty.append(page);
    QTest::newRow("a request's pages, a stale head and a refusal in one read")
        << QByteArrayList {forty.join() + QByteArray("stale") + kEnd + frame(9, "<NOK>", "\xF4")
               + state + page.left(700)}
        << pageReply
        << forty + QByteArrayList {QByteArray("stale") + kEnd, frame(9, "<NOK>", "\xF4"), state}
        << page.left(700);
    // The first read stops at 1510, ten bytes short of the second page's inner tag, so the awaited
    // length must still hold when the rest arrives.
    QTest::newRow("a read ending inside a frame's awaited data, then the rest")
        << QByteArrayList {page + page.left(1510), page.mid(1510) + ok} << pageReply
        << QByteArrayList {page, page, ok} << QByteArray();
    // The awaited length belongs to the page's token only. Applied to the refusal, it would
    // swallow the state reply behind it.
    QTest::newRow("refusal of an awaited page is short")
        << QByteArrayList {frame(9, "<NOK>", "\xF4") + state} << pageReply
        << QByteArrayList {frame(9, "<NOK>", "\xF4"), state} << QByteArray();
    // What happens without the length: the page is cut at the tag inside it.
    QTest::newRow("unawaited page is cut at the inner tag")
        << QByteArrayList {page} << Awaited()
        << QByteArrayList {page.left(5 + 1 + 14 + 1500 + kEnd.size())}
        << page.mid(5 + 1 + 14 + 1500 + kEnd.size());
}

void TestFrameCutter::cutting()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(Awaited, awaited);
    QFETCH(QByteArrayList, frames);
    QFETCH(QByteArray, rest);
    QByteArray buffer;
    QCOMPARE(feed(chunks, awaited, buffer), frames);
    QCOMPARE(buffer, rest);
    // A fresh buffer, since the first pass may have left its rest in the other one.
    QByteArray allAtOnce;
    QCOMPARE(feedAll(chunks, awaited, allAtOnce), frames);
    QCOMPARE(allAtOnce, rest);
}

void TestFrameCutter::byteByByteSplit_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Awaited>("awaited");
    QTest::addColumn<int>("frameCount");
    const QByteArray page = frame(1, "<SndFlashPage>", pageWithEndTag());
    // The second reply's data ends in 0x3c, the character "<", directly before the real end tag,
    // so a tag search must cope with a doubled "<".
    QTest::newRow("replies") << frame(0, "<SndSerial>", QByteArray(8, '\x01'))
            + frame(1, "<SndBatVoltage>", "\x0f\x3c") + frame(2, "<OK>")
                             << Awaited() << 3;
    QTest::newRow("page with inner end tag")
        << page + frame(2, "<OK>") << Awaited {{"<SndFlashPage>", 2048}} << 2;
}

void TestFrameCutter::byteByByteSplit()
{
    QFETCH(QByteArray, stream);
    QFETCH(Awaited, awaited);
    QFETCH(int, frameCount);
    QByteArrayList chunks;
    for (char c : stream)
        chunks.append(QByteArray(1, c));
    QByteArray buffer;
    const QByteArrayList frames = feed(chunks, awaited, buffer);
    // The count catches frames cut in the wrong number, the join below catches lost, added or
    // reordered bytes; neither check is enough alone.
    QCOMPARE(frames.size(), frameCount);
    QCOMPARE(frames.join(), stream);
    QVERIFY(buffer.isEmpty());
    QByteArray allAtOnce;
    QCOMPARE(feedAll(chunks, awaited, allAtOnce), frames);
    QVERIFY(allAtOnce.isEmpty());
}

void TestFrameCutter::bound_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<QByteArray>("kept");
    // Exactly at the limit nothing is dropped.
    QTest::newRow("within the bound") << QByteArray("0123456789") << 10 << QByteArray("0123456789");
    QTest::newRow("noise in front of a frame start goes")
        << QByteArray("xxxxxxxxxxxx<msg>\x01<Snd") << 16 << QByteArray("<msg>\x01<Snd");
    // 49 bytes exceed 16 and the frame start is already in front, so dropping noise cannot help.
    // What stays is 7 bytes, one less than the end tag's 8: the longest piece that can be an
    // unfinished tag.
    QTest::newRow("endless frame keeps only a possible tag start")
        << QByteArray("<msg>") + QByteArray(40, 'z') + "</ms" << 16 << QByteArray("zzz</ms");
    QTest::newRow("endless noise") << QByteArray(100, 'n') << 16 << QByteArray(7, 'n');
}

void TestFrameCutter::bound()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, maxSize);
    QFETCH(QByteArray, kept);
    // Taken before the call, which shortens the buffer in place and returns the number of bytes
    // dropped, 49 - 7 = 42 for the endless frame.
    const int before = buffer.size();
    QCOMPARE(FrameCutter::bound(buffer, maxSize), before - kept.size());
    QCOMPARE(buffer, kept);
}

ORVANI_TEST_MAIN(TestFrameCutter)
#include "tst_framecutter.moc"
