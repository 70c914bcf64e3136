#pragma once

#include <QAtomicInt>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace QtCharts {
class QPieSeries;
}
namespace QtDataVisualization {
class QScatter3DSeries;
}

// One plot request from a screen to the chart feed: which measurement, device and track(s),
// which sample range, how to draw it and which chart series to fill. A screen gets a fresh one
// from PlotterBackend::getParams(), sets it and hands it to one update call; the feed deletes
// it once it has taken what it needs, so the screen must not use it again.
class PlotterBackendParameters : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList series2D READ getSeries2D WRITE setSeries2D)
    Q_PROPERTY(QtCharts::QPieSeries* seriesPie READ getSeriesPie WRITE setSeriesPie)
    Q_PROPERTY(QtDataVisualization::QScatter3DSeries* series3D READ getSeries3D WRITE setSeries3D)
    Q_PROPERTY(QString MeasurementIdStr READ getMeasurementIdStr WRITE setMeasurementIdStr)
    Q_PROPERTY(QString DeviceIdStr READ getDeviceIdStr WRITE setDeviceIdStr)
    Q_PROPERTY(quint32 trackId READ getTrackId WRITE setTrackId)
    Q_PROPERTY(quint32 trackXId READ getXTrackId WRITE setXTrackId)
    Q_PROPERTY(quint32 trackYId READ getYTrackId WRITE setYTrackId)
    Q_PROPERTY(quint32 trackZId READ getZTrackId WRITE setZTrackId)
    Q_PROPERTY(bool xAxisTimeFormat READ getxAxisTimeFormat WRITE setxAxisTimeFormat)
    Q_PROPERTY(qint32 rangeLeft READ getRangeLeft WRITE setRangeLeft)
    Q_PROPERTY(qint32 rangeRight READ getRangeRight WRITE setRangeRight)
    Q_PROPERTY(bool xAxisRelative READ getXAxisRelative WRITE setXAxisRelative)
    Q_PROPERTY(quint32 correctGapsAfterSecs READ getCorrectGapsAfterSecs WRITE setCorrectGapsAfterSecs)
    Q_PROPERTY(double gapCorrectionValue READ getGapCorrectionValue WRITE setGapCorrectionValue)
    Q_PROPERTY(quint32 downsamplingFactor READ getDownsamplingFactor WRITE setDownsamplingFactor)

public:
    explicit PlotterBackendParameters(QObject* parent = nullptr);
    // For the meta-type system only: takes the line series, the track id, the time format, the
    // range and the two id texts; everything else starts at its default.
    PlotterBackendParameters(const PlotterBackendParameters& other);
    ~PlotterBackendParameters() override;

    // Request objects alive in the process, so a leak shows.
    static int liveCount() { return s_live.loadRelaxed(); }

    QVariantList getSeries2D() const { return series2D; }
    // Nothing happens when given the list it already holds.
    void setSeries2D(const QVariantList& series);
    QtCharts::QPieSeries* getSeriesPie() const { return seriesPie; }
    void setSeriesPie(QtCharts::QPieSeries* series) { seriesPie = series; }
    QtDataVisualization::QScatter3DSeries* getSeries3D() const { return series3D; }
    void setSeries3D(QtDataVisualization::QScatter3DSeries* series) { series3D = series; }

    QString getMeasurementIdStr() const { return measurementIdStr; }
    void setMeasurementIdStr(const QString& id) { measurementIdStr = id; }
    QString getDeviceIdStr() const { return deviceIdStr; }
    void setDeviceIdStr(const QString& id) { deviceIdStr = id; }
    // The id texts as numbers; an empty or non-hexadecimal text gives 0.
    quint64 getMeasurementId() const;
    quint64 getDeviceId() const;

    quint32 getTrackId() const { return trackId; }
    void setTrackId(quint32 id) { trackId = id; }
    quint32 getXTrackId() const { return trackXId; }
    void setXTrackId(quint32 id) { trackXId = id; }
    quint32 getYTrackId() const { return trackYId; }
    void setYTrackId(quint32 id) { trackYId = id; }
    quint32 getZTrackId() const { return trackZId; }
    void setZTrackId(quint32 id) { trackZId = id; }

    bool getxAxisTimeFormat() const { return xAxisTimeFormat; }
    void setxAxisTimeFormat(bool on) { xAxisTimeFormat = on; }
    qint32 getRangeLeft() const { return rangeLeft; }
    void setRangeLeft(qint32 left) { rangeLeft = left; }
    qint32 getRangeRight() const { return rangeRight; }
    void setRangeRight(qint32 right) { rangeRight = right; }
    bool getXAxisRelative() const { return xAxisRelative; }
    void setXAxisRelative(bool on) { xAxisRelative = on; }
    quint32 getCorrectGapsAfterSecs() const { return correctGapsAfterSecs; }
    void setCorrectGapsAfterSecs(quint32 secs) { correctGapsAfterSecs = secs; }
    double getGapCorrectionValue() const { return gapCorrectionValue; }
    void setGapCorrectionValue(double value) { gapCorrectionValue = value; }
    quint32 getDownsamplingFactor() const { return downsamplingFactor; }
    // 0 stores 1: every sample is drawn.
    void setDownsamplingFactor(quint32 factor) { downsamplingFactor = factor == 0 ? 1 : factor; }

private:
    static QAtomicInt s_live;

    QVariantList series2D;
    QtCharts::QPieSeries* seriesPie = nullptr;
    QtDataVisualization::QScatter3DSeries* series3D = nullptr;
    QString measurementIdStr;
    QString deviceIdStr;
    quint32 trackId = 0;
    quint32 trackXId = 0;
    quint32 trackYId = 0;
    quint32 trackZId = 0;
    bool xAxisTimeFormat = false;
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    bool xAxisRelative = false;
    quint32 correctGapsAfterSecs = 0;
    double gapCorrectionValue = 0.0;
    quint32 downsamplingFactor = 1;
};
