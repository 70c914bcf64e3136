/*
 * Runs the processing that the ProcessorId attribute selects on the devices to process, one run at
 * a time under processingMutex. Steps pass data to each other through tracks: a step reads input
 * tracks, fills output tracks and saves them, so the order of steps matters. Goniometry works
 * across devices and turns stored orientations into absolute angles, then into foot and knee
 * angles. The other processors go through runDeviceSteps, device by device. Track lists are held
 * for as long as a step uses their tracks.
 */
#include "DSP/CommonProcessor.h"

#include "Datalayer/DeviceLookup.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "DSP/ProcessorIds.h"
#include "DSP/TrackRangeReader.h"
#include "DSP/VectorMath.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The angle between a vector and this projection is its tilt out of the horizontal plane, from 0
// to 90 degrees, without a sign for up or down. The callers add the sign and the quadrant
// themselves.
QVector3D horizontal(const QVector3D& v)
{
    return QVector3D(v.x(), v.y(), 0.0f);
}

double angleBetween(const QVector3D& a, const QVector3D& b)
{
    return VectorMath::angleBetweenVectors(a, b);
}

// A stored orientation row (c0, c1, c2, c3) as the quaternion with scalar part c0, in single
// precision as the views use it; null for a row too short to be one.
bool quaternionOf(const QList<double>& row, QQuaternion* q)
{
    if (row.size() < 4)
        return false;
    *q = QQuaternion(float(row.at(0)), float(row.at(1)), float(row.at(2)), float(row.at(3)));
    return true;
}

// Every sample of a vector track, chunk range by chunk range.
template <typename Visit> void forEachQuaternion(Track* track, Visit visit)
{
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        const Dsp::VectorSeries rows = TrackRangeReader::readVector(track, range.first, range.second);
        for (int i = 0; i < rows.size(); ++i) {
            QQuaternion q;
            if (quaternionOf(rows.rows.at(i), &q))
                visit(rows.numbers.at(i), q);
        }
    }
}

// The value of the sample nearest to number (the earlier one of two equally near); NaN without
// samples.
double nearestValue(const Dsp::ScalarSeries& series, quint32 number)
{
    const int n = series.size();
    if (n == 0)
        return kNaN;
    const auto begin = series.numbers.cbegin();
    // The binary search needs ascending sample numbers. With samples at 10 and 20, number 14 gives
    // right = 1, before = 4 and after = 6, so the value at 10 is taken; 15 is a tie and also gives
    // 10; 16 gives 20.
    const int right = int(std::lower_bound(begin, begin + n, number) - begin);
    if (right < n && series.numbers.at(right) == number)
        return series.values.at(right);
    if (right == 0)
        return series.values.at(0);
    if (right == n)
        return series.values.at(n - 1);
    // The exact hit and both ends are dealt with above, so number lies strictly between the two
    // neighbours and neither unsigned subtraction can wrap.
    const quint32 before = number - series.numbers.at(right - 1);
    const quint32 after = series.numbers.at(right) - number;
    return after < before ? series.values.at(right) : series.values.at(right - 1);
}

} // namespace

CommonProcessor::CommonProcessor()
    : MatlabProcessor(nullptr)
{
}

CommonProcessor::~CommonProcessor()
{
    qCDebug(ovDsp) << " Destroy common Processor";
}

QString CommonProcessor::SetupIdentifier()
{
    return QStringLiteral("Common ");
}

QString CommonProcessor::AppIdentifier()
{
    return QStringLiteral("Common");
}

void CommonProcessor::startProcessing()
{
    qCDebug(ovProcessing) << "Try to lock Common processor";
    {
        // The block ends before the signal is emitted, so a slot that runs directly can start
        // another processing without waiting on a mutex its own thread still holds.
        QMutexLocker locker(&processingMutex);
        qCDebug(ovProcessing) << "Locked Common processor";
        Measurement* measurement = getInputMeasurement();
        if (measurement && !getLiveMode())
            measurement->loadMeasurementDataFromDisk();
        const quint64 processorId = getAttribute(QStringLiteral("ProcessorId")).toULongLong();
        const QList<quint64> devices = getDevicesToProcess();
        if (processorId == ProcessorIds::KGonioMetry) {
            // calcAbsoluteAngles must come first: it writes the DSP_GONIO_X and DSP_GONIO_Y tracks
            // that calcGoniometry reads. eulerAnglesFromQuat needs only the quaternions and could
            // run at any point.
            calcAbsoluteAngles(devices);
            calcGoniometry(devices);
            eulerAnglesFromQuat(devices);
        }
        for (quint64 device : devices)
            runDeviceSteps(processorId, device);
    }
    qCDebug(ovProcessing) << "Unlocked Common processor";
    // Emitted on every run, even when there was no measurement, no device or no matching
    // processor, so a waiting caller is not left hanging.
    emit AllProcessingsDone(this);
}

// Steps run in the order written for each processor. An id without a case does nothing here;
// KGonioMetry is one of these, as its work spans several devices and is done before the device
// loop.
void CommonProcessor::runDeviceSteps(quint64 processorId, quint64 device)
{
    switch (processorId) {
    case ProcessorIds::KMagnetoCalibrationProcessor:
        magnetoMeterCalibration(device);
        magnetoMeterCompensationDynamic(device);
        generateIdealMagnetoSphere(device);
        break;
    case ProcessorIds::KMagnetoCompensationProcessor:
        magnetoMeterCompensationDynamic(device);
        generateIdealMagnetoSphere(device);
        break;
    case ProcessorIds::KMagnetoMagnitudeProcessor:
        calcVecMagMagnetometer(device, nullptr);
        break;
    case ProcessorIds::KAccelerometerEarthReferenced:
        calcAccEarthReference(device, nullptr);
        break;
    case ProcessorIds::KMagnetometerEarthReferenced:
        calcMagEarthReference(device, nullptr);
        break;
    case ProcessorIds::KEarthReferencedAndCompensated:
        magnetoMeterCompensationDynamic(device);
        generateIdealMagnetoSphere(device);
        calcVecMagMagnetometer(device, nullptr);
        calcMagEarthReference(device, nullptr);
        calcAccEarthReference(device, nullptr);
        calcMagEarthAngle(device, nullptr);
        break;
    case ProcessorIds::KCountTags:
        countTagTypes(device);
        break;
    case ProcessorIds::KDecaSpeed:
        calculateSpeedDeca(device);
        break;
    case ProcessorIds::KSprintsDetection:
        detectSprints(device);
        break;
    default:
        break;
    }
}

// Fills three tracks with reference points on a sphere of radius 20; no measured data goes into
// them. All three tracks must exist before anything is written, so the coordinates stay in step.
void CommonProcessor::generateIdealMagnetoSphere(quint64 DeviceSerial)
{
    const QString hex = QString::number(DeviceSerial, 16);
    qCDebug(ovDsp).noquote() << " Start generateIdealMagnetoSphere for device: " + hex;
    const TrackListHold hold = holdTrackList(DeviceSerial);
    Track* tracks[3] = {createTrack(DeviceSerial, Track::MAG_X_IDEAL),
        createTrack(DeviceSerial, Track::MAG_Y_IDEAL), createTrack(DeviceSerial, Track::MAG_Z_IDEAL)};
    if (!tracks[0] || !tracks[1] || !tracks[2])
        return;
    for (int k = 0; k < 20; ++k) {
        for (int i = 0; i < 20; ++i) {
            // Qt takes the angles as pitch, yaw and roll in degrees and applies the roll about z
            // before the pitch about x. Twenty steps of 18 degrees make a full turn on each axis.
            const QQuaternion q = QQuaternion::fromEulerAngles(18.0f * k, 0.0f, 18.0f * i);
            const QVector3D r = q.rotatedVector(QVector3D(20.0f, 0.0f, 0.0f));
            // Sample numbers run from 1 to 400 without gaps. For k = 0, i = 5 the number is 6 and
            // the point about (0, 20, 0); for k = 5, i = 5 it is 106 and the point about (0, 0,
            // 20).
            const quint32 number = quint32(20 * k + i + 1);
            tracks[0]->addScalarSample(number, r.x());
            tracks[1]->addScalarSample(number, r.y());
            tracks[2]->addScalarSample(number, r.z());
        }
    }
    for (Track* track : tracks)
        saveOutput(track);
    qCDebug(ovDsp).noquote() << " Done generateIdealMagnetoSphere for device: " + hex;
}

// Gives the tilt of the rotated x axis as an angle over a full turn, in radians. The plain tilt
// covers only a quarter turn; the directions of the z and x axes pick the quadrant. The identity
// rotation gives 180 degrees, which calcGoniometry later subtracts for the foot. The vector length
// of 100 has no effect on the angle.
double CommonProcessor::absoluteYAngleFromquat(QQuaternion quat)
{
    const QVector3D r = quat.rotatedVector(QVector3D(100.0f, 0.0f, 0.0f));
    double a = angleBetween(horizontal(r), r);
    QVector3D xAxis, yAxis, zAxis;
    quat.getAxes(&xAxis, &yAxis, &zAxis);
    // With z pointing up, an x axis raised by 30 degrees gives 180 - 30 = 150; lowered by 30 it
    // first gives 150 too, and the next test turns that into 360 - 150 = 210.
    if (zAxis.z() > 0)
        a = kPi - a;
    if (xAxis.z() < 0)
        a = 2 * kPi - a;
    return a;
}

// The counterpart for the y axis, also in radians over a full turn. The identity gives 180 degrees
// here too; turning about x until y points straight up gives 90, and straight down gives 270, the
// value calcGoniometry subtracts for the shin.
double CommonProcessor::absoluteXAngleFromquat(QQuaternion quat)
{
    const QVector3D r = quat.rotatedVector(QVector3D(0.0f, 100.0f, 0.0f));
    const double a1 = angleBetween(r, horizontal(r));
    double a = a1;
    // As y nears the vertical its horizontal part shrinks to nothing and is a poor base for an
    // angle. From 45 degrees on, the z axis is tilted by at most 45 degrees itself, so the
    // complement of its tilt is used. For a turn of 60 degrees about x, z is tilted by 30 and a =
    // 90 - 30 = 60. The negated test also sends a NaN this way.
    if (!(a1 < kPi / 4)) {
        const QVector3D rz = quat.rotatedVector(QVector3D(0.0f, 0.0f, 100.0f));
        a = kPi / 2 - angleBetween(horizontal(rz), rz);
    }
    QVector3D xAxis, yAxis, zAxis;
    quat.getAxes(&xAxis, &yAxis, &zAxis);
    if (zAxis.z() > 0)
        a = kPi - a;
    return yAxis.z() > 0 ? a : 2 * kPi - a;
}

// A device without quaternions does not count as a failure: the loop goes on to the next device
// and the method still returns true.
bool CommonProcessor::calcAbsoluteAngles(QList<quint64> devicesToProcess)
{
    const QString caller = QStringLiteral("bool CommonProcessor::calcAbsoluteAngles(QList<quint64>)");
    for (quint64 device : qAsConst(devicesToProcess)) {
        const TrackListHold hold = holdTrackList(device);
        bool created = false;
        const QMap<quint64, Track*> outputs = addOutputTracks(
            device, {quint64(Track::DSP_GONIO_X), quint64(Track::DSP_GONIO_Y)}, caller, &created);
        bool found = false;
        const QMap<quint64, Track*> inputs
            = checkInputTracks(device, {quint64(Track::DSP_QUAT_MADGWICK)}, caller, &found);
        // Cleared before the inputs are tested, so a device whose quaternions are missing ends up
        // with empty angle tracks and not with those of an earlier run.
        clearResultData(outputs);
        Track* gonioX = outputs.value(Track::DSP_GONIO_X);
        Track* gonioY = outputs.value(Track::DSP_GONIO_Y);
        if (found && created && gonioX && gonioY) {
            forEachQuaternion(inputs.value(Track::DSP_QUAT_MADGWICK), [&](quint32 s, const QQuaternion& q) {
                // The two angle functions work in radians, while the tracks hold degrees, which
                // the constants 270 and 180 in calcGoniometry rely on.
                gonioY->addScalarSample(s, VectorMath::rad2Deg(absoluteYAngleFromquat(q)));
                gonioX->addScalarSample(s, VectorMath::rad2Deg(absoluteXAngleFromquat(q)));
            });
        }
        saveAndReleaseResultData(outputs);
    }
    return true;
}

void CommonProcessor::eulerAnglesFromQuat(QList<quint64> devicesToProcess)
{
    const QString caller = QStringLiteral("void CommonProcessor::eulerAnglesFromQuat(QList<quint64>)");
    for (quint64 device : qAsConst(devicesToProcess)) {
        const TrackListHold hold = holdTrackList(device);
        bool created = false;
        const QMap<quint64, Track*> outputs = addOutputTracks(device,
            {quint64(Track::DSP_GONIO_PITCH), quint64(Track::DSP_GONIO_ROLL),
                quint64(Track::DSP_GONIO_YAW)},
            caller, &created);
        bool found = false;
        const QMap<quint64, Track*> inputs
            = checkInputTracks(device, {quint64(Track::DSP_QUAT_MADGWICK)}, caller, &found);
        Track* pitch = outputs.value(Track::DSP_GONIO_PITCH);
        Track* yaw = outputs.value(Track::DSP_GONIO_YAW);
        Track* roll = outputs.value(Track::DSP_GONIO_ROLL);
        if (found && created && pitch && yaw && roll) {
            // Unlike calcAbsoluteAngles, this clears the outputs only once the inputs are known to
            // be there.
            clearResultData(outputs);
            forEachQuaternion(inputs.value(Track::DSP_QUAT_MADGWICK), [&](quint32 s, const QQuaternion& q) {
                float p = 0, y = 0, r = 0;
                // Qt fills the values in the order pitch, yaw, roll and already in degrees, so no
                // conversion follows. Swapping the pointers would mix up the tracks without any
                // compiler warning.
                q.getEulerAngles(&p, &y, &r);
                pitch->addScalarSample(s, p);
                yaw->addScalarSample(s, y);
                roll->addScalarSample(s, r);
            });
        }
        saveAndReleaseResultData(outputs);
    }
}

// Combines foot, shin and, if present, upper leg into joint angles, all written to tracks of the
// shin device. Needs the angle tracks from calcAbsoluteAngles. Returns false when fewer than two
// devices are given, when Shin or Foot is missing, or when their tracks are.
bool CommonProcessor::calcGoniometry(QList<quint64> devicesToProcess)
{
    if (devicesToProcess.size() < 2) {
        qCCritical(ovDsp).noquote() << " Need at least two devices to calculate gonimetry";
        return false;
    }
    // Zero means that no device carries the label. If two devices share a label, the later one in
    // the list is used.
    quint64 upperLeg = 0, shin = 0, foot = 0;
    for (quint64 device : qAsConst(devicesToProcess)) {
        const QString label = DeviceLookup::label(device);
        if (label == QLatin1String("Upperleg"))
            upperLeg = device;
        else if (label == QLatin1String("Shin"))
            shin = device;
        else if (label == QLatin1String("Foot"))
            foot = device;
    }
    if (!shin || !foot) {
        qCCritical(ovDsp).noquote() << " Need a sensor labeled Shin and one labeled Foot, aborting!";
        return false;
    }
    const QString caller = QStringLiteral("bool CommonProcessor::calcGoniometry(QList<quint64>)");
    const TrackListHold holdShin = holdTrackList(shin);
    const TrackListHold holdFoot = holdTrackList(foot);
    const TrackListHold holdUpper = upperLeg ? holdTrackList(upperLeg) : TrackListHold();
    bool created = false;
    const QMap<quint64, Track*> outputs = addOutputTracks(shin,
        {quint64(Track::DSP_GONIO_VEC), quint64(Track::DSP_GONIO_FOOT), quint64(Track::DSP_GONIO_KNEE)},
        caller, &created);
    const QList<quint64> inputIds {quint64(Track::DSP_GONIO_X), quint64(Track::DSP_GONIO_Y),
        quint64(Track::DSP_QUAT_MADGWICK)};
    bool shinFound = false, footFound = false, upperFound = false;
    const QMap<quint64, Track*> shinIn = checkInputTracks(shin, inputIds, caller, &shinFound);
    const QMap<quint64, Track*> footIn = checkInputTracks(foot, inputIds, caller, &footFound);
    const QMap<quint64, Track*> upperIn = upperLeg
        ? checkInputTracks(upperLeg, inputIds, caller, &upperFound)
        : QMap<quint64, Track*>();
    Track* vec = outputs.value(Track::DSP_GONIO_VEC);
    Track* footAngle = outputs.value(Track::DSP_GONIO_FOOT);
    Track* kneeAngle = outputs.value(Track::DSP_GONIO_KNEE);
    if (!shinFound || !footFound || !created || !vec || !footAngle || !kneeAngle) {
        qCDebug(ovDsp).noquote() << " not all input tracks found for calcGonioMetry, aborting ";
        return false;
    }
    clearResultData(outputs);
    Track* footQuat = footIn.value(Track::DSP_QUAT_MADGWICK);
    // The foot's quaternion track sets the ranges, and its sample numbers become those of the
    // results. Shin and upper-leg samples outside these ranges are not used.
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(footQuat)) {
        const quint32 first = range.first, last = range.second;
        const Dsp::VectorSeries footRows = TrackRangeReader::readVector(footQuat, first, last);
        const Dsp::VectorSeries shinRows
            = TrackRangeReader::readVector(shinIn.value(Track::DSP_QUAT_MADGWICK), first, last);
        const Dsp::VectorSeries upperRows = upperFound
            ? TrackRangeReader::readVector(upperIn.value(Track::DSP_QUAT_MADGWICK), first, last)
            : Dsp::VectorSeries();
        const Dsp::ScalarSeries footY
            = TrackRangeReader::readScalar(footIn.value(Track::DSP_GONIO_Y), first, last);
        const Dsp::ScalarSeries shinX
            = TrackRangeReader::readScalar(shinIn.value(Track::DSP_GONIO_X), first, last);
        const Dsp::ScalarSeries upperX = upperFound
            ? TrackRangeReader::readScalar(upperIn.value(Track::DSP_GONIO_X), first, last)
            : Dsp::ScalarSeries();
        // Segments pair by position within the range: the sensors of a kit record the same
        // sample numbers.
        const int count = qMin(footRows.size(), shinRows.size());
        for (int i = 0; i < count; ++i) {
            const QList<double>& footQ = footRows.rows.at(i);
            const QList<double>& shinQ = shinRows.rows.at(i);
            if (footQ.size() < 4 || shinQ.size() < 4)
                continue;
            // The identity quaternion fills in for an upper leg that is absent or has no usable
            // row here, so that each result row keeps the same width.
            QList<double> upperQ {1.0, 0.0, 0.0, 0.0};
            if (i < upperRows.size() && upperRows.rows.at(i).size() >= 4)
                upperQ = upperRows.rows.at(i).mid(0, 4);
            const quint32 s = footRows.numbers.at(i);
            // Angles are looked up by sample number and not by position, because
            // calcAbsoluteAngles leaves out samples whose quaternion row is too short and the
            // positions may then differ.
            const double alphaFoot = nearestValue(footY, s);
            const double alphaShin = nearestValue(shinX, s);
            // Without an upper leg there is no upper-leg angle and so no knee angle.
            const double alphaUpperLeg = upperFound ? nearestValue(upperX, s) : kNaN;
            // Both angles are taken relative to their rest values, 270 for the shin and 180 for
            // the foot. With alphaShin = 280 and alphaFoot = 185 the result is 10 - 5 = 5 degrees.
            // Inside this loop foot is the angle and hides the device serial of the same name.
            const double foot = (alphaShin - 270.0) - (alphaFoot - 180.0);
            const double knee = alphaUpperLeg - alphaShin;
            // A row has 17 values: five angles at 0 to 4, then the quaternions of foot (5 to 8),
            // shin (9 to 12) and upper leg (13 to 16). Readers of the track depend on these
            // positions.
            QList<double> row {alphaFoot, alphaShin, alphaUpperLeg, foot, knee};
            row += footQ.mid(0, 4);
            row += shinQ.mid(0, 4);
            row += upperQ;
            vec->AddVectorSample(s, row);
            footAngle->addScalarSample(s, foot);
            // Without an upper leg the knee track stays empty, while the vector row above still
            // carries NaN for the upper-leg and knee angles to keep its layout.
            if (upperFound)
                kneeAngle->addScalarSample(s, knee);
        }
    }
    saveAndReleaseResultData(outputs);
    return true;
}
