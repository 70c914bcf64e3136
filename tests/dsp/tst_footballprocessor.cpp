// The football edition's ball contacts and passes: the kernels on small fixtures, then the
// processor on a synthetic match whose passes are known.

#include "DSP/FootballProcessor.h"
#include "DSP/Kernels/Football/BallDetect.h"
#include "DSP/Kernels/Football/DetectPasses.h"
#include "Datalayer/DecaKit.h"
#include "DspTestSupport.h"
#include "OrvaniTest.h"

#include <QSignalSpy>

#include <memory>

using namespace DspTest;

namespace {

struct Kick
{
    int player; // row of the player among the match's players
    bool left;
    quint32 sample;
};

// One player of the match: id, team and the serials of the left and right shin tags.
struct Player
{
    quint64 id;
    int team;
    quint64 left;
    quint64 right;
};

const QList<Player> kPlayers {
    {0x10, 1, 0xA1, 0xA2}, {0x20, 1, 0xB1, 0xB2}, {0x30, 2, 0xC1, 0xC2}, {0x40, 2, 0xD1, 0xD2}};
constexpr int kMatchSamples = 2400;

using PassRow = QList<double>; // sent, arrived, receiver row, completed

} // namespace

Q_DECLARE_METATYPE(QVector<Dsp::BallContact>)
Q_DECLARE_METATYPE(QVector<Dsp::BallPass>)

class TestFootballProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void contactIndex_data();
    void contactIndex();
    void arrayKernelsGuardTheirInputs();
    void passes_data();
    void passes();

    void syntheticMatch();
    void unificationOnlyAndTagsWithoutTimes();

private:
    // A measurement with the players' copies, each tag's compensated field magnitude (45 with a
    // swing of 30 at every kick) and its time of arrival (equal to the sample number plus offset).
    std::unique_ptr<Measurement> match(
        const QList<Kick>& kicks, bool withArrival = true, quint32 arrivalOffset = 0);

    std::unique_ptr<Session> session;
};

void TestFootballProcessor::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestFootballProcessor::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::GORAL);
}

void TestFootballProcessor::contactIndex_data()
{
    QTest::addColumn<QVector<double>>("magnitudes");
    QTest::addColumn<int>("sumWidth");
    QTest::addColumn<QVector<double>>("index");
    QTest::newRow("window of four")
        << QVector<double> {10, 12, 9, 9, 15} << 3 << QVector<double> {0, 2, 5, 5, 11};
    QTest::newRow("window of one") << QVector<double> {10, 12, 9} << 0 << QVector<double> {0, 2, 3};
    QTest::newRow("negative width counts as 0")
        << QVector<double> {10, 12, 9} << -4 << QVector<double> {0, 2, 3};
    QTest::newRow("window wider than the data")
        << QVector<double> {1, 4, 2} << 50 << QVector<double> {0, 3, 5};
    QTest::newRow("single sample") << QVector<double> {7} << 3 << QVector<double> {0};
    QTest::newRow("none") << QVector<double> {} << 3 << QVector<double> {};
}

void TestFootballProcessor::contactIndex()
{
    QFETCH(QVector<double>, magnitudes);
    QFETCH(int, sumWidth);
    QTEST(Dsp::ballContactIndex(magnitudes, sumWidth), "index");
}

void TestFootballProcessor::arrayKernelsGuardTheirInputs()
{
    auto make = [](const QVector<double>& values, int dims) {
        emxArray_real_T* array = nullptr;
        emxInit_real_T(&array, dims);
        array->size[0] = dims == 1 ? values.size() : 1;
        if (dims == 2)
            array->size[1] = values.size();
        emxEnsureCapacity_real_T(array, 0);
        std::copy(values.cbegin(), values.cend(), array->data);
        return array;
    };
    // More sample numbers than magnitudes: the shorter counts, nothing is read past the end.
    emxArray_real_T* samples = make({1, 2, 3, 4, 5, 6}, 2);
    emxArray_real_T* magnitudes = make({10, 12, 9}, 2);
    emxArray_real_T* out = make({}, 2);
    emxArray_real_T* index = make({}, 1); // a one-dimensional result record
    ballDetectOnlyMag(samples, magnitudes, 100, 3, out, index);
    QCOMPARE(emxNumel_real_T(out), 3);
    QCOMPARE(emxNumel_real_T(index), 3);
    QCOMPARE(QVector<double>(index->data, index->data + 3), (QVector<double> {0, 2, 5}));
    QCOMPARE(QVector<double>(out->data, out->data + 3), (QVector<double> {1, 2, 3}));
    // A width that is no number, and no magnitudes at all.
    ballDetect(samples, nullptr, magnitudes, nullptr, 15, std::nan(""), out, index);
    QCOMPARE(QVector<double>(index->data, index->data + 3), (QVector<double> {0, 2, 3}));
    ballDetect(samples, nullptr, nullptr, nullptr, 15, 3, out, index);
    QCOMPARE(emxNumel_real_T(out), 0);
    QCOMPARE(emxNumel_real_T(index), 0);
    for (emxArray_real_T* array : {samples, magnitudes, out, index})
        emxDestroyArray_real_T(array);
}

void TestFootballProcessor::passes_data()
{
    QTest::addColumn<QVector<Dsp::BallContact>>("contacts");
    QTest::addColumn<QList<QList<int>>>("expected"); // sent, arrived, from, to, completed

    QTest::newRow("none") << QVector<Dsp::BallContact> {} << QList<QList<int>> {};
    QTest::newRow("one contact") << QVector<Dsp::BallContact> {{5, 1, 1}} << QList<QList<int>> {};
    QTest::newRow("dribble is no pass")
        << QVector<Dsp::BallContact> {{5, 1, 1}, {6, 1, 1}, {90, 1, 1}} << QList<QList<int>> {};
    QTest::newRow("pass and lost ball, out of order")
        << QVector<Dsp::BallContact> {{300, 3, 2}, {10, 1, 1}, {12, 1, 1}, {100, 2, 1}, {101, 2, 1}}
        << QList<QList<int>> {{12, 100, 1, 2, 1}, {101, 300, 2, 3, 0}};
    QTest::newRow("loose ball after the gap")
        << QVector<Dsp::BallContact> {{10, 1, 1}, {10 + 401, 2, 1}, {10 + 401 + 400, 1, 1}}
        << QList<QList<int>> {{411, 811, 2, 1, 1}};
}

void TestFootballProcessor::passes()
{
    QFETCH(QVector<Dsp::BallContact>, contacts);
    QFETCH(QList<QList<int>>, expected);
    QList<QList<int>> found;
    for (const Dsp::BallPass& pass : Dsp::detectPasses(contacts, 400))
        found.append(
            {int(pass.sent), int(pass.arrived), pass.from, pass.to, pass.completed ? 1 : 0});
    QCOMPARE(found, expected);
}

std::unique_ptr<Measurement> TestFootballProcessor::match(
    const QList<Kick>& kicks, bool withArrival, quint32 arrivalOffset)
{
    auto m = std::make_unique<Measurement>(nullptr, 0xf00);
    m->setMeasurementType(2);
    for (const Player& p : kPlayers) {
        DecaKit player(p.id);
        player.setKitAttribute(DecaKit::ATTR_TEAM, QString::number(p.team));
        for (quint64 serial : {p.left, p.right}) {
            OrvaniteDevice tag(serial, QStringLiteral("-"));
            player.addTag(&tag,
                serial == p.left ? OrvaniteDevice::HUMAN_POS_LEFT_SHIN
                                 : OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
        }
        m->copyKitToMeasurement(&player);
    }
    for (int row = 0; row < kPlayers.size(); ++row) {
        for (bool left : {true, false}) {
            const quint64 serial = left ? kPlayers.at(row).left : kPlayers.at(row).right;
            Dsp::ScalarSeries field;
            Dsp::VectorSeries arrival;
            for (int i = 0; i < kMatchSamples; ++i) {
                double value = 45.0 + 0.01 * (i % 3);
                for (const Kick& kick : kicks) {
                    if (kick.player == row && kick.left == left && quint32(i) == kick.sample)
                        value += 30.0;
                }
                field.append(quint32(i), value);
                arrival.numbers.append(quint32(i));
                arrival.rows.append({1000.0 * i, 2.0, double(i + arrivalOffset)});
            }
            addScalarTrack(*m, serial, Track::DSP_VEC_MAG_COMP_MAGNETOMETER, field);
            if (withArrival)
                addVectorTrack(*m, serial, Track::DW1000_TOA, arrival);
        }
    }
    return m;
}

void TestFootballProcessor::syntheticMatch()
{
    // Team 1: rows 0 and 1; team 2: rows 2 and 3. Row 0 passes to row 1, who dribbles and loses
    // the ball to row 2, who passes to row 3; long after, row 0 picks up a loose ball.
    const QList<Kick> kicks {{0, true, 100}, {1, false, 300}, {1, true, 310}, {2, true, 500},
        {3, false, 700}, {0, false, 1700}};
    std::unique_ptr<Measurement> m = match(kicks);
    FootballProcessor processor;
    processor.setInputMeasurement(m.get());
    for (const Player& p : kPlayers) {
        QVERIFY(processor.calcBallContactOnlyMag(p.left));
        QVERIFY(processor.calcBallContactOnlyMag(p.right));
    }
    QVERIFY(!processor.calcBallContactOnlyMag(0xEE)); // no magnitude: no index

    // A kick touches the ball for the five samples its swing lasts in the index window.
    Dsp::ScalarSeries index = samplesOf(*m, 0xA1, Track::FOOTBALL_BALL_CONTACT_INDEX);
    QCOMPARE(index.size(), kMatchSamples);
    QVector<quint32> touching;
    for (int i = 0; i < index.size(); ++i) {
        if (index.values.at(i) > FootballProcessor::kContactThreshold)
            touching.append(index.numbers.at(i));
    }
    QCOMPARE(touching, (QVector<quint32> {100, 101, 102, 103, 104}));

    QSignalSpy complete(m.get(), &Measurement::signalProcessingComplete);
    processor.setAttribute(QStringLiteral("ProcessorId"), 2564);
    processor.startProcessing();
    QCOMPARE(complete.count(), 1);

    // Unified contacts under each player's id: the shin code at each touching sample.
    const Dsp::ScalarSeries second = samplesOf(*m, 0x20, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER);
    QCOMPARE(second.numbers, (QVector<quint32> {300, 301, 302, 303, 304, 310, 311, 312, 313, 314}));
    QCOMPARE(second.values.mid(0, 5), QVector<double>(5, 2.0));
    QCOMPARE(second.values.mid(5), QVector<double>(5, 1.0));

    // The passes, under the passers' ids.
    auto passesOf = [&m](quint64 player) {
        QList<PassRow> rows;
        Track* track = trackOf(*m, player, Track::FOOTBALL_PASSES);
        if (!track)
            return rows;
        const VectorSamplePairs pairs = track->getVectorSamplePairs();
        for (int i = 0; i < pairs.first.size(); ++i)
            rows.append(PassRow {double(pairs.first.at(i))} + pairs.second.at(i));
        return rows;
    };
    QCOMPARE(passesOf(0x10), (QList<PassRow> {{104, 300, 1, 1}}));
    QCOMPARE(passesOf(0x20), (QList<PassRow> {{314, 500, 2, 0}}));
    QCOMPARE(passesOf(0x30), (QList<PassRow> {{504, 700, 3, 1}}));
    QCOMPARE(passesOf(0x40), QList<PassRow> {});

    // Stored: a reloaded measurement has them too.
    auto back = std::make_unique<Measurement>(nullptr, m->getMeasurementID());
    QVERIFY(back->loadSelfFromDisk());
    back->loadMeasurementDataFromDisk();
    QCOMPARE(
        samplesOf(*back, 0x20, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER).numbers, second.numbers);
    QVERIFY(trackOf(*back, 0x10, Track::FOOTBALL_PASSES));
}

void TestFootballProcessor::unificationOnlyAndTagsWithoutTimes()
{
    // Without times of arrival a touch keeps its own sample number; ProcessorId 2563 unifies
    // and finds no passes.
    std::unique_ptr<Measurement> m = match({{0, true, 50}, {2, false, 80}}, false);
    FootballProcessor processor;
    processor.setInputMeasurement(m.get());
    for (const Player& p : kPlayers) {
        processor.calcBallContactOnlyMag(p.left);
        processor.calcBallContactOnlyMag(p.right);
    }
    processor.setAttribute(QStringLiteral("ProcessorId"), 2563);
    processor.startProcessing();
    QCOMPARE(samplesOf(*m, 0x10, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER).numbers,
        (QVector<quint32> {50, 51, 52, 53, 54}));
    QCOMPARE(samplesOf(*m, 0x30, Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER).values,
        QVector<double>(5, 2.0));
    QVERIFY(!trackOf(*m, 0x10, Track::FOOTBALL_PASSES));
    QCOMPARE(processor.SetupIdentifier(), QStringLiteral("Passes "));
    QCOMPARE(processor.AppIdentifier(), QStringLiteral("Football"));
}

ORVANI_TEST_MAIN(TestFootballProcessor)
#include "tst_footballprocessor.moc"
