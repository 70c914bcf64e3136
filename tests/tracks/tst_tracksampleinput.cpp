/*
 * Feeds device bytes into tracks and checks what is stored, how far the read offset moves and
 * which signals go out. A typical test sets width, sampling mode or live flag, calls
 * parseAndStoreSample with bytes and an offset, and reads the value back through an exact lookup.
 * Parsed values are expected after scaling and after the corrections for quaternions, target
 * counts and squat jumps, while values added directly skip the corrections. The last tests send
 * bytes through TrackChunk::parseIntoBlock, where samples can wait in a block until addBlock
 * stores them, and demand the same result as single parsing.
 */
#include "Datalayer/TrackSampleBlock.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "OrvaniTest.h"
#include "TrackTestSupport.h"

#include <QRandomGenerator>
#include <QSignalSpy>

#include <cmath>

using namespace TrackTest;

namespace {

// Lets the rows spell samples as they arrive, high byte first: 0190 is 400.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Looks up with distance 0, so a neighbour never stands in. A missing sample gives 0.0 like a
// stored zero, and the optional flag tells the two apart.
double storedScalar(Track& track, quint32 sampleNumber, bool* found = nullptr)
{
    bool exact = false;
    const double value = track.getScalarSample(sampleNumber, &exact, nullptr, 0);
    if (found)
        *found = exact;
    return value;
}

} // namespace

class TestTrackSampleInput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scalarValuesOfEveryWidth_data();
    void scalarValuesOfEveryWidth();
    void samplingModeChoosesTheScale_data();
    void samplingModeChoosesTheScale();
    void quaternionsAreNormalised_data();
    void quaternionsAreNormalised();
    void quaternionNormalisationRoundsEveryStepToFloat();
    void implausibleTargetCountsAreCut();
    void shortVectorIsDropped();
    void radioPayloadIsHandedOn();
    void liveValuesFollowTheHook();
    void liveValueIsTheNewestOfABurst_data();
    void liveValueIsTheNewestOfABurst();
    void settingOneColumn();
    void sameSampleNumberReplaces();
    void squatJumpStoresTheHeight_data();
    void squatJumpStoresTheHeight();
    void blockParsingKeepsTheOrderOfArrival();
    void blockParsingStoresWhatSingleParsingStores_data();
    void blockParsingStoresWhatSingleParsingStores();

private:
    std::unique_ptr<Session> session;
};

void TestTrackSampleInput::init()
{
    session = std::make_unique<Session>();
    QVERIFY(session->isValid());
}

void TestTrackSampleInput::cleanup()
{
    deliverRegistryCalls();
    session.reset();
}

void TestTrackSampleInput::scalarValuesOfEveryWidth_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<double>("expected");
    // The magnetometer is signed with the catalogue factor 0.15, the heart rate unsigned with 1.
    const int mag = Track::MPU9250_MAG_X_RAW;
    const int hr = Track::BLE_HEARTRATE;
    const double f = 0.15;
    // One byte ff reads as -1 on the signed track and as 255 on the unsigned one, where the factor
    // 1 leaves it as it is.
    QTest::newRow("1 signed") << mag << 1 << hex("ff") << true << -1 * f;
    QTest::newRow("1 unsigned") << hr << 1 << hex("ff") << true << 255.0;
    // Shows the byte order too: fffe is -2 with the high byte first, but would be -257 with the
    // low byte first.
    QTest::newRow("2 signed") << mag << 2 << hex("fffe") << true << -2 * f;
    QTest::newRow("2 unsigned") << hr << 2 << hex("fffe") << true << 65534.0;
    QTest::newRow("4 signed") << mag << 4 << hex("80000000") << true << -2147483648.0 * f;
    QTest::newRow("4 unsigned") << hr << 4 << hex("ffffffff") << true << 4294967295.0;
    // Five bytes are always taken as unsigned.
    QTest::newRow("5 signed track") << mag << 5 << hex("8000000001") << true
                                    << 549755813889.0 * f;
    QTest::newRow("5 unsigned") << hr << 5 << hex("0102030405") << true << 4328719365.0;
    QTest::newRow("8 signed") << mag << 8 << hex("fffffffffffffffd") << true << -3 * f;
    // This is 2 to the power 32, so a reader that kept only the lower four bytes would return 0.
    QTest::newRow("8 unsigned") << hr << 8 << hex("0000000100000000") << true << 4294967296.0;
    // A width no reader has a form for is passed over whole, so that the values behind it are
    // read from their own places; too few bytes for a known width take nothing.
    QTest::newRow("width 3 unknown") << hr << 3 << hex("010203") << false << 0.0;
    QTest::newRow("too few bytes") << mag << 4 << hex("010203") << false << 0.0;
}

void TestTrackSampleInput::scalarValuesOfEveryWidth()
{
    QFETCH(int, id);
    QFETCH(int, width);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stored);
    QFETCH(double, expected);
    auto track = makeTrack(Track::TrackIDs(id));
    track->setTrackWidth(quint8(width));
    const QByteArray data = QByteArray(1, '\x55') + bytes; // read behind a leading byte
    quint64 offset = 1;
    track->parseAndStoreSample(7, data, offset);
    const bool passedOver = width == 3;
    // Behind the leading byte the offset moves from 1 to 1 + width if a value was read, and also
    // for the unknown width 3, where it ends at 4. With three bytes for a width of 4 it stays at
    // 1, so a caller looping over the bytes must not count on progress.
    QCOMPARE(offset, stored || passedOver ? quint64(1 + width) : quint64(1));
    bool found = false;
    QCOMPARE(storedScalar(*track, 7, &found), expected);
    QCOMPARE(found, stored);
    QCOMPARE(track->getNumberOfSamples(), quint64(stored ? 1 : 0));
}

void TestTrackSampleInput::samplingModeChoosesTheScale_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("config");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<double>>("expected");
    // Not plain 10: lists are compared element by element with ==, so the vector rows need the
    // very double that the scaling yields.
    const double ten = 10.000000000000002;
    // 0800 is 2048, so one unit is 2048 raw steps here; the next row, 4000 or 16384 for the same
    // 1.0, shows the finer scale.
    QTest::newRow("acc high range") << int(Track::MPU9250_ACC_X_RAW) << 4 << hex("0800")
                                    << QList<double> {1.0};
    QTest::newRow("acc fusion 6 axis") << int(Track::MPU9250_ACC_X_RAW) << 3 << hex("4000")
                                       << QList<double> {1.0};
    QTest::newRow("acc mpl low range") << int(Track::MPU9250_ACC_Z_MPL) << 0 << hex("c000")
                                       << QList<double> {-1.0};
    QTest::newRow("acc unknown mode") << int(Track::MPU9250_ACC_X_RAW) << 7 << hex("0005")
                                      << QList<double> {5.0};
    // 0148 is 328 and the next row's 00a4 is 164, both for 10, so the steps per unit are 32.8 and
    // 16.4.
    QTest::newRow("gyr low range") << int(Track::MPU9250_GYR_X_RAW) << 1 << hex("0148")
                                   << QList<double> {ten};
    QTest::newRow("gyr high range") << int(Track::MPU9250_GYR_Y_RAW) << 2 << hex("00a4")
                                    << QList<double> {ten};
    QTest::newRow("gyr vector columns") << int(Track::MPU9250_GYR_XYZ_MPL) << 6
                                        << hex("00a4ff5c0000") << QList<double> {ten, -ten, 0.0};
    QTest::newRow("acc vector columns") << int(Track::MPU9250_ACC_XYZ_RAW) << 4
                                        << hex("08001000f800") << QList<double> {1.0, 2.0, -1.0};
    // Mode 4 changes the acceleration scale above but must leave the magnetometer at its 0.15:
    // 0014 is 20, giving 3.0.
    QTest::newRow("other ids keep theirs") << int(Track::MPU9250_MAG_X_RAW) << 4 << hex("0014")
                                           << QList<double> {20 * 0.15};
}

void TestTrackSampleInput::samplingModeChoosesTheScale()
{
    QFETCH(int, id);
    QFETCH(int, config);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<double>, expected);
    auto track = makeTrack(Track::TrackIDs(id));
    track->setTrackWidth(2);
    track->setConfigIndex(quint8(config));
    quint64 offset = 0;
    track->parseAndStoreSample(1, bytes, offset);
    QCOMPARE(offset, quint64(bytes.size()));
    if (track->getType() == Vector)
        QCOMPARE(track->getVectorSample(1, nullptr, nullptr, 0, {}), expected);
    else
        QCOMPARE(storedScalar(*track, 1), expected.first());
}

void TestTrackSampleInput::quaternionsAreNormalised_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<double>>("expected");
    // Device order z, y, x, w; stored w, x, -y, -z in single precision.
    QTest::newRow("unit z") << int(Track::MPU9250_FUS_Q_DMP)
                            << hex("00000002000000000000000000000000")
                            << QList<double> {0.0, 0.0, 0.0, -1.0};
    // Raw x is 3 and w is 4, so the length is 5 and the quotients are 0.8 and 0.6. The long
    // decimals are those numbers rounded to float and widened back to double.
    QTest::newRow("w and x") << int(Track::MPU9250_FUS_Q_FUS)
                             << hex("00000000000000000000000300000004")
                             << QList<double> {0.800000011920929, 0.6000000238418579, 0.0, 0.0};
    QTest::newRow("already unit") << int(Track::MPU9250_FUS_Q_FUS)
                                  << hex("00000000000000010000000000000000")
                                  << QList<double> {0.0, 0.0, -1.0, 0.0};
    QTest::newRow("zero stays") << int(Track::MPU9250_FUS_Q_DMP)
                                << hex("00000000000000000000000000000000")
                                << QList<double> {0.0, 0.0, 0.0, 0.0};
    // The correction goes by track id: this one also has four columns, but keeps device order and
    // length.
    QTest::newRow("other vectors untouched") << int(Track::DSP_QUAT_MADGWICK)
                                             << hex("00000002000000000000000000000000")
                                             << QList<double> {2.0, 0.0, 0.0, 0.0};
}

void TestTrackSampleInput::quaternionsAreNormalised()
{
    QFETCH(int, id);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<double>, expected);
    auto track = makeTrack(Track::TrackIDs(id));
    QCOMPARE(track->getTrackWidth(), quint8(16));
    quint64 offset = 0;
    track->parseAndStoreSample(3, bytes, offset);
    QCOMPARE(track->getVectorSample(3, nullptr, nullptr, 0, {}), expected);
}

void TestTrackSampleInput::quaternionNormalisationRoundsEveryStepToFloat()
{
    // Many random raw quaternions (most near unit length, as a sensor sends them, some far off)
    // against a reference that rounds every product, sum, root and quotient to float. The
    // columns as the track reads them come from a quaternion track that is stored unchanged.
    auto fused = makeTrack(Track::MPU9250_FUS_Q_FUS);
    auto plain = makeTrack(Track::DSP_QUAT_MADGWICK);
    // The fixed seed repeats the same sequence in each run, so a sample number from a failure
    // leads to the same bytes again.
    QRandomGenerator random(0x9e3779b9);
    // Every intermediate result has to pass through here; left as a double, it would carry extra
    // digits into the next step and the last bit could differ.
    const auto rounded = [](double value) { return float(value); };
    int normalised = 0;
    for (quint32 n = 0; n < 20000; ++n) {
        const double spread = n % 10 == 0 ? 2.0 : 0.001;
        QByteArray bytes;
        for (int c = 0; c < 4; ++c) {
            const double unit = random.generateDouble() * 2 - 1;
            // The factor on unit lies between 0 and 2 for every tenth sample and within 0.0005 of
            // 1 for the rest. The raw value therefore stays within 2 to the power 30 and fits a
            // qint32.
            const qint32 raw = qint32(unit * (1 + spread * (random.generateDouble() - 0.5)) * 0x20000000);
            // Writes the four bytes high byte first, by shifts of 24, 16, 8 and 0; the cast to
            // quint32 keeps the sign out of the shift.
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.append(char(quint32(raw) >> shift));
        }
        quint64 offset = 0;
        fused->parseAndStoreSample(n, bytes, offset);
        offset = 0;
        plain->parseAndStoreSample(n, bytes, offset);
        const QList<double> columns = plain->getVectorSample(n, nullptr, nullptr, 0, {});
        QCOMPARE(columns.size(), 4);

        float w = rounded(columns.at(3));
        float x = rounded(columns.at(2));
        float y = rounded(columns.at(1));
        float z = rounded(columns.at(0));
        // The product of two floats fits a double exactly, so it is rounded just once, on the way
        // to float. Summing in the order w, x, y, z matters as well, since rounded sums depend on
        // it.
        float squared = rounded(double(w) * w);
        squared = rounded(double(squared) + rounded(double(x) * x));
        squared = rounded(double(squared) + rounded(double(y) * y));
        squared = rounded(double(squared) + rounded(double(z) * z));
        // Left undivided are a squared length within 0.00001 of 1, taken as unit already, and one
        // that close to 0, where a quotient would mean nothing. The bound is that of qFuzzyIsNull
        // for float; the double form is far stricter, so both arguments must be floats.
        if (!qFuzzyIsNull(rounded(double(squared) - 1.0)) && !qFuzzyIsNull(squared)) {
            const float length = rounded(std::sqrt(double(squared)));
            w = rounded(double(w) / length);
            x = rounded(double(x) / length);
            y = rounded(double(y) / length);
            z = rounded(double(z) / length);
            ++normalised;
        }
        const QList<double> expected {double(w), double(x), double(-y), double(-z)};
        const QList<double> stored = fused->getVectorSample(n, nullptr, nullptr, 0, {});
        // Compared with !=, not with a fuzzy test, because a difference in the last bit is just
        // what this test looks for.
        if (stored != expected) {
            // Seventeen digits identify a double beyond doubt. The stored list is read with
            // value(), which gives 0 where a missing sample left it empty.
            QFAIL(qPrintable(QStringLiteral("sample %1: raw %2 stored (%3) expected (%4)")
                                 .arg(n)
                                 .arg(QString::fromLatin1(bytes.toHex()))
                                 .arg(QStringList {QString::number(stored.value(0), 'g', 17),
                                     QString::number(stored.value(1), 'g', 17),
                                     QString::number(stored.value(2), 'g', 17),
                                     QString::number(stored.value(3), 'g', 17)}
                                          .join(QLatin1Char(' ')))
                                 .arg(QStringList {QString::number(expected.at(0), 'g', 17),
                                     QString::number(expected.at(1), 'g', 17),
                                     QString::number(expected.at(2), 'g', 17),
                                     QString::number(expected.at(3), 'g', 17)}
                                          .join(QLatin1Char(' ')))));
        }
    }
    QVERIFY(normalised > 10000); // the normalising path was taken, not only the unit shortcut
}

void TestTrackSampleInput::implausibleTargetCountsAreCut()
{
    auto track = makeTrack(Track::DSP_MEREL_COUNTS_Y_TARGET);
    track->setTrackWidth(2);
    quint64 offset = 0;
    // 05dc is 1500 and is stored as 1000; 03e8 is 1000 and stays. The offset moves on from the
    // first call to the second, so both calls can take the same bytes.
    track->parseAndStoreSample(1, hex("05dc03e8"), offset); // 1500
    track->parseAndStoreSample(2, hex("05dc03e8"), offset); // 1000
    QCOMPARE(storedScalar(*track, 1), 1000.0);
    QCOMPARE(storedScalar(*track, 2), 1000.0);
    // Only parsed device values pass the correction.
    track->addScalarSample(3, 1500.0);
    QCOMPARE(storedScalar(*track, 3), 1500.0);
}

void TestTrackSampleInput::shortVectorIsDropped()
{
    auto track = makeTrack(Track::MPU9250_ACC_XYZ_RAW); // three 2-byte columns
    QCOMPARE(track->getTrackWidth(), quint8(6));
    quint64 offset = 0;
    // Five bytes hold two columns and half of the third. The sample is dropped whole, without
    // keeping the two that could be read.
    track->parseAndStoreSample(1, hex("0001000200"), offset);
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
    QVERIFY(offset < 5);
}

void TestTrackSampleInput::radioPayloadIsHandedOn()
{
    auto track = makeTrack(Track::DW1000_TOA_PAYLOAD);
    QCOMPARE(track->getType(), DecaBlob);
    QSignalSpy blobs(track.get(), &Track::foundBlob);
    QByteArray data(70, '\x01');
    data[2] = '\x02';
    quint64 offset = 2;
    track->parseAndStoreSample(1, data, offset);
    // Each payload takes 63 bytes: 2 + 63 is 65, and 65 + 63 is 128 although the data has 70. The
    // second blob carries the remaining 5 bytes, so a loop over the data has to stop at an offset
    // past the size, not just at it.
    QCOMPARE(offset, quint64(65));
    track->parseAndStoreSample(2, data, offset);
    QCOMPARE(offset, quint64(128)); // past the end: the short rest still goes on
    QCOMPARE(blobs.count(), 2);
    QCOMPARE(blobs.at(0).at(0).toByteArray(), data.mid(2, 63));
    QCOMPARE(blobs.at(1).at(0).toByteArray(), data.mid(65));
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
}

void TestTrackSampleInput::liveValuesFollowTheHook()
{
    std::unique_ptr<Track> track(Track::constructFromID(Track::DSP_SQUAT_JUMP_TIME));
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(kSerial);
    track->setTrackWidth(2);
    QSignalSpy scalars(track.get(), QOverload<quint32, double>::of(&Track::newLiveValue));
    quint64 offset = 0;
    track->parseAndStoreSample(1, hex("0190"), offset); // 400 ms
    QCOMPARE(scalars.count(), 0);

    track->setDoEmitUpdates(true);
    offset = 0;
    track->parseAndStoreSample(2, hex("0190"), offset);
    QCOMPARE(scalars.count(), 1);
    QCOMPARE(scalars.at(0).at(0).toUInt(), quint32(Track::DSP_SQUAT_JUMP_TIME));
    // The listener gets the corrected height as stored, not the raw 400.
    QCOMPARE(scalars.at(0).at(1).toDouble(), storedScalar(*track, 2));

    auto vector = makeTrack(Track::MPU9250_ACC_XYZ_RAW);
    vector->setDoEmitUpdates(true);
    QSignalSpy vectors(vector.get(), QOverload<quint32, QList<double>>::of(&Track::newLiveValue));
    offset = 0;
    vector->parseAndStoreSample(1, hex("000100020003"), offset);
    QCOMPARE(vectors.count(), 1);
    QCOMPARE(vectors.at(0).at(1).value<QList<double>>(), (QList<double> {1.0, 2.0, 3.0}));
}

// Live values go out at most once per interval: a burst of samples parsed within one (a frame
// of many samples, a link that delivers in lumps) ends with its last value on the screen, not
// with the one that happened to open the interval; so does the next burst.
void TestTrackSampleInput::liveValueIsTheNewestOfABurst_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("sample"); // one sample of raw value 1; sample n carries n
    QTest::newRow("scalar") << int(Track::MPU9250_MAG_X_RAW) << hex("0001");
    QTest::newRow("vector") << int(Track::MPU9250_ACC_XYZ_RAW) << hex("000100010001");
}

void TestTrackSampleInput::liveValueIsTheNewestOfABurst()
{
    QFETCH(int, id);
    QFETCH(QByteArray, sample);
    auto track = makeTrack(Track::TrackIDs(id));
    track->setTrackWidth(2);
    track->setDoEmitUpdates(true);
    QList<double> shown; // the first column of every live value, in the order they went out
    connect(track.get(), QOverload<quint32, double>::of(&Track::newLiveValue), this,
        [&shown](quint32, double value) { shown.append(value); }, Qt::DirectConnection);
    connect(track.get(), QOverload<quint32, QList<double>>::of(&Track::newLiveValue), this,
        [&shown](quint32, const QList<double>& values) { shown.append(values.value(0)); },
        Qt::DirectConnection);
    // Raw value n as the sample's bytes (every column the same).
    const auto bytesOf = [&sample](quint32 n) {
        QByteArray bytes = sample;
        for (int at = 0; at + 1 < bytes.size(); at += 2) {
            bytes[at] = char(n >> 8);
            bytes[at + 1] = char(n & 0xFF);
        }
        return bytes;
    };
    // Read back from the track, so the expectation includes its scaling: sample 20 of the scalar
    // row is 3.0.
    const auto stored = [&track](quint32 n) {
        return track->getType() == Vector
            ? track->getVectorSample(n, nullptr, nullptr, 0, {}).value(0)
            : storedScalar(*track, n);
    };
    quint32 next = 1;
    for (int burst = 0; burst < 2; ++burst) {
        // The numbers run on, 1 to 20 and then 21 to 40, so the second burst cannot pass with the
        // value left from the first.
        const quint32 last = next + 20;
        for (; next < last; ++next) {
            quint64 offset = 0;
            track->parseAndStoreSample(next, bytesOf(next), offset);
        }
        // Waits with the event loop running, since the last value may go out only after the
        // parsing is over. While nothing has been shown, value(-1) gives 0.0 where at() would
        // fail.
        QTRY_COMPARE_WITH_TIMEOUT(shown.value(shown.size() - 1), stored(last - 1), 2000);
        const int count = shown.size();
        QTest::qWait(int(3 * Track::kLiveValueIntervalMs)); // the burst is over: nothing else
        QCOMPARE(shown.size(), count);
    }
}

void TestTrackSampleInput::settingOneColumn()
{
    auto track = makeTrack(Track::MPU9250_FUS_Q_DMP); // four columns
    // The number comes first, then the column, then the value. Columns not given yet are 0, and a
    // later call for the same number changes its own column alone.
    track->AddVectorSample(5, 2, 7.5);
    QCOMPARE(track->getVectorSample(5, nullptr, nullptr, 0, {}), (QList<double> {0, 0, 7.5, 0}));
    track->AddVectorSample(5, 0, -1.0);
    track->AddVectorSample(6, 3, 4.0);
    QCOMPARE(track->getVectorSample(5, nullptr, nullptr, 0, {}), (QList<double> {-1, 0, 7.5, 0}));
    QCOMPARE(track->getVectorSample(6, nullptr, nullptr, 0, {}), (QList<double> {0, 0, 0, 4.0}));

    // Columns run from 0 to 3. The message has to be expected before the call that logs it, and
    // the refused call must not leave an empty sample 7 behind.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Column 4 of track .* does not exist"));
    track->AddVectorSample(7, 4, 1.0);
    QCOMPARE(track->getNumberOfSamples(), quint64(2));
}

void TestTrackSampleInput::sameSampleNumberReplaces()
{
    auto track = makeTrack(Track::MPU9250_MAG_X_RAW);
    track->setTrackWidth(2);
    quint64 offset = 0;
    // The offset carries on, so the first call stores 1 and the second 2 under the same number;
    // one sample with the later value remains.
    track->parseAndStoreSample(9, hex("00010002"), offset);
    track->parseAndStoreSample(9, hex("00010002"), offset);
    QCOMPARE(track->getNumberOfSamples(), quint64(1));
    QCOMPARE(storedScalar(*track, 9), 2 * 0.15);
}

void TestTrackSampleInput::squatJumpStoresTheHeight_data()
{
    QTest::addColumn<QByteArray>("flightTime");
    QTest::addColumn<double>("height");
    // Height from flight time, g * t * t / 8, in centimetres: 0.4 s gives 0.1962 m, so 19.62.
    QTest::newRow("400 ms") << hex("0190") << 0.4 * 0.4 * 9.81 * 0.125 * 100;
    QTest::newRow("0 ms") << hex("0000") << 0.0;
}

void TestTrackSampleInput::squatJumpStoresTheHeight()
{
    QFETCH(QByteArray, flightTime);
    QFETCH(double, height);
    std::unique_ptr<Track> track(Track::constructFromID(Track::DSP_SQUAT_JUMP_TIME));
    QVERIFY(qobject_cast<SquatJumpTrack*>(track.get()));
    // Not every squat jump id leads to the subclass; a track made for the state id must not be
    // one.
    QVERIFY(!qobject_cast<SquatJumpTrack*>(makeTrack(Track::DSP_SQUAT_JUMP_STATE).get()));
    track->setMeasurementId(kMeasurement);
    track->setDeviceSerial(kSerial);
    track->setTrackWidth(2);
    quint64 offset = 0;
    track->parseAndStoreSample(1, flightTime, offset);
    QVERIFY(qAbs(storedScalar(*track, 1) - height) < 1e-12);
    if (height > 0)
        QVERIFY(qAbs(storedScalar(*track, 1) - 19.62) < 1e-9);
    // Added directly, a value is stored as given.
    track->addScalarSample(2, 400.0);
    QCOMPARE(storedScalar(*track, 2), 400.0);
}

// A sample that cannot wait in a block (here: while live listeners are served) is stored after
// what waits, so a later value of the same number is the one kept.
void TestTrackSampleInput::blockParsingKeepsTheOrderOfArrival()
{
    auto track = makeTrack(Track::MPU9250_MAG_X_RAW); // signed, factor 0.15
    track->setTrackWidth(2);
    QSignalSpy live(track.get(), QOverload<quint32, double>::of(&Track::newLiveValue));
    TrackSampleBlock block;
    const QByteArray data = hex("0001000200030004");
    quint64 offset = 0;
    TrackChunk::parseIntoBlock(track.get(), block, 1, data, offset);
    TrackChunk::parseIntoBlock(track.get(), block, 5, data, offset);
    QCOMPARE(block.size(), 2);
    QCOMPARE(track->getNumberOfSamples(), quint64(0)); // waiting, not stored yet

    // From here on samples may not wait. The next call first stores the waiting 1 and 2 and then
    // 3; in the other order the 2 would overwrite the 3 at number 5.
    track->setDoEmitUpdates(true);
    TrackChunk::parseIntoBlock(track.get(), block, 5, data, offset); // 3: replaces the waiting 2
    QVERIFY(block.isEmpty());
    // One signal for the sample parsed now; the two that were flushed from the block announce
    // nothing.
    QCOMPARE(live.count(), 1);
    track->setDoEmitUpdates(false);
    TrackChunk::parseIntoBlock(track.get(), block, 6, data, offset);
    // A block does not empty itself at the end: without this call sample 6 would stay behind.
    TrackChunk::addBlock(track.get(), block);
    QCOMPARE(offset, quint64(8));
    QCOMPARE(track->getSampleNumbers(), (QVector<quint32> {1, 5, 6}));
    QCOMPARE(storedScalar(*track, 1), 1 * 0.15);
    QCOMPARE(storedScalar(*track, 5), 3 * 0.15);
    QCOMPARE(storedScalar(*track, 6), 4 * 0.15);
}

void TestTrackSampleInput::blockParsingStoresWhatSingleParsingStores_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("bytes");
    // Scalar with the squat-jump correction, three columns, the quaternion correction (stored at
    // once), a value cut off by the end of the bytes.
    QTest::newRow("squat jump") << int(Track::DSP_SQUAT_JUMP_TIME) << 2 << hex("01900064012c");
    // Two samples of six bytes and two bytes left over. A width of 0 means the track keeps its
    // own.
    QTest::newRow("three columns")
        << int(Track::MPU9250_ACC_XYZ_RAW) << 0 << hex("000100020003fffffffefffd0007");
    QTest::newRow("quaternion") << int(Track::MPU9250_FUS_Q_FUS) << 0
                                << hex("00000000000000000000000300000004"
                                       "00000002000000000000000000000000");
    QTest::newRow("cut off") << int(Track::MPU9250_MAG_X_RAW) << 4 << hex("0000000100000002ffff");
}

void TestTrackSampleInput::blockParsingStoresWhatSingleParsingStores()
{
    QFETCH(int, id);
    QFETCH(int, width);
    QFETCH(QByteArray, bytes);
    auto single = makeTrack(Track::TrackIDs(id));
    // Another measurement number keeps the two tracks of the same id apart.
    auto blocked = makeTrack(Track::TrackIDs(id), kMeasurement + 1);
    if (width > 0) {
        single->setTrackWidth(quint8(width));
        blocked->setTrackWidth(quint8(width));
    }
    quint64 singleOffset = 0;
    quint64 blockOffset = 0;
    TrackSampleBlock block;
    // The bound on n is needed: a value cut off by the end leaves the offset where it is, at 8 of
    // 10 in the last row, and the offset alone would never end the loop.
    for (quint32 n = 10; singleOffset < quint64(bytes.size()) && n < 20; ++n) {
        single->parseAndStoreSample(n, bytes, singleOffset);
        TrackChunk::parseIntoBlock(blocked.get(), block, n, bytes, blockOffset);
        QCOMPARE(blockOffset, singleOffset);
    }
    TrackChunk::addBlock(blocked.get(), block);
    QCOMPARE(blocked->getSampleNumbers(), single->getSampleNumbers());
    // Without this, two empty tracks would count as equal.
    QVERIFY(single->getNumberOfSamples() > 0);
    for (quint32 n : single->getSampleNumbers()) {
        if (single->getType() == Vector)
            QCOMPARE(blocked->getVectorSample(n, nullptr, nullptr, 0, {}),
                single->getVectorSample(n, nullptr, nullptr, 0, {}));
        else
            QCOMPARE(storedScalar(*blocked, n), storedScalar(*single, n));
    }
}

ORVANI_TEST_MAIN(TestTrackSampleInput)
#include "tst_tracksampleinput.moc"
