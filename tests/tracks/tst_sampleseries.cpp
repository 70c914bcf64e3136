#include "Datalayer/SampleSeries.h"
#include "OrvaniTest.h"

class TestSampleSeries : public QObject
{
    Q_OBJECT

private slots:
    void keepsNumbersSortedAndUnique_data();
    void keepsNumbersSortedAndUnique();
    void boundsAndRemoval();
    void takesFileOrders_data();
    void takesFileOrders();
};

void TestSampleSeries::keepsNumbersSortedAndUnique_data()
{
    QTest::addColumn<QVector<quint32>>("added");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<QVector<double>>("values");
    // The value of each added number is its position in the add order.
    QTest::newRow("in order") << QVector<quint32> {1, 2, 5} << QVector<quint32> {1, 2, 5}
                              << QVector<double> {0, 1, 2};
    QTest::newRow("before the first") << QVector<quint32> {5, 9, 3} << QVector<quint32> {3, 5, 9}
                                      << QVector<double> {2, 0, 1};
    QTest::newRow("between") << QVector<quint32> {1, 9, 4} << QVector<quint32> {1, 4, 9}
                             << QVector<double> {0, 2, 1};
    QTest::newRow("replaced") << QVector<quint32> {1, 4, 1, 4} << QVector<quint32> {1, 4}
                              << QVector<double> {2, 3};
    QTest::newRow("extremes") << QVector<quint32> {0xFFFFFFFF, 0} << QVector<quint32> {0, 0xFFFFFFFF}
                              << QVector<double> {1, 0};
}

void TestSampleSeries::keepsNumbersSortedAndUnique()
{
    QFETCH(QVector<quint32>, added);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(QVector<double>, values);
    SampleSeries<double> series;
    for (int i = 0; i < added.size(); ++i)
        series.insert(added.at(i), double(i));
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(series.values(), values);
}

void TestSampleSeries::boundsAndRemoval()
{
    SampleSeries<double> series;
    for (quint32 n : {10u, 20u, 30u, 40u})
        series.insert(n, n);
    QCOMPARE(series.lowerBound(20), 1);
    QCOMPARE(series.lowerBound(21), 2);
    QCOMPARE(series.upperBound(20), 2);
    QCOMPARE(series.lowerBound(41), 4);
    QCOMPARE(series.indexOf(30), 2);
    QCOMPARE(series.indexOf(31), -1);
    QCOMPARE(series.removeRange(15, 30), 2);
    QCOMPARE(series.numbers(), (QVector<quint32> {10, 40}));
    QCOMPARE(series.removeRange(40, 10), 0);
    QCOMPARE(series.removeRange(11, 39), 0);
    series.removeAt(0);
    QCOMPARE(series.firstNumber(), 40u);
}

void TestSampleSeries::takesFileOrders_data()
{
    QTest::addColumn<QVector<quint32>>("read");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<QVector<double>>("values");
    // The value of each read number is its position in the file.
    QTest::newRow("highest first") << QVector<quint32> {9, 5, 1} << QVector<quint32> {1, 5, 9}
                                   << QVector<double> {2, 1, 0};
    QTest::newRow("ascending") << QVector<quint32> {1, 5, 9} << QVector<quint32> {1, 5, 9}
                               << QVector<double> {0, 1, 2};
    QTest::newRow("mixed") << QVector<quint32> {5, 9, 1} << QVector<quint32> {1, 5, 9}
                           << QVector<double> {2, 0, 1};
    QTest::newRow("repeated number: last read wins")
        << QVector<quint32> {9, 5, 9, 1} << QVector<quint32> {1, 5, 9} << QVector<double> {3, 1, 2};
    QTest::newRow("empty") << QVector<quint32> {} << QVector<quint32> {} << QVector<double> {};
}

void TestSampleSeries::takesFileOrders()
{
    QFETCH(QVector<quint32>, read);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(QVector<double>, values);
    QVector<double> readValues;
    for (int i = 0; i < read.size(); ++i)
        readValues.append(double(i));
    SampleSeries<double> series;
    series.assign(read, readValues);
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(series.values(), values);
}

ORVANI_TEST_MAIN(TestSampleSeries)
#include "tst_sampleseries.moc"
