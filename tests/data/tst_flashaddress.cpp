/*
 * Checks the packed form, validity, stepping and distances of a flash address made of a lun, a
 * block and a page. Most tests are data-driven: a function ending in _data fills a table, and Qt
 * Test runs the function of the same name once per row. The remaining tests use fixed addresses.
 * The later tests compare FlashAddress with linearPage, a separate calculation of the same
 * position, so that an error in the class's carrying or borrowing does not confirm itself.
 */
#include "Datalayer/FlashAddress.h"
#include "OrvaniTest.h"

#include <QtEndian>

namespace {

// Numbers the pages consecutively from lun 0, block 0, page 0. A block has 64 pages and a lun 4096
// blocks, so a lun spans 4096 * 64 = 262144 pages; (1, 2, 3) becomes 262144 + 128 + 3 = 262275.
quint32 linearPage(const FlashAddress& a)
{
    return quint32(a.getLun()) * 262144u + quint32(a.getBlock()) * 64u + a.getPage();
}

} // namespace

class TestFlashAddress : public QObject
{
    Q_OBJECT
private slots:
    void fromPacked_data();
    void fromPacked();
    void fromParts_data();
    void fromParts();
    void packing();
    void stepping_data();
    void stepping();
    void steppingFromInvalid();
    void distance_data();
    void distance();
    void distanceAfterSteps_data();
    void distanceAfterSteps();
    void packedOrderIsFlashOrder();
};

void TestFlashAddress::fromPacked_data()
{
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("lun");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("page");

    // The top byte is the lun, the middle 16 bits the block and the low byte the page. The fields
    // can therefore hold more than the flash has, and the invalid rows below use that: 0x00000040
    // is page 64, one past the last.
    QTest::newRow("first page") << 0x00000000u << true << 0 << 0 << 0;
    QTest::newRow("lun 1 block 2 page 3") << 0x01000203u << true << 1 << 2 << 3;
    QTest::newRow("last page") << 0x010FFF3Fu << true << 1 << 4095 << 63;
    QTest::newRow("page 255") << 0x01000FFFu << false << 0 << 0 << 0;
    QTest::newRow("page 64") << 0x00000040u << false << 0 << 0 << 0;
    QTest::newRow("block 4096") << 0x00100000u << false << 0 << 0 << 0;
    QTest::newRow("lun 2") << 0x02000000u << false << 0 << 0 << 0;
    QTest::newRow("all ones") << 0xFFFFFFFFu << false << 0 << 0 << 0;
}

void TestFlashAddress::fromPacked()
{
    QFETCH(quint32, packed);
    QFETCH(bool, valid);
    QFETCH(int, lun);
    QFETCH(int, block);
    QFETCH(int, page);

    // The expected message has to be registered before the constructor runs, and Qt Test fails the
    // row if it never comes. The pattern accepts any numbers because the table holds zeros, not
    // the rejected parts, for invalid rows.
    if (!valid)
        QTest::ignoreMessage(QtDebugMsg,
            QRegularExpression("^Tried to initalize FlashAddress from invalid "
                               "address \\(lun,block,page\\): \\d+,\\d+,\\d+$"));
    const FlashAddress a(packed);
    QCOMPARE(a.isValid(), valid);
    QCOMPARE(int(a.getLun()), lun);
    QCOMPARE(int(a.getBlock()), block);
    QCOMPARE(int(a.getPage()), page);
    // An invalid address packs to 0, the same value as the valid first page, so only isValid()
    // tells the two apart.
    QCOMPARE(a.toQuint32(), valid ? packed : 0u);
}

void TestFlashAddress::fromParts_data()
{
    QTest::addColumn<int>("lun");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("valid");

    QTest::newRow("in range") << 1 << 4095 << 63 << true;
    QTest::newRow("page out of range") << 0 << 10 << 64 << false;
    QTest::newRow("block out of range") << 0 << 4096 << 0 << false;
    QTest::newRow("lun out of range") << 2 << 0 << 0 << false;
}

void TestFlashAddress::fromParts()
{
    QFETCH(int, lun);
    QFETCH(int, block);
    QFETCH(int, page);
    QFETCH(bool, valid);

    // The message must name the parts as they were passed in, although the object itself then
    // reports zeros.
    if (!valid)
        QTest::ignoreMessage(QtDebugMsg,
            qPrintable(QStringLiteral("Tried to initalize FlashAddress from "
                                      "invalid address (lun,block,page): %1,%2,%3")
                           .arg(lun)
                           .arg(block)
                           .arg(page)));
    // The casts keep each table value as it is. A larger one would wrap, for example page 256 to
    // page 0, and test a valid address instead.
    const FlashAddress a {quint8(lun), quint16(block), quint8(page)};
    QCOMPARE(a.isValid(), valid);
    QCOMPARE(int(a.getLun()), valid ? lun : 0);
    QCOMPARE(int(a.getBlock()), valid ? block : 0);
    QCOMPARE(int(a.getPage()), valid ? page : 0);
}

void TestFlashAddress::packing()
{
    const FlashAddress a(1, 2, 3);
    const quint32 packed = a.toQuint32();
    // Reading the expected bytes as big-endian gives 0x01000203 on a host of either byte order.
    const QByteArray bytes = QByteArray::fromHex("01000203");
    QCOMPARE(packed, qFromBigEndian<quint32>(bytes.constData()));

    const FlashAddress back(packed);
    QVERIFY(back.isValid());
    QCOMPARE(int(back.getLun()), 1);
    QCOMPARE(int(back.getBlock()), 2);
    QCOMPARE(int(back.getPage()), 3);
}

void TestFlashAddress::stepping_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("expected");
    QTest::addColumn<bool>("overflow");

    QTest::newRow("page") << 0x00000000u << "page" << 1 << 0x00000001u << false;
    QTest::newRow("page into next block") << 0x0000053Fu << "page" << 1 << 0x00000600u << false;
    QTest::newRow("page into next lun") << 0x000FFF3Fu << "page" << 1 << 0x01000000u << false;
    QTest::newRow("page wraps the flash") << 0x010FFF3Fu << "page" << 1 << 0x00000000u << true;
    // From page 60 of the last block in lun 0, three steps reach page 63, the fourth enters lun 1
    // and the fifth lands on its page 1.
    QTest::newRow("five pages over the lun border")
        << 0x000FFF3Cu << "pages" << 5 << 0x01000001u << false;
    QTest::newRow("no pages") << 0x00000505u << "pages" << 0 << 0x00000505u << false;
    // A negative count leaves the address where it is; it does not step backwards.
    QTest::newRow("negative pages") << 0x00000505u << "pages" << -3 << 0x00000505u << false;
    QTest::newRow("block keeps page") << 0x0000050Au << "block" << 1 << 0x0000060Au << false;
    QTest::newRow("block into next lun") << 0x000FFF3Fu << "block" << 1 << 0x0100003Fu << false;
    // A block step keeps the page even when it wraps, so page 63 of the last block leads to page
    // 63 of block 0.
    QTest::newRow("block wraps the flash") << 0x010FFF3Fu << "block" << 1 << 0x0000003Fu << true;
}

void TestFlashAddress::stepping()
{
    QFETCH(quint32, start);
    QFETCH(QString, step);
    QFETCH(int, count);
    QFETCH(quint32, expected);
    QFETCH(bool, overflow);

    FlashAddress a(start);
    if (overflow)
        QTest::ignoreMessage(QtDebugMsg, "Flash address overflow.");
    if (step == QLatin1String("page"))
        a.incrementAddressByOnePage();
    else if (step == QLatin1String("pages"))
        a.incrementAddressByPage(count);
    else
        a.incrementAddressByOneBlock();
    QCOMPARE(a.toQuint32(), expected);
    // Wrapping past the end is reported by the message alone; the address stays valid.
    QVERIFY(a.isValid());
}

void TestFlashAddress::steppingFromInvalid()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Tried to initalize FlashAddress"));
    FlashAddress a(0x00000040u);
    // The rejected address holds zeros, so a step moves it to page 1, but stepping does not make
    // it valid.
    a.incrementAddressByOnePage();
    QCOMPARE(a.toQuint32(), 0x00000001u);
    QVERIFY(!a.isValid());
}

void TestFlashAddress::distance_data()
{
    QTest::addColumn<quint32>("a");
    QTest::addColumn<quint32>("b");
    QTest::addColumn<quint32>("pages");

    QTest::newRow("one lun") << 0x00000000u << 0x01000000u << 262144u;
    // Block 2 page 10 is page 138 and block 1 page 60 is page 124, 14 apart, although the page
    // fields alone would give 10 - 60.
    QTest::newRow("page borrows from block") << 0x0000020Au << 0x0000013Cu << 14u;
    QTest::newRow("block borrows from lun") << 0x01000000u << 0x000FFF3Fu << 1u;
    QTest::newRow("whole flash") << 0x00000000u << 0x010FFF3Fu << 524287u;
    QTest::newRow("equal") << 0x00030405u << 0x00030405u << 0u;
}

void TestFlashAddress::distance()
{
    QFETCH(quint32, a);
    QFETCH(quint32, b);
    QFETCH(quint32, pages);

    QCOMPARE(FlashAddress(a).pagesTo(FlashAddress(b)), pages);
    // The distance has no sign: both directions must give the same count.
    QCOMPARE(FlashAddress(b).pagesTo(FlashAddress(a)), pages);
}

void TestFlashAddress::distanceAfterSteps_data()
{
    QTest::addColumn<int>("steps");
    // From block 3 page 5, 58 steps reach the block's last page and 59 the next block. The last
    // three counts end in lun 1, and even 300000 stays short of the flash's end, where wrapping
    // would break the comparison.
    for (int n : {1, 58, 59, 63, 64, 65, 4096, 262143, 262144, 300000})
        QTest::addRow("%d", n) << n;
}

// Stepping and distance agree: n steps forward are n pages away, across every border.
void TestFlashAddress::distanceAfterSteps()
{
    QFETCH(int, steps);
    const FlashAddress start(0, 3, 5);
    FlashAddress moved = start;
    moved.incrementAddressByPage(steps);
    QCOMPARE(start.pagesTo(moved), quint32(steps));
    QCOMPARE(linearPage(moved) - linearPage(start), quint32(steps));
}

void TestFlashAddress::packedOrderIsFlashOrder()
{
    // Blocks 255 and 256 straddle the carry into the block's upper byte: 0x0000FF09 must sort
    // before 0x00010000.
    const QList<FlashAddress> addresses = {
        FlashAddress(0, 0, 0),
        FlashAddress(0, 0, 63),
        FlashAddress(0, 1, 0),
        FlashAddress(0, 255, 9),
        FlashAddress(0, 256, 0),
        FlashAddress(0, 4095, 63),
        FlashAddress(1, 0, 0),
        FlashAddress(1, 17, 40),
        FlashAddress(1, 4095, 63),
    };
    for (const FlashAddress& a : addresses) {
        // Each pair is compared in both orders, and each address with itself, where neither is
        // smaller and the distance is 0.
        for (const FlashAddress& b : addresses) {
            QCOMPARE(a.toQuint32() < b.toQuint32(), linearPage(a) < linearPage(b));
            // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
            QCOMPARE(a.pagesTo(b),
                qMax(linearPage(a), linearPage(b)) - qMin(linearPage(a), linearPage(b)));
        }
    }
}

ORVANI_TEST_MAIN(TestFlashAddress)
#include "tst_flashaddress.moc"
