#pragma once

#include "Storable.h"
#include "TrackMutex.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Track;
class TrackChunk;
class TrackSettings;
class VectorIndex;

// Storage type of a track's samples and of a catalogue entry. Stored as a number in track and
// chunk records, so the values never change.
enum TrackType {
    Scalar = 0, // one double per sample number
    Vector = 1, // one double per column and sample number
    DecaBlob = 2, // a raw radio payload handed on as bytes
    VariantMap = 3, // a map of text keys to variants per sample number
};
Q_DECLARE_METATYPE(TrackType)

// Samples of a range, ascending by sample number: the numbers and, of the same length, the
// values. A range that covers a whole chunk shares the chunk's arrays (implicitly shared).
using ScalarSamplePairs = QPair<QVector<quint32>, QVector<double>>;
using VectorSamplePairs = QPair<QVector<quint32>, QVector<QList<double>>>;
using VariantMapSamplePairs = QPair<QVector<quint32>, QVector<QVariantMap>>;

// What the chunk release registry keeps of a track that has loaded chunks. The track clears it
// before it starts to be destroyed, so a registration still on its way never revives a dead
// track (see TrackChunkRegistry).
using TrackLink = std::shared_ptr<std::atomic<Track*>>;

// One measured or computed quantity of one device in one measurement. Every sample is a 32-bit
// sample number and a value: a double (scalar track), a list of doubles (vector track) or a map
// of texts to variants (variant-map track). The samples live in TrackChunk blocks of at most
// getMaxNumberOfSamplesPerChunk() samples, each a file of its own that is loaded on demand and
// freed by the TrackChunkRegistry when idle; the track itself stores only its description and
// the names of its chunk files.
//
// Threads: an upload writes a track on the GUI thread while processors and exports read it on
// pool threads and the registry frees chunks on its own thread. Every operation holds the
// track's recursive chunk-list lock for its whole run (lock order in docs/ARCHITECTURE.md).
// Readers bracket each range with requestData()/releaseData(); one request loads at most
// kLimitChunkRequests chunks, so long ranges are read chunk by chunk.
//
// This header also carries the track vocabulary (identifiers, sampling modes, column indexes)
// that the device protocol, processors, exporters and screens share; the screens import the
// enumerations through the meta-object of this class.
class Track : public Storable
{
    Q_OBJECT
public:
    // The high byte names the source, the low byte the channel within it. Values are fixed by
    // the device protocol and the stored records: never renumber one into a gap.
    enum TrackIDs {
        // 0x00: none
        Unknown = 0x0000,

        // 0x01: 9-axis motion sensor: accelerometer, gyroscope, magnetometer, fusion
        MPU9250_ACC_X_RAW = 0x0110,
        MPU9250_ACC_Y_RAW = 0x0111,
        MPU9250_ACC_Z_RAW = 0x0112,
        MPU9250_ACC_XYZ_RAW = 0x0113,
        MPU9250_GYR_X_RAW = 0x0120,
        MPU9250_GYR_Y_RAW = 0x0121,
        MPU9250_GYR_Z_RAW = 0x0122,
        MPU9250_GYR_XYZ_RAW = 0x0123,
        MPU9250_MAG_X_RAW = 0x0130,
        MPU9250_MAG_Y_RAW = 0x0131,
        MPU9250_MAG_Z_RAW = 0x0132,
        MPU9250_MAG_XYZ_RAW = 0x0133,
        MPU9250_FUS_Q_DMP = 0x0140,
        MPU9250_FUS_Q_FUS = 0x0141,
        MPU9250_FUS_E_FUS = 0x0142,
        MPU9250_ACC_X_MPL = 0x0150,
        MPU9250_ACC_Y_MPL = 0x0151,
        MPU9250_ACC_Z_MPL = 0x0152,
        MPU9250_ACC_XYZ_MPL = 0x0153,
        MPU9250_GYR_X_MPL = 0x0160,
        MPU9250_GYR_Y_MPL = 0x0161,
        MPU9250_GYR_Z_MPL = 0x0162,
        MPU9250_GYR_XYZ_MPL = 0x0163,
        MPU9250_MAG_X_MPL = 0x0170,
        MPU9250_MAG_Y_MPL = 0x0171,
        MPU9250_MAG_Z_MPL = 0x0172,
        MPU9250_MAG_XYZ_MPL = 0x0173,

        // 0x02: pressure and temperature sensor
        MS5637_PRESS = 0x0210,
        MS5637_TEMP = 0x0211,
        MS5637_ASL = 0x0212,
        MS5637_PRESS_MEDIAN = 0x021F,
        MS5637_PRESS_FILT = 0x0220,

        // 0x03: general-purpose inputs
        GPIO_BATT_VOLT = 0x0310,
        GPIO_CHARGE_STATE = 0x0311,
        GPIO_CHARGE_CURRENT = 0x0312,
        GPIO_ADC_CH3 = 0x0330,
        GPIO_ADC_CH4 = 0x0340,
        GPIO_FRQ_CH0 = 0x0350,
        GPIO_FRQ_CH1 = 0x0360,
        GPIO_FRQ_CH2 = 0x0370,

        // 0x04: second accelerometer
        LIS331DL_ACC_X = 0x0410,
        LIS331DL_ACC_Y = 0x0411,
        LIS331DL_ACC_Z = 0x0412,

        // 0x05: ultra-wideband radio
        DW1000_RANGE = 0x0510,
        DW1000_DECA_STATS = 0x0511,
        DW1000_TOA = 0x0512,
        DW1000_TDOA = 0x0513,
        DW1000_TDOA_AVG = 0x0514,
        DW1000_3DPOSITION = 0x0515,
        DW1000_3DPOSITION_MEDIAN = 0x0516,
        DW1000_TOA_PAYLOAD = 0x051A,
        DW1000_NETWORK_STATS = 0x0520,
        DW1000_3DPOSITION_REF1 = 0x0521,
        DW1000_3DPOSITION_REF2 = 0x0522,
        DW1000_3DPOSITION_REF3 = 0x0523,
        DW1000_3DPOSITION_REF4 = 0x0524,
        DW1000_3DPOSITION_REF5 = 0x0525,
        DW1000_3DPOSITION_REF6 = 0x0526,
        DW1000_3DPOSITION_MEDIAN_REF1 = 0x0527,
        DW1000_3DPOSITION_MEDIAN_REF2 = 0x0528,
        DW1000_3DPOSITION_MEDIAN_REF3 = 0x0529,
        DW1000_3DPOSITION_MEDIAN_REF4 = 0x0530,
        DW1000_3DPOSITION_MEDIAN_REF5 = 0x0531,
        DW1000_3DPOSITION_MEDIAN_REF6 = 0x0532,
        DW1000_SPEED = 0x0533,
        DW1000_SPRINTS = 0x0534,
        DW1000_3DPOSITION_MEDIAN_ALL_REF = 0x0535,
        DW1000_3DPOSITION_SMOOTH_MEDIAN = 0x0536,
        DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG = 0x0537,

        // 0x06: heart-rate belt
        BLE_HEARTRATE = 0x0610,
        BLE_RR_INTERVAL = 0x0611,

        // 0x07: bed sensor
        SNK_BED_SENSOR_TRACK_RAW = 0x0700,
        SNK_BED_SENSOR_TRACK = 0x0701,
        SNK_POSITION = 0x0702,
        SNK_POSITION_MEAN = 0x0703,
        SNK_POSITION_VARIANCE = 0x0704,
        SNK_TOTAL_FORCE = 0x0705,
        SNK_FORCE_MEAN = 0x0706,
        SNK_FORCE_VARIANCE = 0x0707,
        SNK_SUMMARY_1s = 0x07E0,
        SNK_SUMMARY_60s = 0x07E1,

        // 0x08: user tags
        USER_TAG_ONE = 0x0801,
        USER_TAG_ONE_STAT = 0x0802,
        USER_TIMESTAMP = 0x0803,

        // 0x80: derived quantities computed by algorithms
        DSP_CHANNEL0 = 0x8001,
        DSP_CHANNEL1 = 0x8002,
        DSP_CHANNEL2 = 0x8003,
        DSP_SQUAT_JUMP_TIME = 0x8004,
        DSP_SQUAT_JUMP_STATE = 0x8005,
        DSP_GROUND_CONTACT_TIME = 0x8014,
        DSP_GROUND_CONTACT_STATE = 0x8015,
        DSP_GROUND_CONTACT_TIME_TIME = 0x8016,
        DSP_GROUND_CONTACT_TIME_LEFT = 0x8023,
        DSP_GROUND_CONTACT_TIME_RIGHT = 0x8024,
        DSP_GROUND_CONTACT_TIME_V2 = 0x8025,
        DSP_GROUND_CONTACT_STATE_V2 = 0x8026,
        DSP_GROUND_CONTACT_TIME_TIME_V2 = 0x8027,
        DSP_GROUND_CONTACT_TIME_LEFT_V2 = 0x8028,
        DSP_GROUND_CONTACT_TIME_RIGHT_V2 = 0x8029,
        DSP_STRIDE_RATE = 0x802A,
        DSP_STRIDE_RATE_FILTERED = 0x802B,
        DSP_FLIGHT_TIME = 0x802C,
        DSP_FLIGHT_TIME_FILTERED = 0x802D,
        DSP_CADENCE = 0x8030,
        DSP_TORQUE = 0x8031,
        DSP_SPEED = 0x8032,
        DSP_POWER = 0x8033,
        DSP_POWER_AVG_PER_ROT = 0x8034,
        DSP_POWER_AVG_PER_HALF_ROT = 0x8035,
        DSP_HALF_ROT_NUMBER = 0x8036,
        DSP_CADENCE_INTERPOL = 0x8037,
        DSP_POWER_INTERPOL = 0x8038,
        DSP_SPEED_INTERPOL = 0x8039,
        DSP_ANGLE_ABS = 0x803A,
        MAG_X_COMP = 0x8040,
        MAG_Y_COMP = 0x8041,
        MAG_Z_COMP = 0x8042,
        MAG_X_IDEAL = 0x8043,
        MAG_Y_IDEAL = 0x8044,
        MAG_Z_IDEAL = 0x8045,
        ACC_X_EARTH_REF = 0x8046,
        ACC_Y_EARTH_REF = 0x8047,
        ACC_Z_EARTH_REF = 0x8048,
        GYR_X_EARTH_REF = 0x8049,
        GYR_Y_EARTH_REF = 0x8050,
        GYR_Z_EARTH_REF = 0x8051,
        MAG_X_EARTH_REF = 0x8052,
        MAG_Y_EARTH_REF = 0x8053,
        MAG_Z_EARTH_REF = 0x8054,
        MAG_EARTH_ANGLE = 0x8055,
        FOOTBALL_BALL_CONTACT_INDEX = 0x8056,
        RUNNING_SPEED_ESTIMATION = 0x8057,
        RUNNING_SPEED_ESTIMATION_RAW = 0x8058,
        FOOTBALL_BALL_CONTACT_UNIFY = 0x8059,
        FOOTBALL_BALL_CONTACT_UNIFY_PLAYER = 0x805A,
        FOOTBALL_PASSES = 0x805B,
        DSP_GONIO_FOOT = 0x8060,
        DSP_GONIO_KNEE = 0x8061,
        DSP_GONIO_X = 0x8062,
        DSP_GONIO_VEC = 0x8063,
        DSP_GONIO_Y = 0x8064,
        DSP_GONIO_PITCH = 0x8065,
        DSP_GONIO_YAW = 0x8066,
        DSP_GONIO_ROLL = 0x8067,
        DSP_TEST = 0x80A0,
        DSP_MEREL_COUNTS_X = 0x80B0,
        DSP_MEREL_COUNTS_Y = 0x80B1,
        DSP_MEREL_COUNTS_Z = 0x80B2,
        DSP_MEREL_STEPS = 0x80B3,
        DSP_MEREL_HEARTRATE_AVG_2s = 0x80B4,
        DSP_MEREL_HEARTRATE_RESTING_HR = 0x80B5,
        DSP_MEREL_HEARTRATE_RELATIVE_HR = 0x80B6,
        DSP_MEREL_SPEED = 0x80B7,
        DSP_MEREL_DISTANCE_PER_STEP = 0x80B8,
        DSP_MEREL_PAEE_BRAGE = 0x80B9,
        DSP_MEREL_CLASS_2s = 0x80BA,
        DSP_MEREL_DISTANCE_ACCUMULATED = 0x80BB,
        DSP_MEREL_DAILY_STAT = 0x80BC,
        DSP_MEREL_HR_HISTOGRAMM = 0x80BD,
        DSP_MEREL_COUNTS_VEC_MAG = 0x80BE,
        DSP_MEREL_COUNTS_BACKPACK = 0x80BF,
        DSP_MEREL_CLASS_60s = 0x80C0,
        DSP_MEREL_PAEE_AC_DEP = 0x80C1,
        DSP_MEREL_60S_STAT = 0x80C2,
        DSP_MEREL_DISTANCE_PER_2S = 0x80C3,
        DSP_MEREL_TOTAL_EE = 0x80C4,
        DSP_MEREL_DAY_CHANGE = 0x80C5,
        DSP_MEREL_ACTIVITY_CLASS = 0x80C6,
        DSP_MEREL_PAEE_PER_ACTIVITY = 0x80C7,
        DSP_MEREL_STEPS_AVG = 0x80C8,
        DSP_MEREL_HR_ZONES = 0x80C9,
        DSP_MEREL_COUNTS_X_TARGET = 0x80CA,
        DSP_MEREL_COUNTS_Y_TARGET = 0x80CB,
        DSP_MEREL_COUNTS_Z_TARGET = 0x80CC,
        DSP_MEREL_STEPS_TARGET = 0x80CD,
        DSP_MEREL_COUNTS_RELEVANT = 0x80CE,
        DSP_MEREL_HR_VARIABILITY = 0x80CF,
        DSP_QUAT_MADGWICK = 0x80D0,
        DSP_QUAT_MAHONY = 0x80D1,
        DSP_VEC_MAG_ACC = 0x80D2,
        DSP_VEC_MAG_MAGNETOMETER = 0x80D3,
        DSP_VEC_MAG_COMP_MAGNETOMETER = 0x80D4,
        DSP_ABOVE_SEA_LEVEL = 0x80D5,
        DSP_ALTITUDE_DIFF = 0x80D6,
        DSP_MEREL_DAILY_HOURS = 0x80D7,
        DSP_MEREL_DISTANCE_PER_HOUR = 0x80D8,
        DSP_MEREL_HEARTRATE_INTERPOLATION = 0x80D9,
        DSP_MEREL_ACTIVITY_PER_HOUR = 0x80DA,
        DSP_MEREL_VALID_HR_PER_HOUR = 0x80DB,
        DSP_MEREL_MEASUREMENT_STATS = 0x80DC,
        DSP_MEREL_HEIGHTDIFF = 0x80DE,
        DSP_MEREL_WALKED_INCLINATION = 0x80E0,
        DSP_MEREL_WALKED_DECLINATION = 0x80E1,
    };
    Q_ENUM(TrackIDs)

    // Sensor configuration index sent with each track and read back from the recording header;
    // it selects the scale of the accelerometer and gyroscope tracks.
    enum SamplingMode {
        MODE_LOSPEED_LORANGE = 0,
        MODE_HISPEED_LORANGE = 1,
        MODE_LOSPEED_HIRANGE = 2,
        MODE_MPUFUSION_6AXIS = 3,
        MODE_HISPEED_HIRANGE = 4,
        MODE_MPLFUSION_9AXIS = 5,
        MODE_CUSTOMSPEED_HIRANGE = 6,
    };
    Q_ENUM(SamplingMode)

    // Which neighbour an inexact sample lookup takes.
    enum SearchDirection {
        Left = 0, // the nearest earlier sample
        Right = 1, // the nearest later sample
    };

    // Columns of the daily statistic vector track DSP_MEREL_DAILY_STAT; the digit in the three
    // runs is the activity class number.
    enum MERELvectorColumnDailyStat {
        MERELValidCountsDayColumn = 0,
        MERELValidHRPerDayColumn = 1,
        MERELActivityClass0PerDayColumn = 2,
        MERELActivityClass1PerDayColumn = 3,
        MERELActivityClass2PerDayColumn = 4,
        MERELActivityClass3PerDayColumn = 5,
        MERELActivityClass4PerDayColumn = 6,
        MERELActivityClass5PerDayColumn = 7,
        MERELActivityClass6PerDayColumn = 8,
        MERELActivityClass7PerDayColumn = 9,
        MERELActivityClass8PerDayColumn = 10,
        MERELAvgPAEEperActivityClass0PerDayColumn = 11,
        MERELAvgPAEEperActivityClass1PerDayColumn = 12,
        MERELAvgPAEEperActivityClass2PerDayColumn = 13,
        MERELAvgPAEEperActivityClass3PerDayColumn = 14,
        MERELAvgPAEEperActivityClass4PerDayColumn = 15,
        MERELAvgPAEEperActivityClass5PerDayColumn = 16,
        MERELAvgPAEEperActivityClass6PerDayColumn = 17,
        MERELAvgPAEEperActivityClass7PerDayColumn = 18,
        MERELAvgPAEEperActivityClass8PerDayColumn = 19,
        MERELSumPAEEperActivityClass0PerDayColumn = 20,
        MERELSumPAEEperActivityClass1PerDayColumn = 21,
        MERELSumPAEEperActivityClass2PerDayColumn = 22,
        MERELSumPAEEperActivityClass3PerDayColumn = 23,
        MERELSumPAEEperActivityClass4PerDayColumn = 24,
        MERELSumPAEEperActivityClass5PerDayColumn = 25,
        MERELSumPAEEperActivityClass6PerDayColumn = 26,
        MERELSumPAEEperActivityClass7PerDayColumn = 27,
        MERELSumPAEEperActivityClass8PerDayColumn = 28,
        MERELdistancePerDayColumn = 29,
        MERELPaeePerDayColumn = 30,
        MERELTotaleePerDayColumn = 31,
        MERELTotalInclinationColumn = 32,
        MERELTotalDeclinationColumn = 33,
    };
    Q_ENUM(MERELvectorColumnDailyStat)

    // Columns of the goniometry vector track DSP_GONIO_VEC.
    enum GonioVectorColumn {
        AlphaFootCol = 0,
        AlphaShinCol = 1,
        AlphaUpperLegCol = 2,
        AlphaDiffFootShinCol = 3,
        AlphaDiffShinUpperLeg = 4,
        QuatFootWCol = 5,
        QuatFootXCol = 6,
        QuatFootYCol = 7,
        QuatFootZCol = 8,
        QuatShinWCol = 9,
        QuatShinXCol = 10,
        QuatShinYCol = 11,
        QuatShinZCol = 12,
        QuatUpperLegWCol = 13,
        QuatUpperLegXCol = 14,
        QuatUpperLegYCol = 15,
        QuatUpperLegZCol = 16,
    };
    Q_ENUM(GonioVectorColumn)

    // Limits of plausible heart-rate values, for the processors.
    static constexpr int kMinValidHeartRate = 30;
    static constexpr int kMaxValidHeartRate = 250;
    // Chunks one data request may load.
    static constexpr int kLimitChunkRequests = 4;
    // A contended chunk list is waited for in rounds of this length; every round that ends
    // without the lock is logged ("ov.Lock") with the last taker.
    static constexpr int kChunkListWaitMs = 1000;
    // The upper end of "every sample number".
    static constexpr quint32 kAllSamples = 0xFFFFFFFF;

    // Both reset every field; the second then applies the catalogue record and takes over its
    // columns (the record must not delete them afterwards).
    explicit Track(QObject* parent = nullptr);
    explicit Track(TrackSettings* settings);
    ~Track() override;

    // A new track of that identifier with its catalogue settings: a SquatJumpTrack for
    // DSP_SQUAT_JUMP_TIME, a plain Track otherwise. No parent; it lives in the calling thread.
    static Track* constructFromID(TrackIDs id);

    // The catalogue record of an identifier, built anew on every call; numbers that name no
    // identifier get the default record. The caller owns the record's columns.
    static TrackSettings TrackSettingsFromId(TrackIDs id);
    // Only the label of the catalogue record (translated).
    static QString LabelFromId(TrackIDs id);
    // Whether a number read from a file or a device names a track identifier (or a storage
    // type): only such numbers become TrackIDs (TrackType) values.
    static bool isKnownTrackId(qint64 value);
    static bool isKnownTrackType(qint64 value);
    // Copies type, scale, signedness, unit, label, variable name, id, precision, chunk capacity
    // and lookup tolerance and takes over the record's columns (deleting its own). Width,
    // configuration index and down-sampling factor stay.
    void applyTrackSettings(TrackSettings* settings);

    // --- Stored object ---

    // Measurement id, device serial and track id in hex, joined by "_".
    QString displayName() const override;
    QString generateFileName() override;

    // --- Identity and description ---

    quint64 getDeviceSerial() const { return deviceSerial; }
    void setDeviceSerial(quint64 serial) { deviceSerial = serial; }
    quint64 getMeasurementId() const { return measurementId; }
    void setMeasurementId(quint64 id) { measurementId = id; }
    quint32 getTrackId() const { return TrackId; }
    void setTrackId(quint32 id) { TrackId = id; }
    TrackType getType() const { return Type; }
    quint16 getDownSamplingFactor() const { return downSamplingFactor; }
    void setDownSamplingFactor(quint16 factor) { downSamplingFactor = factor; }
    // Raw width of one scalar sample in the device stream.
    void setTrackWidth(quint8 width) { ByteWidth = width; }
    // Bytes one sample occupies in the device stream: the raw width, or for a vector track the
    // sum of its column widths (kept in 8 bits).
    quint8 getTrackWidth() const;
    // The recording's SamplingMode; chooses the scale of the accelerometer and gyroscope tracks.
    void setConfigIndex(quint8 index);
    // Whether the track has the layout a recording header announces (raw width, SamplingMode,
    // down-sampling) already. Asked under the chunk-list lock, which its writers hold.
    bool hasLayout(quint8 width, quint8 config, quint16 downSampling) const
    {
        return ByteWidth == width && configIndex == config && downSamplingFactor == downSampling;
    }
    quint32 getMaxNumberOfSamplesPerChunk() const { return maxNumberOfSamplesPerChunk; }
    quint32 getSampleLookupTolerance() const { return sampleLookupTolerance; }
    // Live values (newLiveValue) for the parsed samples. They go out at most once per
    // kLiveValueIntervalMs, the newest value then: they reach the GUI thread queued, and one
    // event per sample of a fast stream floods its queue for no reader.
    void setDoEmitUpdates(bool on) { doEmitUpdates = on; }
    static constexpr qint64 kLiveValueIntervalMs = 50;

    QString getLabel() const { return Label; }
    QString getUnit() const { return Unit; }
    QString getVarName() const { return VarName; }
    quint8 getVectorLength() const { return quint8(VectorIndices.size()); }
    // Empty for a column that does not exist.
    QString getVectorLabel(int column) const;
    QString getVectorUnit(quint8 column) const;
    qint8 getPrecisionScalar() const { return precisionScalar; }
    QList<qint8> getPrecisionVector() const;
    // The activity class name of the value, with a blank on each side, for the class tracks
    // DSP_MEREL_CLASS_2s and DSP_MEREL_CLASS_60s; empty for every other track.
    QString getStringRepresentation(double value) const;

    // --- Locking ---

    // The chunk-list lock itself, for callers that hold it around a sequence of calls.
    TrackMutex* getChunkListMutex() { return &chunkListMutex; }
    // Takes the chunk-list lock: at once when it is free, else after some microseconds of tries
    // or in waits of kChunkListWaitMs, each one that fails logged with the last taker. function
    // names the taker.
    void lockChunkList(const char* function) const;
    // Lets go of the chunk-list lock. The outermost holder first writes the files of the chunks
    // closed meanwhile, with the lock let go for the writing (see finishClosedChunks).
    void unlockChunkList() const
    {
        if (Q_UNLIKELY(!closedChunks.empty()) && chunkListMutex.depth() == 1)
            finishClosedChunks();
        else
            chunkListMutex.unlock();
    }
    class ChunkListLocker
    {
    public:
        ChunkListLocker(const Track* track, const char* function)
            : m_track(track)
        {
            m_track->lockChunkList(function);
        }
        ~ChunkListLocker() { m_track->unlockChunkList(); }
        ChunkListLocker(const ChunkListLocker&) = delete;
        ChunkListLocker& operator=(const ChunkListLocker&) = delete;

    private:
        const Track* m_track;
    };

    // While above 0 the registry releases no chunk of this track. Processors that read a track
    // for long take it around their work; unlock only decrements a positive count.
    void lockChunkRelease();
    void unlockChunkRelease();
    int getChunkReleaseLockCount() const { return chunkReleaseLock.load(); }

    // --- Chunks ---

    // Every chunk, ascending by first sample number.
    QList<TrackChunk*> getTrackChunks();
    // The chunks whose samples are in memory, by first sample number.
    QMap<quint32, TrackChunk*> getLoadedTrackChunks();
    int getLoadedChunkCount();
    void registerLoadedChunk(TrackChunk* chunk);
    void unregisterLoadedChunk(TrackChunk* chunk);
    void unregisterChunk(TrackChunk* chunk);
    // Drops the chunk's samples unless it is in use; answers whether they were dropped. With
    // heir (a new chunk of this track without samples) the dropped arrays' room goes to heir
    // (see TrackChunk::releaseDataInto).
    bool releaseChunk(TrackChunk* chunk, TrackChunk* heir = nullptr);
    bool loadChunk(TrackChunk* chunk);

    // --- Data requests ---

    // Loads and marks the chunks that overlap [startSample, endSample] (at most
    // kLimitChunkRequests of them), and unmarks them again. Every request is paired with a
    // release of the same range.
    void requestData(quint32 startSample, quint32 endSample);
    void releaseData(quint32 startSample, quint32 endSample);
    // Saves the track and its current chunk, unmarks every chunk and closes the current chunk,
    // so that every chunk may be released; the next sample continues the last chunk.
    bool saveAndReleaseData();
    // Takes the track's samples out of memory and keeps it readable: saves it, closes the
    // current chunk, then drops the samples of every chunk nobody marks (readers keep their
    // marks); the chunks stay listed and load again from their files when read. False when the
    // save failed (the chunks whose samples did not reach their files keep them).
    bool unloadData();
    // Deletes every chunk object without saving, for a track that is deleted right after (its
    // list goes); a track that stays uses unloadData.
    void discardChunks();

    // --- Adding samples (always into the newest chunk) ---

    void addScalarSample(quint32 sampleNumber, double value);
    // The list is read in place: taken by value, each add would count a reference up and down
    // again, two atomic operations as costly as the track's lock.
    void AddVectorSample(quint32 sampleNumber, const QList<double>& value);
    void AddVectorSample(quint32 sampleNumber, const QList<int>& value);
    // Sets one column of the vector sample at sampleNumber, the other columns as stored (0.0
    // when there is no such sample). An index beyond the columns stores nothing.
    void AddVectorSample(quint32 sampleNumber, quint8 index, double newValue);

    // --- Parsing device bytes ---

    void parseAndStoreScalar(quint32 sampleCounter, const QByteArray& data, quint64& offset);
    void parseAndStoreVector(quint32 sampleCounter, const QByteArray& data, quint64& offset);
    // The quaternion tracks' device order and sign turned into w, x, y, z, normalised.
    void postProcessVectorValue(QList<double>* values);

    // --- Lookups (every flag and result pointer may be null) ---

    // The value at sampleNumber (exact), else the nearest sample on the chosen side when it is
    // closer than maxSampleDistance (inexact, its number in foundSampleNumber), else 0 with
    // the flags untouched.
    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound,
        bool* inexactSampleFound, quint32 maxSampleDistance,
        SearchDirection direction = Left, quint32* foundSampleNumber = nullptr);
    // The same towards lower numbers; result is the answer when nothing is found.
    QList<double> getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
        bool* inexactsampleFound, quint32 maxSampleDistance, QList<double> result);

    QVector<quint32> getSampleNumbers(quint32 minSample = 0, quint32 maxSample = kAllSamples);
    // Largest and smallest scalar value of the range; 0 when it holds no sample.
    double getMaxSampleValue(quint32 from, quint32 to);
    double getMinSampleValue(quint32 from, quint32 to);
    // Both extremes of the range, read one chunk at a time (however many chunks it spans); false,
    // leaving low and high as they are, when the range holds no sample.
    bool getScalarExtremes(quint32 from, quint32 to, double* low, double* high);

    // From the chunk headers; nothing is loaded.
    quint64 getNumberOfSamples();
    quint64 currentSamplesLoaded();
    quint32 getMinSampleNumber();
    quint32 getMaxSampleNumber();
    // The highest sample number any chunk holds (chunks may overlap, so not only the last
    // chunk's); false, with number untouched, when the track holds no sample.
    bool highestSampleNumber(quint32* number);

    // Removes every sample in [from, to]; answers the chunks that lost samples, which the
    // caller saves.
    QSet<TrackChunk*> removeSamples(quint32 fromSample, quint32 toSample);

public slots:
    // Saves the current chunk and then the track record. A track without device serial,
    // measurement id or track id is not saved.
    bool saveToDisk() override;
    // saveToDisk() of each track, answering whether every one saved, with the waits for the disk
    // they would take one after the other taken together: first every current chunk's file and
    // every record is written beside its place, with the chunk files still queued on the
    // ChunkFileWriter, on this thread and a few beside it, the files put in place, and all of them
    // synced at once, so that each saveToDisk() then finds its chunk files on the disk and its
    // record synced (a chunk that changed meanwhile is saved by it the usual way, and so is a
    // record that no longer holds what the track would write); the folders of the renames are
    // synced last. Call holding no track's lock. The end of an upload saves a device's tracks so.
    static bool saveTogether(const QList<Track*>& tracks);
    // The first save of a track that a recording has just announced, made on the list's thread
    // while an upload may already be adding its samples: the record alone, naming the chunk
    // files whose samples are already synced on the disk (none, as a rule). It writes no chunk
    // file (the current chunk's would be replaced moments later, and the saves that follow name
    // it) and waits for the disk without the chunk-list lock, which the parser takes at every
    // page. A record that another save puts in place meanwhile is newer and stays. Answers
    // whether the track's record on the disk is this one or a newer one.
    bool saveAnnouncedRecord();
    // The save of a track that a live stream fills, made every few seconds while samples keep
    // coming: what came since the last such save goes to the disk, and nothing written before
    // is written again. The current chunk stays open: the samples it got since the last save
    // are written as a chunk file of a number of their own (TrackChunk::DeltaSave), without the
    // chunk-list lock, and the record names those files until the chunk's own file, written
    // once when it is full (as any full chunk's) or at the stream's end (streamEnds, which
    // closes it), holds them all; then they go. A chunk that cannot be saved so (its own file
    // was written, a sample came before the saved ones) is closed and written whole, as a full
    // chunk is, and the next sample opens a new one. Closed chunks whose files could not be
    // written before are tried again; then the record, naming the files synced on the disk, is
    // saved as saveAnnouncedRecord saves it. So a save writes the samples that came since the
    // last one and a record that names the track's full chunks and the open one's parts: its
    // cost does not grow with the stream's length, and a stream reads back in whole chunks.
    // Answers whether every sample of the track is on the disk and named by its record; samples
    // whose file could not be written stay in memory for the next save.
    bool saveNewSamples(bool streamEnds = false);

    // Enters the chunk under its first sample number (beside any chunk there, never in its
    // place) and makes this track its owner.
    void AddTrackChunk(TrackChunk* chunk);
    // Closes the current chunk (saved) or continues the last chunk when it is not full, else
    // opens a new chunk as the current one.
    void startNewChunk();
    void requestOrReleaseData(quint32 startSample, quint32 endSample, bool request);

    void AddVariantMapSample(quint32 sampleNumber, QVariantMap value);
    // Reads one sample of the track's layout at offset and advances offset past it.
    void parseAndStoreSample(quint32 sampleCounter, const QByteArray& data, quint64& offset);

    ScalarSamplePairs getScalarSamplePairs(quint32 minSample = 0, quint32 maxSample = kAllSamples);
    VectorSamplePairs getVectorSamplePairs(quint32 minSample = 0, quint32 maxSample = kAllSamples);
    VariantMapSamplePairs getVariantMapSamplePairs(
        quint32 minSample = 0, quint32 maxSample = kAllSamples);
    QVariantMap getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
        bool* inexactsampleFound, quint32 maxSampleDistance, QVariantMap result);

    // Removes one sample and saves the chunk that held it. Answers the chunk examined.
    TrackChunk* removeSample(quint32 sampleNumber);
    // Drops every sample and deletes the chunk folder; the record keeps its identity.
    void clearSamples();
    // Repairs the chunk order after out-of-order samples (see the function).
    void sanitizeSamples();

    // Correction of every scalar value parsed from device bytes, before it is stored.
    virtual double postProcessScalarValue(quint32 sampleNumber, double value);
    // Whether this (plain) track's postProcessScalarValue corrects values: the hip sensor's
    // target counts are capped. A track of a kind of its own may correct its values too.
    bool capsTargetCounts() const;

signals:
    void newLiveValue(quint32 TrackID, double value);
    void newLiveValue(quint32 TrackID, QList<double> values);
    void loadedMeta();
    void loadedTrackFromDisk(Track* track, bool autosave);
    // Declared for receivers of other subsystems; never emitted.
    void aboutToDelete(Track* track);
    void foundBlob(QByteArray BlobContent);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;
    bool loadFileFromDisk(QString FileName, bool replaceOwnValues) override;

private:
    // The record, naming every chunk that holds samples or, with syncedChunksOnly, only those
    // whose files hold their samples and are synced; under the chunk-list lock.
    // obsoleteDeltas, when given, receives the paths of the delta files (TrackChunk::DeltaSave)
    // that the record no longer names because it names their chunk's own file: they go once
    // the record is in place (dropDeltaFiles).
    void writeRecord(QDataStream& saveStream, bool syncedChunksOnly, QStringList* obsoleteDeltas);
    void dropDeltaFiles(const QStringList& paths);
    friend class TrackChunk;
    friend class TrackChunkRegistry;
    friend QDataStream& operator<<(QDataStream& stream, Track& track);
    friend QDataStream& operator>>(QDataStream& stream, Track& track);
    friend QDataStream& operator>>(QDataStream& stream, Track*& track);

    void Init();
    // displayName() without a virtual call, for the lock and registry paths.
    QString nameText() const;
    bool readRecord(QDataStream& stream);
    void firstWrite();
    // Unmarks the current chunk and closes it (a chunk opened but never written goes); under
    // the chunk-list lock.
    void closeCurrentChunk();
    // The add operations: a current chunk, the sample into it (add answers whether the chunk
    // is full), then the steps after the add.
    template <typename Add> void addToCurrentChunk(const char* function, Add add);
    Q_DECL_HIDDEN void afterAdd(TrackChunk* chunk, bool full);
    // Hands each chunk that holds samples of [minSample, maxSample] to visit in ascending order,
    // each marked while it is visited; the caller holds the chunk-list lock.
    void forChunksOfRange(
        quint32 minSample, quint32 maxSample, const std::function<void(TrackChunk*)>& visit);
    template <typename Pairs, typename Fetch>
    Pairs pairsOfRange(const char* function, quint32 minSample, quint32 maxSample, Fetch fetch);
    TrackChunk* chunkFor(quint32 sampleNumber) const;
    // Whether the chunk is entered under its first sample number.
    bool isListed(const TrackChunk* chunk) const;
    bool isLoadedListed(const TrackChunk* chunk) const;
    // Whether the chunk is one of the track's, found by its address alone: a chunk that went
    // meanwhile is never touched.
    bool holdsChunk(const TrackChunk* chunk) const;
    void deleteAllChunks();
    struct ClosedChunk; // below
    // Chunks closed under the chunk-list lock (a full chunk during an add, the current chunk in
    // saveAndReleaseData and unloadData, the chunks unloadData lets go) get their files when the
    // outermost holder lets go of the lock: the samples are taken under the lock
    // (TrackChunk::UnlockedSave), the files written and synced without it, so a slow disk holds
    // up no other add or reader of this track or any other, and put in place under the lock
    // again, only when the chunk did not change meanwhile. A chunk to be let go then lets its
    // samples go unless somebody marks it. Called holding the lock once; returns without it. A
    // thread that holds another lock of the data layer too, a chunk that changed meanwhile and
    // a file that could not be written that way are saved under the lock, as before.
    void finishClosedChunks() const;
    // Queues a chunk for finishClosedChunks; under the chunk-list lock.
    void closeLater(TrackChunk* chunk, bool release);
    void closeLater(TrackChunk* chunk, bool release, std::vector<ClosedChunk>& queue);
    // The file of a closed chunk saved under the lock, and its samples let go when asked and
    // nobody marks it (never in the football edition, which keeps what it loaded).
    void settleClosedChunk(TrackChunk* chunk, bool release);
    // Every closed chunk whose file is still to be written, saved under the lock now: before a
    // record names the files. Answers whether all of them are saved.
    bool saveClosedChunksNow();
    // A thread in a TrackChunk::DeferredSync scope (a page upload) does not write the file of a
    // chunk that filled itself: it hands it to the ChunkFileWriter and parses on. Under the
    // chunk-list lock, the file is put in place at the next close of a chunk of this track,
    // whose arrays then become the current chunk's as they do after a write on this thread,
    // or before the track's record is saved, whichever comes first, and a file that could not
    // be written that way is saved the usual way then. A close does not wait for a write still
    // under way unless the track has two (each holds its chunk's samples in memory).
    // handOverWrite answers false when the chunk is not for this way; commitHandedOverWrites
    // puts in place the writes done, or all of them, waiting for them (the writer takes no
    // lock); dropHandedOverWrites waits for them and removes their files (the chunks go).
    struct HandedOverWrite;
    bool handOverWrite(TrackChunk* chunk, bool release);
    void commitHandedOverWrites(bool all);
    void dropHandedOverWrites();
    // Forgets a chunk that goes; under the chunk-list lock.
    void forgetClosedChunk(const TrackChunk* chunk);
    // The track's record written beside its file by saveTogether and synced there with the
    // chunk files; saveToDisk's record puts it in place instead of writing and syncing one of its
    // own, only while it holds what the track would write now (the track changed meanwhile, or
    // somebody saved another record: the usual save then). `folder` is where it was renamed.
    struct BatchedRecord
    {
        QByteArray bytes;
        QString temporary; // empty when not written, or once put in place or removed
        bool synced = false;
        bool placed = false;
    };
    bool recordBytes(QByteArray& bytes);
    bool saveWithRecord(BatchedRecord* batched);
    bool putBatchedRecord(BatchedRecord& batched);
    void setTrackScaleFactor();
    double extremeSampleValue(quint32 from, quint32 to, bool largest);
    // Chunk folder: data folder, measurement, device and track id in hex.
    QString chunkFolder() const;

    std::atomic<bool> doEmitUpdates {false};
    // A parsed value for the live listeners: sent at once when the last one went out at least
    // kLiveValueIntervalMs ago, else kept as the newest waiting one, which goes out when the
    // interval is over (flushLiveValue, on the track's thread). So a burst shorter than the
    // interval ends with its last value on the screen, not with its first.
    void offerLiveValue(double value, const QList<double>* values);
    void flushLiveValue();
    void emitPendingLiveValue(qint64 now);
    std::mutex liveMutex; // guards the fields below
    // Of the steady clock, which counts from the system's start: the first value is due.
    qint64 lastLiveValueMs = -kLiveValueIntervalMs;
    bool livePending = false;
    bool liveFlushScheduled = false;
    bool livePendingIsVector = false;
    double livePendingScalar = 0.0;
    QList<double> livePendingVector;
    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    TrackType Type = Scalar;
    quint32 TrackId = 0;
    quint16 downSamplingFactor = 0;
    bool Signed = false;
    quint8 ByteWidth = 0;
    quint8 configIndex = 0;
    double ScaleFactor = 0.0;
    QString Unit;
    QString Label;
    QString VarName;
    qint8 precisionScalar = -1;
    quint32 maxNumberOfSamplesPerChunk = 0;
    QVector<VectorIndex*> VectorIndices;
    // Keyed by first sample number; two chunks may start at the same number (samples added
    // out of order, an old chunk folder), and neither is ever dropped for the other.
    QMultiMap<quint32, TrackChunk*> trackChunks;
    QMultiMap<quint32, TrackChunk*> loadedTrackChunks;
    TrackChunk* currentChunk = nullptr;
    quint32 numberOfChunks = 0;
    std::atomic<int> chunkReleaseLock {0};
    mutable TrackMutex chunkListMutex;
    quint32 sampleLookupTolerance = 0;
    // Diagnostics: the last taker of chunkListMutex.
    mutable std::atomic<Qt::HANDLE> lastBlockerThread {nullptr};
    mutable std::atomic<const char*> lastBlockerFunction {nullptr};
    TrackLink registryLink;
    // The chunk saveNewSamples closed last: the next sample opens a new chunk instead of
    // continuing it (which would write its samples again). Only compared.
    const TrackChunk* closedBySave = nullptr;
    struct ClosedChunk
    {
        TrackChunk* chunk;
        bool release;
    };
    // Under the chunk-list lock: chunks waiting for finishClosedChunks, and the ones whose files
    // a thread is writing without the lock right now (compared, never touched: they may go).
    std::vector<ClosedChunk> closedChunks;
    std::vector<const TrackChunk*> closedChunksInWriting;
    // Under the chunk-list lock: closed chunks whose files could not be written when they
    // closed, tried again by the next save (saveClosedChunksNow).
    std::vector<ClosedChunk> unwrittenClosedChunks;
    std::vector<HandedOverWrite> handedOverWrites;
    // Threads writing closed chunks' files (or the announced record) without the lock; the
    // destructor waits for them.
    mutable std::atomic<int> closedChunkWriters {0};
    // Records put in place by this object's saves, so that a record written without the
    // chunk-list lock is put in place only when no newer one went there meanwhile. Under
    // recordMutex, which is taken after the chunk-list lock (or alone) and is held while a record
    // is put in place.
    std::mutex recordMutex;
    quint64 recordsPlaced = 0;
    // Records written by saveToStream, which every save of the record runs (the base's save
    // too, which does not pass recordMutex): one written after a first save's own was taken is
    // newer, and the first save leaves it in place.
    std::atomic<quint64> recordsWritten {0};
};

// The track record. Reading holds the chunk-list lock, applies the catalogue of the stored id
// and reads the chunk headers; a damaged record changes nothing.
QDataStream& operator<<(QDataStream& stream, Track& track);
QDataStream& operator>>(QDataStream& stream, Track& track);
// Makes a track for id Unknown and reads into it; on a damaged record track is null.
QDataStream& operator>>(QDataStream& stream, Track*& track);
