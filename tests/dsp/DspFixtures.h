#pragma once

#include "DSP/Kernels/Orientation/OrientationFilters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A JSON fixture of the numeric kernels (tests/dsp/fixtures, made by the scripts beside them);
// an empty object when the file cannot be read.
inline QJsonObject dspFixture(const QString& name)
{
    QFile file(QStringLiteral(DSP_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The samples of the orientation fixture (gyroscope rad/s, accelerometer g, magnetometer uT);
// the magnetometer left at 0 when withMagnetometer is false.
inline QVector<Dsp::ImuSample> orientationFixtureSamples(const QJsonObject& f, bool withMagnetometer)
{
    QVector<Dsp::ImuSample> out;
    for (const QJsonValue& v : f.value(QStringLiteral("inputs")).toArray()) {
        const QJsonArray a = v.toArray();
        Dsp::ImuSample s;
        s.gx = a.at(0).toDouble();
        s.gy = a.at(1).toDouble();
        s.gz = a.at(2).toDouble();
        s.ax = a.at(3).toDouble();
        s.ay = a.at(4).toDouble();
        s.az = a.at(5).toDouble();
        if (withMagnetometer) {
            s.mx = a.at(6).toDouble();
            s.my = a.at(7).toDouble();
            s.mz = a.at(8).toDouble();
        }
        out.append(s);
    }
    return out;
}
