// Bed occupancy: the four numeric routines and the decision on blocks worked out independently
// (fixtures/make_bed_fixtures.py), and the block handling around them.
#include "OrvaniTest.h"
#include "Sanvik/Dsp/AlgoV2Library.h"
#include "Sanvik/Dsp/medianFilter.h"
#include "Sanvik/Dsp/mixgaussProb.h"
#include "Sanvik/Dsp/preprocessData.h"
#include "Sanvik/Dsp/viterbiPath.h"

#include <QSignalSpy>

#include <array>
#include <cmath>
#include <vector>

namespace {

// One recorded block with the expected result of every stage: 50 samples of 8 cells in cells, then
// 50 values, 50 smoothed values, the likelihoods, one state per sample in path and the final
// decision.
struct Block
{
    QString name;
    std::vector<int32_t> cells;
    std::vector<float> values;
    std::vector<float> smoothed;
    std::vector<float> likelihood; // two rows of 50
    std::vector<int32_t> path;
    bool occupied = false;
};

// Converts each entry through double; an entry that is not a number becomes 0.
template <typename T> std::vector<T> numbers(const QJsonArray& array)
{
    std::vector<T> result;
    for (const QJsonValue& value : array)
        result.push_back(T(value.toDouble()));
    return result;
}

QList<Block> loadBlocks()
{
    QFile file(QStringLiteral(ORVANI_HOSPITAL_FIXTURES "/bed_occupancy.json"));
    // An empty list is the failure report: initTestCase then stops at its size check, and Qt Test
    // runs none of the tests.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Block> blocks;
    for (const QJsonValue& entry :
        QJsonDocument::fromJson(file.readAll()).object().value("blocks").toArray()) {
        const QJsonObject o = entry.toObject();
        Block block;
        block.name = o.value("name").toString();
        block.cells = numbers<int32_t>(o.value("cells").toArray());
        block.values = numbers<float>(o.value("values").toArray());
        block.smoothed = numbers<float>(o.value("smoothed").toArray());
        for (const QJsonValue& row : o.value("likelihood").toArray()) {
            const auto values = numbers<float>(row.toArray());
            // The rows are stored one after the other, entries 0 to 49 for state 0 and 50 to 99
            // for state 1, which is the layout mixgaussProb writes and viterbiPath reads.
            block.likelihood.insert(block.likelihood.end(), values.begin(), values.end());
        }
        block.path = numbers<int32_t>(o.value("path").toArray());
        block.occupied = o.value("occupied").toBool();
        blocks.append(block);
    }
    return blocks;
}

// Index 0 is the empty bed and index 1 the occupied one. These four tables are what the fixture's
// stages were checked with, so changing them means new fixtures.
const float kMu[2] = {230409.03f, 726037.5f};
// Variances, not standard deviations: the roots are about 23630 and 69532.
const float kSigma[2] = {558391488.0f, 4834702336.0f};
const float kPrior[2] = {0.5f, 0.5f};
// Stored by rows, from state to state. Each row adds up to 1, 0.9969317 + 0.0030683 for the empty
// bed, and staying in a state is far likelier than leaving it.
const float kTransmat[4] = {0.9969317f, 0.0030683114f, 0.00221831f, 0.9977817f};

// Puts the eight cells of a sample next to each other, sample after sample, as ProvideData expects
// them.
std::vector<int32_t> repeatedSample(const std::array<int32_t, 8>& sample, int samples)
{
    std::vector<int32_t> cells;
    for (int t = 0; t < samples; ++t)
        cells.insert(cells.end(), sample.begin(), sample.end());
    return cells;
}

} // namespace

class TestBedOccupancy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fixtures_data();
    void fixtures();
    void medianAtTheEdges();
    void varianceIsAVariance();
    void tiesGoToOccupied();
    void blockHandling();
    void decisionChangesAreSignalledOnce();

private:
    QList<Block> blocks;
};

void TestBedOccupancy::initTestCase()
{
    blocks = loadBlocks();
    QVERIFY(blocks.size() >= 9);
}

// Called after initTestCase, so the blocks are loaded. The row carries an index and not the block
// itself, which would need registering as a meta type.
void TestBedOccupancy::fixtures_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < blocks.size(); ++i)
        QTest::newRow(qPrintable(blocks.at(i).name)) << i;
}

void TestBedOccupancy::fixtures()
{
    QFETCH(int, index);
    const Block& block = blocks.at(index);
    // The calls below read 400 cells through a bare pointer, so the length has to be right first.
    QCOMPARE(int(block.cells.size()), 400);

    std::array<float, 50> values {};
    preprocessData(block.cells.data(), 400, values.data(), 50);
    for (int t = 0; t < 50; ++t)
        QCOMPARE(values[t], block.values[t]);

    std::array<float, 50> smoothed {};
    medianFilter(values.data(), 50, smoothed.data(), 50);
    for (int t = 0; t < 50; ++t)
        QCOMPARE(smoothed[t], block.smoothed[t]);

    std::array<float, 100> likelihood {};
    // Starts from the fixture's smoothed values and not from the ones just computed. viterbiPath
    // likewise gets the fixture's likelihoods, so rounding in one stage does not spread into the
    // next check.
    mixgaussProb(block.smoothed.data(), 50, kMu, 2, kSigma, 2, likelihood.data(), 2, 50);
    for (int i = 0; i < 100; ++i) {
        const float expected = block.likelihood[i];
        // The tolerance is relative because the densities are tiny and differ by orders of
        // magnitude; a fixed one would let small entries pass unchecked.
        QVERIFY2(std::fabs(likelihood[i] - expected) <= 1e-5f * std::fabs(expected),
            qPrintable(
                QStringLiteral("entry %1: %2 against %3").arg(i).arg(likelihood[i]).arg(expected)));
    }

    std::array<int32_t, 50> path {};
    viterbiPath(kPrior, 2, kTransmat, 2, 2, block.likelihood.data(), 2, 50, path.data(), 50);
    QCOMPARE(std::vector<int32_t>(path.begin(), path.end()), block.path);

    // The same cells once more through the whole chain, as an owner of the object uses it: hand
    // over a block, evaluate it, read the decision.
    AlgoV2Library algo;
    QSignalSpy changed(&algo, &AlgoV2Library::occupiedChanged);
    QCOMPARE(algo.ProvideData(block.cells.data(), 8, 50), 1u);
    QCOMPARE(algo.DetectBedOccupancy(), 1u);
    QCOMPARE(algo.GetIsOccupied(), block.occupied ? 1u : 0u);
    // A fresh object starts not occupied: only an occupied decision is a change.
    QCOMPARE(changed.count(), block.occupied ? 1 : 0);
}

void TestBedOccupancy::medianAtTheEdges()
{
    std::array<float, 50> values {};
    for (int i = 0; i < 50; ++i)
        values[i] = float(100 + i);
    std::array<float, 50> smoothed {};
    // The filter takes the median of nine values, four on each side, and treats those beyond the
    // ends as 0.
    medianFilter(values.data(), 50, smoothed.data(), 50);
    // Four zeros and 100..104: the smallest of the five values.
    QCOMPARE(smoothed[0], 100.0f);
    QCOMPARE(smoothed[1], 101.0f); // three zeros and 100..105
    QCOMPARE(smoothed[25], 125.0f);
    // The last window holds 145 to 149 and four zeros, so the fifth smallest is 145. Towards the
    // end the result falls behind the input.
    QCOMPARE(smoothed[49], 145.0f);

    // -2 is entered as -1.
    std::array<float, 9> small {-2, -2, -2, -2, -2, -2, -2, -2, -2};
    std::array<float, 9> out {};
    medianFilter(small.data(), 9, out.data(), 9);
    // The middle one of nine values has a full window without padding zeros, so the result can
    // come only from the entered values.
    QCOMPARE(out[4], -1.0f);
}

void TestBedOccupancy::varianceIsAVariance()
{
    // One standard deviation above the empty-bed mean: the quadratic term is 1.
    const float x = kMu[0] + std::sqrt(kSigma[0]);
    float likelihood[2] = {};
    mixgaussProb(&x, 1, kMu, 2, kSigma, 2, likelihood, 2, 1);
    // The log of the normal density: minus half of log(2 pi), minus half the log of the variance,
    // minus half the quadratic term. The result is about 1.02e-5. Reading kSigma as a standard
    // deviation would give around 7e-10.
    const double expected = std::exp(-0.9189385332046727 - 0.5 * std::log(double(kSigma[0])) - 0.5);
    QVERIFY(std::fabs(likelihood[0] - expected) < 1e-3 * expected);
}

void TestBedOccupancy::tiesGoToOccupied()
{
    std::array<float, 100> zero {};
    std::array<int32_t, 50> path {};
    // With all likelihoods 0 neither state is ever ahead, so the outcome shows how ties are
    // settled.
    viterbiPath(kPrior, 2, kTransmat, 2, 2, zero.data(), 2, 50, path.data(), 50);
    for (int32_t state : path)
        QCOMPARE(state, 1);
}

void TestBedOccupancy::blockHandling()
{
    AlgoV2Library algo;
    QSignalSpy changed(&algo, &AlgoV2Library::occupiedChanged);
    // The return value says whether a block was evaluated, not whether the bed is occupied.
    QCOMPARE(algo.DetectBedOccupancy(), 0u); // no block yet
    // The cells of a sample add up to 720000, close to kMu[1]. With 51 samples the data is long
    // enough for each call below.
    const auto occupied
        = repeatedSample({60000, 120000, 110000, 70000, 65000, 115000, 105000, 75000}, 51);

    // 49 and 51 samples are taken, but not evaluated.
    for (quint32 samples : {49u, 51u}) {
        QCOMPARE(algo.ProvideData(occupied.data(), 8, samples), 1u);
        QCOMPARE(algo.DetectBedOccupancy(), 0u);
    }
    QCOMPARE(changed.count(), 0);
    QCOMPARE(algo.GetIsOccupied(), 0u);

    // A refused block keeps the stored one.
    QCOMPARE(algo.ProvideData(occupied.data(), 8, 50), 1u);
    QCOMPARE(algo.ProvideData(occupied.data(), 7, 50), 0u);
    QCOMPARE(algo.ProvideData(occupied.data(), 8, 0), 0u);
    QCOMPARE(algo.ProvideData(nullptr, 8, 50), 0u);
    // Returns 1 because the 50 samples from before the three refusals are still stored.
    QCOMPARE(algo.DetectBedOccupancy(), 1u);
    QCOMPARE(algo.GetIsOccupied(), 1u);
}

void TestBedOccupancy::decisionChangesAreSignalledOnce()
{
    AlgoV2Library algo;
    QSignalSpy changed(&algo, &AlgoV2Library::occupiedChanged);
    const auto occupied
        = repeatedSample({60000, 120000, 110000, 70000, 65000, 115000, 105000, 75000}, 50);
    // Eight times 28800 is 230400, close to kMu[0].
    const auto empty = repeatedSample({28800, 28800, 28800, 28800, 28800, 28800, 28800, 28800}, 50);

    std::vector<int32_t> copy = occupied;
    QCOMPARE(algo.ProvideData(copy.data(), 8, 50), 1u);
    copy.assign(copy.size(), 0); // the object keeps its own copy
    QCOMPARE(algo.DetectBedOccupancy(), 1u);
    // Evaluating does not use up the block. The second call reaches the same decision, so it
    // succeeds without another signal.
    QCOMPARE(algo.DetectBedOccupancy(), 1u);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);

    QCOMPARE(algo.ProvideData(empty.data(), 8, 50), 1u);
    QCOMPARE(algo.DetectBedOccupancy(), 1u);
    // Going back to empty is a change as well and is signalled with false.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QCOMPARE(algo.GetIsOccupied(), 0u);
}

ORVANI_TEST_MAIN(TestBedOccupancy)
#include "tst_bedoccupancy.moc"
