/*
 * Counts every construction, copying included, and every destruction in one atomic counter shared
 * by the process, and turns the stored id texts into numbers on each request.
 */
#include "Datalayer/PlotterBackendParameters.h"

#include "Helper.h"

QAtomicInt PlotterBackendParameters::s_live;

PlotterBackendParameters::PlotterBackendParameters(QObject* parent)
    : QObject(parent)
{
    s_live.ref();
}

// A QObject cannot be copied, so the base starts fresh and without a parent.
PlotterBackendParameters::PlotterBackendParameters(const PlotterBackendParameters& other)
    : QObject(nullptr)
    , series2D(other.series2D)
    , measurementIdStr(other.measurementIdStr)
    , deviceIdStr(other.deviceIdStr)
    , trackId(other.trackId)
    , xAxisTimeFormat(other.xAxisTimeFormat)
    , rangeLeft(other.rangeLeft)
    , rangeRight(other.rangeRight)
{
    // The destructor counts down for copies too, so without this the count would fall below the
    // number of live objects.
    s_live.ref();
}

PlotterBackendParameters::~PlotterBackendParameters()
{
    s_live.deref();
}

void PlotterBackendParameters::setSeries2D(const QVariantList& series)
{
    if (series == series2D)
        return;
    series2D = series;
}

quint64 PlotterBackendParameters::getMeasurementId() const
{
    return Helper::quint64FromHexString(measurementIdStr);
}

quint64 PlotterBackendParameters::getDeviceId() const
{
    return Helper::quint64FromHexString(deviceIdStr);
}
