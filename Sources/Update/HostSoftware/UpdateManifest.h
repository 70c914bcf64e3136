#pragma once

#include <QByteArray>
#include <QString>

// Says which build an update archive is. The signature covers the archive's bytes only, while
// the index that offers the archive is not signed: a server could serve an older build the
// publisher once signed under the newest entry. The publisher therefore puts
// "updateManifest.json" at the top of every archive, and since it travels inside the signed
// bytes, a verified archive names its own build:
//
//     {"ManifestVersion": 1, "BuildDate": "2027-01-20_10:00:00",
//      "FileName": "Orvani_VANTU_2027-01-20.zip", "Edition": "VANTU"}
//
// An archive is taken only when its manifest names the build date and file name of the index
// entry it was downloaded for, the running edition, and a build newer than the running one.
// Pure: no state, callable from any thread.
class UpdateManifest
{
public:
    static const QString entryName; // "updateManifest.json"
    static constexpr int version = 1;
    static constexpr int maxSize = 64 * 1024;

    QString buildDate;
    QString fileName;
    QString edition;

    // The manifest of an archive (its bytes); false (with the reason) when the archive has none,
    // more than one, or one this program cannot read.
    static bool read(const QByteArray& archive, UpdateManifest* manifest, QString* why = nullptr);
    // The manifest's JSON text; every field present and not empty, the version known.
    static bool parse(const QByteArray& json, UpdateManifest* manifest, QString* why = nullptr);

    // True when this is the build the index offered (same date and file name), for this
    // edition, and newer than the running build (dates compared as text, as the index's are).
    bool admits(const QString& offeredBuildDate, const QString& offeredFileName,
        const QString& runningEdition, const QString& runningBuildDate,
        QString* why = nullptr) const;
};
