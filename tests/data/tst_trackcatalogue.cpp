/*
 * Checks the track catalogue by looking up settings records by identifier and comparing them with
 * literal expectations. Identifier and enumerator numbers are pinned first, because the later
 * tests use them as lookup keys and as positions in a record's column list. Table-driven tests
 * then compare chosen records and columns field by field, and one loop applies general rules to
 * every named identifier. The remaining tests cover ownership of the columns, translation of
 * labels, and access to the enumerations from QML. A record's columns are heap objects that its
 * holder must free, so lookups go through a small owning wrapper.
 */
#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "OrvaniTest.h"

#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QTranslator>

#include <memory>

namespace {

// Also accepts numbers that no enumerator names, such as 0x0400, so that the fallback record can
// be tested. The argument must stay within 16 bits.
Track::TrackIDs idFrom(quint32 number)
{
    return static_cast<Track::TrackIDs>(number);
}

// A catalogue record whose columns are freed with it.
struct Lookup
{
    // Takes a plain number so that table rows and unnamed ids can be used. An enumerator passed
    // directly converts to quint32 and is cast back by idFrom.
    explicit Lookup(quint32 id)
        : s(TrackSettings::TrackSettingsFromId(idFrom(id)))
    {
    }
    // QCOMPARE and QVERIFY return from the test function when they fail, so freeing here covers
    // those early exits too. A Lookup must not be copied: both copies would hold the same column
    // pointers and both destructors would free them.
    ~Lookup() { s.deleteVectorIndices(); }
    TrackSettings s;
};

// Walks the enumeration's keys rather than its values, so two names with the same number would put
// that number in the list twice. identifierSet checks that this does not happen.
QList<Track::TrackIDs> allIdentifiers()
{
    const QMetaEnum ids = QMetaEnum::fromType<Track::TrackIDs>();
    QList<Track::TrackIDs> list;
    for (int i = 0; i < ids.keyCount(); ++i)
        list.append(idFrom(quint32(ids.value(i))));
    return list;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// itself: it fills the table for the slot it is named after, which then runs once per row.
class TestTrackCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void identifierSet();
    void identifierValues_data();
    void identifierValues();
    void columnEnumerations();
    void entries_data();
    void entries();
    void columns_data();
    void columns();
    void wholeCatalogueIsConsistent();
    void lookupsAreFresh();
    void activityColumns();
    void translatedTexts();
    void enumerationsReachQml();
};

// Adding or removing an identifier means changing the count in both comparisons here, and possibly
// the totals at the end of wholeCatalogueIsConsistent.
void TestTrackCatalogue::identifierSet()
{
    const QMetaEnum ids = QMetaEnum::fromType<Track::TrackIDs>();
    QCOMPARE(ids.keyCount(), 194);
    QSet<int> values;
    for (int i = 0; i < ids.keyCount(); ++i) {
        // Keeps the identifiers inside the 16 bits that idFrom relies on. The key is passed as the
        // message, so a failure names the offending identifier.
        QVERIFY2(ids.value(i) >= 0 && ids.value(i) <= 0xFFFF, ids.key(i));
        values.insert(ids.value(i));
    }
    // The set collapses equal numbers: two names sharing one value would leave 193 entries
    // although keyCount still reports 194.
    QCOMPARE(values.size(), 194);
}

// Names are what the screens write; values are what devices send and records store.
void TestTrackCatalogue::identifierValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("unknown") << "Unknown" << 0;
    QTest::newRow("first motion") << "MPU9250_ACC_X_RAW" << 0x0110;
    QTest::newRow("mag vector mpl") << "MPU9250_MAG_XYZ_MPL" << 0x0173;
    QTest::newRow("pressure median") << "MS5637_PRESS_MEDIAN" << 0x021F;
    QTest::newRow("frequency 2") << "GPIO_FRQ_CH2" << 0x0370;
    QTest::newRow("second acc") << "LIS331DL_ACC_Z" << 0x0412;
    QTest::newRow("toa payload") << "DW1000_TOA_PAYLOAD" << 0x051A;
    // 1321 is 0x0529 and the next row's 1328 is 0x0530, so the numbering skips 0x052A to 0x052F.
    // Counting on by one would give REF4 the value 1322 and break the match with stored numbers.
    QTest::newRow("before gap 0x0529") << "DW1000_3DPOSITION_MEDIAN_REF3" << 1321;
    QTest::newRow("after gap 0x0530") << "DW1000_3DPOSITION_MEDIAN_REF4" << 1328;
    QTest::newRow("rr interval") << "BLE_RR_INTERVAL" << 0x0611;
    QTest::newRow("bed summary 60s") << "SNK_SUMMARY_60s" << 0x07E1;
    QTest::newRow("user timestamp") << "USER_TIMESTAMP" << 0x0803;
    QTest::newRow("squat jump") << "DSP_SQUAT_JUMP_TIME" << 32772;
    // The same kind of jump: 32841 is 0x8049 and 32848 is 0x8050, leaving out 0x804A to 0x804F.
    QTest::newRow("before gap 0x8049") << "GYR_X_EARTH_REF" << 32841;
    QTest::newRow("after gap 0x8050") << "GYR_Y_EARTH_REF" << 32848;
    QTest::newRow("test track") << "DSP_TEST" << 0x80A0;
    QTest::newRow("class 2s") << "DSP_MEREL_CLASS_2s" << 32954;
    QTest::newRow("class 60s") << "DSP_MEREL_CLASS_60s" << 32960;
    QTest::newRow("height diff") << "DSP_MEREL_HEIGHTDIFF" << 0x80DE;
    QTest::newRow("last") << "DSP_MEREL_WALKED_DECLINATION" << 0x80E1;
}

void TestTrackCatalogue::identifierValues()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    bool ok = false;
    // keyToValue returns -1 and clears ok for a name it does not know. No row expects a negative
    // value, so a renamed identifier fails here already.
    QCOMPARE(QMetaEnum::fromType<Track::TrackIDs>().keyToValue(name.toLatin1(), &ok), value);
    QVERIFY(ok);
}

// These enumerators serve as indices into VectorIndices, so a shifted value would silently select
// a neighbouring column. The key counts match the column counts that the lookup tests expect: 34
// for the daily statistics and 17 for the gonio vector.
void TestTrackCatalogue::columnEnumerations()
{
    const QMetaEnum daily = QMetaEnum::fromType<Track::MERELvectorColumnDailyStat>();
    QCOMPARE(daily.keyCount(), 34);
    QCOMPARE(daily.keyToValue("MERELActivityClass0PerDayColumn"), 2);
    // The per-class values lie in blocks of nine, classes 0 to 8. Activity starts at 2, so the
    // averages start at 2 + 9 = 11 and class 8 of them is 19; the sums follow from 20.
    QCOMPARE(daily.keyToValue("MERELAvgPAEEperActivityClass8PerDayColumn"), 19);
    QCOMPARE(daily.keyToValue("MERELSumPAEEperActivityClass0PerDayColumn"), 20);
    QCOMPARE(daily.keyToValue("MERELTotalDeclinationColumn"), 33);
    // Requires the values to run from 0 without holes and in declaration order, so that each one
    // is a valid position in a list of 34 columns.
    for (int i = 0; i < daily.keyCount(); ++i)
        QCOMPARE(daily.value(i), i);

    const QMetaEnum gonio = QMetaEnum::fromType<Track::GonioVectorColumn>();
    QCOMPARE(gonio.keyCount(), 17);
    QCOMPARE(gonio.keyToValue("AlphaDiffShinUpperLeg"), 4);
    QCOMPARE(gonio.keyToValue("QuatUpperLegZCol"), 16);

    const QMetaEnum modes = QMetaEnum::fromType<Track::SamplingMode>();
    QCOMPARE(modes.keyCount(), 7);
    QCOMPARE(modes.keyToValue("MODE_MPUFUSION_6AXIS"), 3);
    QCOMPARE(modes.keyToValue("MODE_CUSTOMSPEED_HIRANGE"), 6);

    // QCOMPARE needs both sides to have the same type, hence the casts to int, which also pin the
    // numeric value rather than just the name.
    QCOMPARE(int(Track::Left), 0);
    QCOMPARE(int(Track::Right), 1);
    QCOMPARE(int(Scalar), 0);
    QCOMPARE(int(VariantMap), 3);
}

void TestTrackCatalogue::entries_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<TrackType>("type");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("varName");
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("minY");
    QTest::addColumn<double>("maxY");
    QTest::addColumn<int>("columns");
    QTest::addColumn<quint32>("tolerance");
    QTest::addColumn<bool>("emitsUpdates");

    // Largest quint32. wholeCatalogueIsConsistent accepts only this value or 0 as a tolerance, and
    // the rows that expect 0 are written with 0u.
    const quint32 any = 0xFFFFFFFF;
    // Shows the default record: signed scalar, scale 1, unit "-", precision -1, range -17 to 17
    // and no columns. Label and variable name are built from the id.
    QTest::newRow("unknown") << 0u << Scalar << true << 1.0 << "-"
                             << "Unknown Track (ID=0)"
                             << "UnkownTrack_0" << -1 << -17.0 << 17.0 << 0 << any << false;
    // The id appears in decimal in the generated texts, so 0x0400 gives 1024.
    QTest::newRow("no identifier 0x0400")
        << 0x0400u << Scalar << true << 1.0 << "-"
        << "Unknown Track (ID=1024)"
        << "UnkownTrack_1024" << -1 << -17.0 << 17.0 << 0 << any << false;
    // The highest number a track id can hold (the ids are 16 bits wide; a number beyond is not
    // a track id at all, and casting it to one is undefined).
    QTest::newRow("far outside") << 0xFFFFu << Scalar << true << 1.0 << "-"
                                 << "Unknown Track (ID=65535)"
                                 << "UnkownTrack_65535" << -1 << -17.0 << 17.0 << 0 << any << false;
    // A named identifier can still yield the default record. Its number is 0x0411, which is 1041
    // in the texts; wholeCatalogueIsConsistent counts how many identifiers behave this way.
    QTest::newRow("keeps defaults")
        << quint32(Track::LIS331DL_ACC_Y) << Scalar << true << 1.0 << "-"
        << "Unknown Track (ID=1041)"
        << "UnkownTrack_1041" << -1 << -17.0 << 17.0 << 0 << any << false;
    QTest::newRow("acc x") << quint32(Track::MPU9250_ACC_X_RAW) << Scalar << true << 1.0 << "g"
                           << "Acc. X"
                           << "AccX" << -1 << -16.0 << 16.0 << 0 << any << false;
    // Type, unit, label and range are set for this track while the variable name stays generated:
    // 0x0113 is 275. Giving it a proper name would change this expectation.
    QTest::newRow("acc vector keeps default name")
        << quint32(Track::MPU9250_ACC_XYZ_RAW) << Vector << true << 1.0 << "g"
        << "Acceleration"
        << "UnkownTrack_275" << -1 << -16.0 << 16.0 << 3 << any << false;
    QTest::newRow("mag vector mpl")
        << quint32(Track::MPU9250_MAG_XYZ_MPL) << Vector << true << 0.15 << "uT"
        << "Magnetic Field MPL"
        << "UnkownTrack_371" << -1 << -4800.0 << 4800.0 << 3 << any << false;
    QTest::newRow("gyr y mpl") << quint32(Track::MPU9250_GYR_Y_MPL) << Scalar << true << 1.0
                               << "deg/s"
                               << "Gyr. Y MPL"
                               << "GyrY" << -1 << -2000.0 << 2000.0 << 0 << any << false;
    QTest::newRow("pressure") << quint32(Track::MS5637_PRESS) << Scalar << true << 0.01 << "mbar"
                              << "Pressure"
                              << "pressure" << 0 << 500.0 << 1200.0 << 0 << any << false;
    QTest::newRow("battery") << quint32(Track::GPIO_BATT_VOLT) << Scalar << true << 1.0 << "mV"
                             << "Battery Voltage"
                             << "battVoltage" << 0 << 2000.0 << 4300.0 << 0 << any << false;
    // Unit and scale here belong to the track as a whole. Its columns carry their own:
    // columns_data expects scale 0.01 for "RX Power" and unit "-" for "Noise Level".
    QTest::newRow("deca stats") << quint32(Track::DW1000_DECA_STATS) << Vector << true << 1.0
                                << "dBm"
                                << "UWB Stats"
                                << "DecaStats" << -1 << -17.0 << 17.0 << 4 << any << false;
    // A blob has no columns, so size and VectorLength are both 0. It is the single track of this
    // type in the catalogue.
    QTest::newRow("toa payload is the blob")
        << quint32(Track::DW1000_TOA_PAYLOAD) << DecaBlob << true << 1.0 << "Raw Payload"
        << "Payload"
        << "DecaTOApayload" << -1 << -17.0 << 17.0 << 0 << any << false;
    // The 23 columns have indices 0 to 22, which is why columns_data can ask for "Tag 22 Stats" at
    // index 22.
    QTest::newRow("network stats, empty unit")
        << quint32(Track::DW1000_NETWORK_STATS) << Vector << true << 1.0 << ""
        << "Decawave Network Stats"
        << "DecawaveNetworkStats" << -1 << -17.0 << 17.0 << 23 << any << false;
    QTest::newRow("position ref 4")
        << quint32(Track::DW1000_3DPOSITION_REF4) << Vector << true << 1.0 << "3D Position"
        << "Decawave Position Ref 4"
        << "DecaPosition" << -1 << -17.0 << 17.0 << 3 << any << false;
    QTest::newRow("deca speed") << quint32(Track::DW1000_SPEED) << Scalar << true << 1.0 << "m/s"
                                << "Speed Calculation Deca"
                                << "SpeedFromDecaPosition" << 4 << 0.0 << 10.0 << 0 << any << false;
    // One of two rows here with an unsigned scalar; the other is the heart rate interpolation,
    // which shares its unit, precision and range of 0 to 300.
    QTest::newRow("heart rate unsigned")
        << quint32(Track::BLE_HEARTRATE) << Scalar << false << 1.0 << "bpm"
        << "Heart Rate"
        << "Heart Rate" << 0 << 0.0 << 300.0 << 0 << any << false;
    QTest::newRow("bed sensor exact")
        << quint32(Track::SNK_BED_SENSOR_TRACK) << Vector << true << 1.0 << ""
        << "SNK BedSensor"
        << "SNKBedSensor" << -1 << -17.0 << 17.0 << 8 << 0u << false;
    QTest::newRow("bed summary") << quint32(Track::SNK_SUMMARY_1s) << Vector << true << 1.0 << "-"
                                 << "SNK"
                                 << "SNK" << -1 << -17.0 << 17.0 << 22 << any << false;
    // Map tracks carry no columns and expect a tolerance of 0, as does the statistic variant in
    // the next row.
    QTest::newRow("user tag map") << quint32(Track::USER_TAG_ONE) << VariantMap << true << 1.0
                                  << "-"
                                  << "User Tag One"
                                  << "UserTagOne" << -1 << 0.0 << 2000.0 << 0 << 0u << false;
    QTest::newRow("user tag stat map")
        << quint32(Track::USER_TAG_ONE_STAT) << VariantMap << true << 1.0 << "-"
        << "Statistic user tag one"
        << "StatUserTagOne" << -1 << 0.0 << 2000.0 << 0 << 0u << false;
    // 0.00048828125 is 1/2048. The next row expects 1.0 for channel 0, so the scale must not be
    // assumed equal across the user channels.
    QTest::newRow("channel 2 scale")
        << quint32(Track::DSP_CHANNEL2) << Scalar << true << 0.00048828125 << "?"
        << "UserAlgo2"
        << "UsrAlgoChnl2" << -1 << -17.0 << 17.0 << 0 << any << false;
    QTest::newRow("channel 0 scale") << quint32(Track::DSP_CHANNEL0) << Scalar << true << 1.0 << "?"
                                     << "UserAlgo0"
                                     << "UsrAlgoChnl0" << -1 << -17.0 << 17.0 << 0 << any << false;
    // This row and the next are the ones that expect doEmitUpdates to be true.
    QTest::newRow("squat jump live")
        << quint32(Track::DSP_SQUAT_JUMP_TIME) << Scalar << true << 1.0 << "cm"
        << "Jump Height"
        << "JumpHeight" << -1 << -17.0 << 17.0 << 0 << any << true;
    QTest::newRow("gct state v2 live")
        << quint32(Track::DSP_GROUND_CONTACT_STATE_V2) << Scalar << true << 1.0 << "State"
        << "Ground Contact Time State V2"
        << "GCTState" << 0 << -17.0 << 17.0 << 0 << any << true;
    QTest::newRow("gct left") << quint32(Track::DSP_GROUND_CONTACT_TIME_LEFT) << Scalar << true
                              << 1.0 << "ms"
                              << "Ground Contact Time Left"
                              << "GCT Left" << 0 << -17.0 << 17.0 << 0 << any << false;
    QTest::newRow("mag x ideal has its own name")
        << quint32(Track::MAG_X_IDEAL) << Scalar << true << 0.15 << "uT"
        << "Mag. X ideal"
        << "MagXideal" << -1 << -4800.0 << 4800.0 << 0 << any << false;
    QTest::newRow("gyr z earth") << quint32(Track::GYR_Z_EARTH_REF) << Scalar << true << 1.0
                                 << "deg/s"
                                 << "Gyr. Z earth ref."
                                 << "GyrZearthRef" << -1 << -2000.0 << 2000.0 << 0 << any << false;
    QTest::newRow("field angle") << quint32(Track::MAG_EARTH_ANGLE) << Scalar << true << 1.0 << "-"
                                 << "Mag. field angle"
                                 << "MagAngle" << -1 << 0.0 << 360.0 << 0 << any << false;
    QTest::newRow("ball contact exact")
        << quint32(Track::FOOTBALL_BALL_CONTACT_INDEX) << Scalar << true << 1.0 << "-"
        << "BallContact Index"
        << "BallContactIndex" << -1 << 0.0 << 50.0 << 0 << 0u << false;
    // One column per GonioVectorColumn enumerator, so adding an enumerator requires a column in
    // the catalogue and a new count here and in columnEnumerations.
    QTest::newRow("gonio vector") << quint32(Track::DSP_GONIO_VEC) << Vector << true << 1.0 << "-"
                                  << "GonioMetryVector"
                                  << "GonioVec" << -1 << -17.0 << 17.0 << 17 << any << false;
    QTest::newRow("counts hip x") << quint32(Track::DSP_MEREL_COUNTS_X) << Scalar << true << 1.0
                                  << "cp2s"
                                  << "Counts Hip X"
                                  << "CountsHipX" << -1 << 0.0 << 1000.0 << 0 << any << false;
    QTest::newRow("60s stat, empty label")
        << quint32(Track::DSP_MEREL_60S_STAT) << Vector << true << 1.0 << "-"
        << ""
        << "60sStat" << -1 << -17.0 << 17.0 << 11 << any << false;
    QTest::newRow("hr variability")
        << quint32(Track::DSP_MEREL_HR_VARIABILITY) << Vector << true << 1.0 << "-"
        << "HR Variability"
        << "HR Variability" << -1 << -17.0 << 17.0 << 3 << any << false;
    QTest::newRow("madgwick") << quint32(Track::DSP_QUAT_MADGWICK) << Vector << true << 1.0 << "-"
                              << "Quat 9 Axis Madgwick"
                              << "Quat9Mgw" << -1 << -17.0 << 17.0 << 4 << any << false;
    QTest::newRow("altitude") << quint32(Track::DSP_ABOVE_SEA_LEVEL) << Scalar << true << 0.01
                              << "m asl"
                              << "Altitude"
                              << "altitude" << -1 << 0.0 << 4000.0 << 0 << any << false;
    QTest::newRow("hr interpolation")
        << quint32(Track::DSP_MEREL_HEARTRATE_INTERPOLATION) << Scalar << false << 1.0 << "bpm"
        << "HR Interpolation"
        << "HR Interpolation" << 0 << 0.0 << 300.0 << 0 << any << false;
    QTest::newRow("kit statistics")
        << quint32(Track::DSP_MEREL_MEASUREMENT_STATS) << Vector << true << 1.0 << "-"
        << "Kit Statistics"
        << "KitStats" << -1 << -17.0 << 17.0 << 3 << any << false;
    QTest::newRow("walked declination")
        << quint32(Track::DSP_MEREL_WALKED_DECLINATION) << Scalar << true << 1.0 << "m"
        << "Walked Declination"
        << "WalkedDeclination" << 0 << -17.0 << 17.0 << 0 << any << false;
}

// Looks up the row's id once and compares the whole record, stopping at the first field that
// differs.
void TestTrackCatalogue::entries()
{
    QFETCH(quint32, id);
    QFETCH(TrackType, type);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(QString, unit);
    QFETCH(QString, label);
    QFETCH(QString, varName);
    QFETCH(int, precision);
    QFETCH(double, minY);
    QFETCH(double, maxY);
    QFETCH(int, columns);
    QFETCH(quint32, tolerance);
    QFETCH(bool, emitsUpdates);

    Lookup l(id);
    // The record must carry the id it was asked for, including ids without a name, since the
    // generated texts depend on it.
    QCOMPARE(quint32(l.s.TrackId), id);
    QCOMPARE(l.s.Type, type);
    QCOMPARE(l.s.Signed, isSigned);
    QCOMPARE(l.s.ScaleFactor, scale);
    QCOMPARE(l.s.Unit, unit);
    QCOMPARE(l.s.Label, label);
    QCOMPARE(l.s.VarName, varName);
    QCOMPARE(int(l.s.precisionScalar), precision);
    QCOMPARE(l.s.minY, minY);
    QCOMPARE(l.s.maxY, maxY);
    QCOMPARE(l.s.VectorIndices.size(), columns);
    // VectorLength repeats the size of the column list and is stored separately, so both are
    // compared with the same expectation.
    QCOMPARE(int(l.s.VectorLength), columns);
    // The chunk size is the same for all tracks and therefore has no table column.
    QCOMPARE(l.s.maxNumberOfSamplesPerChunk, 99968u);
    QCOMPARE(l.s.sampleLookupTolerance, tolerance);
    QCOMPARE(l.s.doEmitUpdates, emitsUpdates);
    // LabelFromId is a second way to reach the label, without a record to free. It has to agree
    // with the label in the settings, also for unnamed ids.
    QCOMPARE(Track::LabelFromId(idFrom(id)), label);
}

// Each row picks one column of one vector track by its position. Width is counted in bytes per
// value, and sign, scale and precision can differ between columns of the same track.
void TestTrackCatalogue::columns_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("precision");

    QTest::newRow("acc z") << quint32(Track::MPU9250_ACC_XYZ_RAW) << 2 << "Z"
                           << "g" << 2 << true << 1.0 << -1;
    QTest::newRow("gyr mpl x") << quint32(Track::MPU9250_GYR_XYZ_MPL) << 0 << "X"
                               << "deg/s" << 2 << true << 1.0 << -1;
    QTest::newRow("mag scale") << quint32(Track::MPU9250_MAG_XYZ_RAW) << 1 << "Y"
                               << "uT" << 2 << true << 0.15 << -1;
    QTest::newRow("dmp quaternion a") << quint32(Track::MPU9250_FUS_Q_DMP) << 0 << "a"
                                      << "-" << 4 << true << 1.0 << -1;
    QTest::newRow("mahony quaternion z") << quint32(Track::DSP_QUAT_MAHONY) << 3 << "z"
                                         << "-" << 4 << true << 1.0 << -1;
    QTest::newRow("smoothed position y")
        << quint32(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG) << 1 << "TAG POSITION Y"
        << "m" << 2 << true << 1.0 << 1;
    // The column scales by 0.01 while the record for the same track has a scale of 1.0, so the two
    // factors are checked separately.
    QTest::newRow("rx power") << quint32(Track::DW1000_DECA_STATS) << 0 << "RX Power"
                              << "dBm" << 2 << true << 0.01 << 1;
    QTest::newRow("noise level") << quint32(Track::DW1000_DECA_STATS) << 2 << "Noise Level"
                                 << "-" << 2 << false << 1.0 << 1;
    // Five bytes, an unsigned 40-bit value. Widths need not match a native integer type; the bed
    // sensor row below expects three.
    QTest::newRow("toa timestamp") << quint32(Track::DW1000_TOA) << 0 << "Anchor RX Timestamp"
                                   << "-" << 5 << false << 1.0 << 1;
    QTest::newRow("toa sequence") << quint32(Track::DW1000_TOA) << 2 << "Sequence Number"
                                  << "-" << 2 << false << 1.0 << 1;
    QTest::newRow("tm stats") << quint32(Track::DW1000_NETWORK_STATS) << 0 << "TM Stats"
                              << "packets/s" << 1 << false << 1.0 << -1;
    QTest::newRow("tag 22 stats") << quint32(Track::DW1000_NETWORK_STATS) << 22 << "Tag 22 Stats"
                                  << "packets/s" << 1 << false << 1.0 << -1;
    QTest::newRow("bed sensor 7") << quint32(Track::SNK_BED_SENSOR_TRACK_RAW) << 7 << "Sensor7"
                                  << "-" << 3 << true << 1.0 << -1;
    QTest::newRow("summary time") << quint32(Track::SNK_SUMMARY_60s) << 0 << "Time"
                                  << "s" << 2 << false << 1.0 << 1;
    QTest::newRow("summary mass") << quint32(Track::SNK_SUMMARY_60s) << 19 << "Mass"
                                  << "10g" << 2 << false << 1.0 << 1;
    QTest::newRow("summary error timer") << quint32(Track::SNK_SUMMARY_1s) << 21 << "ErrorTimer"
                                         << "-" << 1 << false << 1.0 << 1;
    // Gonio rows take the index from the enumerator, so they also verify that the enumeration and
    // the order of the columns agree. AlphaDiffShinUpperLeg, for example, must be column 4.
    QTest::newRow("gonio diff") << quint32(Track::DSP_GONIO_VEC)
                                << int(Track::AlphaDiffShinUpperLeg) << "DiffShinUpperLeg"
                                << "degrees" << 8 << true << 1.0 << -1;
    QTest::newRow("gonio quat foot w")
        << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatFootWCol) << "quatFootW"
        << "-" << 8 << true << 1.0 << -1;
    QTest::newRow("gonio quat shin z")
        << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatShinZCol) << "quatShinZ"
        << " - " << 8 << true << 1.0 << -1;
    QTest::newRow("gonio quat upper y")
        << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatUpperLegYCol) << "quatUpperLegY"
        << "-" << 8 << true << 1.0 << -1;
    QTest::newRow("gonio quat upper z")
        << quint32(Track::DSP_GONIO_VEC) << int(Track::QuatUpperLegZCol) << "quatUpperLegZ"
        << " - " << 8 << true << 1.0 << -1;
    QTest::newRow("60s heart rate") << quint32(Track::DSP_MEREL_60S_STAT) << 0 << "Heart Rate"
                                    << "bpm" << 4 << false << 1.0 << 1;
    QTest::newRow("60s declination")
        << quint32(Track::DSP_MEREL_60S_STAT) << 10 << "Walked Declination"
        << "m" << 4 << false << 1.0 << -1;
    // Differences between intervals can be negative, so this column is signed. SDNN, a standard
    // deviation, sits in the same track and is unsigned.
    QTest::newRow("rr differences")
        << quint32(Track::DSP_MEREL_HR_VARIABILITY) << 0 << "RR Differences"
        << "ms" << 4 << true << 1.0 << 1;
    QTest::newRow("sdnn") << quint32(Track::DSP_MEREL_HR_VARIABILITY) << 1 << "SDNN"
                          << "ms" << 4 << false << 1.0 << 1;
    QTest::newRow("days ok") << quint32(Track::DSP_MEREL_MEASUREMENT_STATS) << 2 << "Days OK"
                             << "-" << 4 << false << 1.0 << 1;
}

void TestTrackCatalogue::columns()
{
    QFETCH(quint32, id);
    QFETCH(int, column);
    QFETCH(QString, label);
    QFETCH(QString, unit);
    QFETCH(int, width);
    QFETCH(bool, isSigned);
    QFETCH(double, scale);
    QFETCH(int, precision);

    Lookup l(id);
    // Must come before at(), which requires a valid index. A track that loses columns then fails
    // the row instead of reading past the list.
    QVERIFY(column < l.s.VectorIndices.size());
    // Borrowed from the lookup: the pointer is valid only as long as l is alive.
    const VectorIndex* c = l.s.VectorIndices.at(column);
    QCOMPARE(c->Label, label);
    QCOMPARE(c->Unit, unit);
    QCOMPARE(int(c->ByteWidth), width);
    QCOMPARE(c->Signed, isSigned);
    QCOMPARE(c->ScaleFactor, scale);
    QCOMPARE(int(c->precision), precision);
}

// Rules that hold over every identifier rather than for a chosen few.
void TestTrackCatalogue::wholeCatalogueIsConsistent()
{
    // Totals over the whole loop, compared at the end. They catch a record that changes category
    // even when no row in entries covers it.
    int keepingDefaults = 0;
    int blobs = 0;
    int maps = 0;
    int exactOnly = 0;
    QHash<QString, Track::TrackIDs> magVarNames;
    for (Track::TrackIDs id : allIdentifiers()) {
        Lookup l(id);
        // Used as the failure message in the checks below, since a loop over all identifiers would
        // otherwise not tell which one failed.
        const QByteArray name = QMetaEnum::fromType<Track::TrackIDs>().valueToKey(id);
        QCOMPARE(l.s.TrackId, id);
        // Holds in both directions: a vector must have at least one column, and any other type
        // must have none.
        QVERIFY2((l.s.Type == Vector) == !l.s.VectorIndices.isEmpty(), name);
        QCOMPARE(int(l.s.VectorLength), l.s.VectorIndices.size());
        QCOMPARE(l.s.maxNumberOfSamplesPerChunk, 99968u);
        QVERIFY2(l.s.sampleLookupTolerance == 0 || l.s.sampleLookupTolerance == 0xFFFFFFFFu, name);
        for (const VectorIndex* c : qAsConst(l.s.VectorIndices)) {
            // One to eight bytes per value, the span within which the widths in columns_data lie
            // (1, 2, 3, 4, 5 and 8).
            QVERIFY2(c->ByteWidth >= 1 && c->ByteWidth <= 8, name);
            QVERIFY2(!c->Label.isEmpty(), name);
        }
        if (l.s.Type == DecaBlob)
            ++blobs;
        if (l.s.Type == VariantMap)
            ++maps;
        if (l.s.sampleLookupTolerance == 0)
            ++exactOnly;
        // Built directly with the same id, bypassing the catalogue. The id matters because the
        // default label and variable name contain it; defaults for another id would never match.
        const TrackSettings defaults(id);
        // Tolerance, chunk size and doEmitUpdates are not part of this comparison, so a record
        // that differs from the defaults only in those still counts as keeping them.
        if (l.s.Type == defaults.Type && l.s.Label == defaults.Label
            && l.s.VarName == defaults.VarName && l.s.Unit == defaults.Unit
            && l.s.ScaleFactor == defaults.ScaleFactor && l.s.Signed == defaults.Signed
            && l.s.precisionScalar == defaults.precisionScalar && l.s.minY == defaults.minY
            && l.s.maxY == defaults.maxY && l.s.VectorIndices.isEmpty())
            ++keepingDefaults;
        // Export file names are built from variable names: the magnetometer variants must not
        // overwrite each other's files.
        if (name.startsWith("MAG_") && (name.endsWith("_IDEAL") || name.endsWith("_COMP"))) {
            // Only names that start with MAG_ and end in _IDEAL or _COMP get here. MAG_X_IDEAL
            // with "MagXideal" takes part; MAG_EARTH_ANGLE does not.
            QVERIFY2(!magVarNames.contains(l.s.VarName), name);
            magVarNames.insert(l.s.VarName, id);
        }
    }
    // FOOTBALL_PASSES left that list once the football processor wrote its passes: it describes
    // their columns.
    QCOMPARE(keepingDefaults, 24);
    // The one blob is DW1000_TOA_PAYLOAD, and the two maps are USER_TAG_ONE and USER_TAG_ONE_STAT;
    // entries checks all three in detail.
    QCOMPARE(blobs, 1);
    QCOMPARE(maps, 2);
    // Four of these seven have rows in entries: the bed sensor track, the two user tag maps and
    // the ball contact index.
    QCOMPARE(exactOnly, 7);
}

// Guards the ownership rule behind Lookup: every lookup must create its own columns. If two
// records shared them, freeing one would leave the other with dangling pointers.
void TestTrackCatalogue::lookupsAreFresh()
{
    Lookup first(Track::MPU9250_ACC_XYZ_RAW);
    Lookup second(Track::MPU9250_ACC_XYZ_RAW);
    QCOMPARE(first.s.VectorIndices.size(), 3);
    QCOMPARE(second.s.VectorIndices.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Compares addresses, so equal contents in the same object would fail; the labels are then
        // compared to show that the separate objects describe the same column.
        QVERIFY(first.s.VectorIndices.at(i) != second.s.VectorIndices.at(i));
        QCOMPARE(first.s.VectorIndices.at(i)->Label, second.s.VectorIndices.at(i)->Label);
    }
    // A column changed by its keeper does not reach the next lookup.
    first.s.VectorIndices.at(0)->Label = QStringLiteral("changed");
    Lookup third(Track::MPU9250_ACC_XYZ_RAW);
    QCOMPARE(third.s.VectorIndices.at(0)->Label, QStringLiteral("X"));

    // Copies share the columns; the keeper deletes them once.
    TrackSettings copy = first.s;
    // The list elements are pointers, so equality means the very same column objects. The copy is
    // a plain TrackSettings and not a Lookup, which leaves first as the one that frees them.
    QCOMPARE(copy.VectorIndices, first.s.VectorIndices);
}

void TestTrackCatalogue::activityColumns()
{
    Lookup daily(Track::DSP_MEREL_DAILY_STAT);
    QCOMPARE(daily.s.VectorIndices.size(), 34);
    // Turns an enumerator into a list position, which works because columnEnumerations requires
    // the values to run from 0 without holes.
    const auto column
        = [&](Track::MERELvectorColumnDailyStat c) { return daily.s.VectorIndices.at(int(c)); };
    QCOMPARE(column(Track::MERELValidCountsDayColumn)->Label, QStringLiteral("Valid Counts"));
    QCOMPARE(column(Track::MERELValidHRPerDayColumn)->Unit, QStringLiteral("min/day"));
    QCOMPARE(column(Track::MERELActivityClass0PerDayColumn)->Label, QStringLiteral("Inactivity"));
    QCOMPARE(column(Track::MERELActivityClass3PerDayColumn)->Label,
        QStringLiteral("March With Backpack"));
    QCOMPARE(column(Track::MERELActivityClass8PerDayColumn)->Unit, QStringLiteral("min/class"));
    // Label is a prefix plus the class name, "PAEE avg " and "Walking" for class 2. Its position
    // is 11 + 2 = 13; the sum for class 7 further down is 20 + 7 = 27.
    QCOMPARE(column(Track::MERELAvgPAEEperActivityClass2PerDayColumn)->Label,
        QStringLiteral("PAEE avg Walking"));
    QCOMPARE(
        column(Track::MERELAvgPAEEperActivityClass2PerDayColumn)->Unit, QStringLiteral("kJ/min"));
    QCOMPARE(column(Track::MERELSumPAEEperActivityClass7PerDayColumn)->Label,
        QStringLiteral("PAEE sum Sport"));
    QCOMPARE(column(Track::MERELSumPAEEperActivityClass7PerDayColumn)->Unit, QStringLiteral("kJ"));
    QCOMPARE(column(Track::MERELdistancePerDayColumn)->Label, QStringLiteral("Distance per Day"));
    QCOMPARE(column(Track::MERELTotaleePerDayColumn)->Unit, QStringLiteral("kJ/day"));
    QCOMPARE(
        column(Track::MERELTotalDeclinationColumn)->Label, QStringLiteral("Walked Declination"));
    // Width, sign and precision are uniform over the daily columns, so they are checked in a loop
    // instead of one by one.
    for (const VectorIndex* c : qAsConst(daily.s.VectorIndices)) {
        QCOMPARE(int(c->ByteWidth), 4);
        QVERIFY(!c->Signed);
        QCOMPARE(int(c->precision), -1);
    }

    // Here the class number is the index itself. Class 5 is column 5, whereas in the daily
    // statistics the activity block starts at 2 and puts it at column 7.
    Lookup classes(Track::DSP_MEREL_ACTIVITY_CLASS);
    QCOMPARE(classes.s.VectorIndices.size(), 9);
    QCOMPARE(classes.s.VectorIndices.at(5)->Label, QStringLiteral("Moderate Activity"));
    QCOMPARE(int(classes.s.VectorIndices.at(5)->precision), 1);

    // Again one column per class, but with precision -1 where the activity class track above
    // expects 1.
    Lookup paee(Track::DSP_MEREL_PAEE_PER_ACTIVITY);
    QCOMPARE(paee.s.VectorIndices.size(), 9);
    QCOMPARE(paee.s.VectorIndices.at(8)->Label, QStringLiteral("PAEE per Class Intense Activity"));
    QCOMPARE(paee.s.VectorIndices.at(8)->Unit, QStringLiteral("kJ/min"));
    QCOMPARE(int(paee.s.VectorIndices.at(8)->precision), -1);
}

// Translatable labels and the activity class names follow the installed translation at every
// lookup; fixed texts do not.
void TestTrackCatalogue::translatedTexts()
{
    // Destroying a QTranslator also uninstalls it, so a check that fails halfway does not leave
    // German active for the following tests.
    QTranslator german;
    // The path of the compiled translation comes from a macro that the build must define. A file
    // that cannot be loaded stops the test here, before labels are compared.
    QVERIFY(german.load(QStringLiteral(ORVANI_GERMAN_QM)));
    QVERIFY(QCoreApplication::installTranslator(&german));
    QCOMPARE(Track::LabelFromId(Track::MS5637_PRESS), QStringLiteral("Druck"));
    QCOMPARE(Track::LabelFromId(Track::MPU9250_ACC_X_RAW), QStringLiteral("Acc. X"));
    QCOMPARE(Track::LabelFromId(Track::DSP_MEREL_COUNTS_X), QStringLiteral("Counts Hip X"));
    // The sentence is translated and the number inserted into it, so the fallback label works in
    // both languages.
    QCOMPARE(Track::LabelFromId(idFrom(0x0400)), QStringLiteral("Unbekannte Spur (ID=1024)"));
    {
        // Looked up after the translator is installed, because a record keeps the texts it was
        // created with. Column 2 is activity class 0, and column 19 is the average for class 8.
        Lookup daily(Track::DSP_MEREL_DAILY_STAT);
        QCOMPARE(daily.s.VectorIndices.at(2)->Label, QStringLiteral("Inaktivität"));
        QCOMPARE(
            daily.s.VectorIndices.at(19)->Label, QStringLiteral("PAEE avg Intensive Aktivität"));
        QCOMPARE(daily.s.VectorIndices.at(0)->Label, QStringLiteral("Valid Counts"));
        // Variable names must not follow the language, as export file names are built from them.
        QCOMPARE(daily.s.VarName, QStringLiteral("DailyStat"));
    }
    QVERIFY(QCoreApplication::removeTranslator(&german));
    // With the translator removed the English text must return, which shows that labels are not
    // cached between lookups.
    QCOMPARE(Track::LabelFromId(Track::MS5637_PRESS), QStringLiteral("Pressure"));
}

// Registers Track four times, under a separate module and type name for each enumeration, and
// reads one or two values from each in a small QML document. The registrations must precede the
// import of those modules.
void TestTrackCatalogue::enumerationsReachQml()
{
    const char* reason = "enumerations only";
    // Uncreatable means QML can read the enumerators but not instantiate the type; the reason text
    // is what QML reports on such an attempt.
    qmlRegisterUncreatableType<Track>("TrackEnum", 1, 0, "TrackIDs", reason);
    qmlRegisterUncreatableType<Track>("SamplingModeEnum", 1, 0, "SamplingMode", reason);
    qmlRegisterUncreatableType<Track>(
        "MERELvectorColumnDailyStatEnum", 1, 0, "MERELvectorColumnDailyStat", reason);
    qmlRegisterUncreatableType<Track>("GonioVectorColumnEnum", 1, 0, "GonioVectorColumn", reason);

    // Declared before the component and the created object, so it is destroyed after both of them.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml 2.0\n"
        "import TrackEnum 1.0\n"
        "import SamplingModeEnum 1.0\n"
        "import MERELvectorColumnDailyStatEnum 1.0\n"
        "import GonioVectorColumnEnum 1.0\n"
        "QtObject {\n"
        "  property int acc: TrackIDs.MPU9250_ACC_X_RAW\n"
        "  property int gap: TrackIDs.GYR_Y_EARTH_REF\n"
        "  property int mode: SamplingMode.MODE_MPLFUSION_9AXIS\n"
        "  property int incl: MERELvectorColumnDailyStat.MERELTotalInclinationColumn\n"
        "  property int foot: GonioVectorColumn.AlphaFootCol\n"
        "}\n",
        QUrl());
    // create() hands ownership to the caller and returns null if the document does not compile,
    // for instance because of an unknown import. The next check reports the QML errors and stops
    // before the pointer is used.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("acc").toInt(), 0x0110);
    // 0x8050 is 32848, above the largest signed 16-bit value of 32767, so this also shows that
    // high identifiers reach QML without turning negative.
    QCOMPARE(object->property("gap").toInt(), 0x8050);
    QCOMPARE(object->property("mode").toInt(), 5);
    QCOMPARE(object->property("incl").toInt(), 32);
    QCOMPARE(object->property("foot").toInt(), 0);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ORVANI_TEST_MAIN(TestTrackCatalogue)
#include "tst_trackcatalogue.moc"
