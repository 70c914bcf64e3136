#pragma once

#include <QFile>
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
