#pragma once

// Writing seed files of the fuzz corpus.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace Fuzz {

inline QString& seedFolder()
{
    static QString folder;
    return folder;
}

// Writes one seed file of a target: <corpus folder>/<target>/<name>.
inline void seed(const QString& target, const QString& name, const QByteArray& bytes)
{
    const QString folder = seedFolder() + QLatin1Char('/') + target;
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace Fuzz
