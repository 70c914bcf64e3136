/*
 * Takes the manifest entry out of the archive's bytes, turns its JSON into three text fields and
 * compares those with the offered entry and the running build. read() chains
 * UpdateArchive::readEntry() into parse(), and admits() then works on the filled object alone. No
 * signature is checked here, so the answer is only worth as much as the caller's own check of the
 * same bytes.
 */
#include "UpdateManifest.h"

#include "Update/HostSoftware/UpdateArchive.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

const QString UpdateManifest::entryName = QStringLiteral("updateManifest.json");

namespace {

bool refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool UpdateManifest::read(const QByteArray& archive, UpdateManifest* manifest, QString* why)
{
    QByteArray json;
    if (!UpdateArchive::readEntry(archive, entryName, maxSize, &json, why))
        return false;
    return parse(json, manifest, why);
}

bool UpdateManifest::parse(const QByteArray& json, UpdateManifest* manifest, QString* why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(why, QStringLiteral("the build manifest is not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue manifestVersion = object.value(QStringLiteral("ManifestVersion"));
    // Compared as a double, so 1.5 is refused just as 2 is; the text "1" already fails isDouble().
    if (!manifestVersion.isDouble() || manifestVersion.toDouble() != double(version))
        return refuse(why, QStringLiteral("the build manifest is of an unknown version"));
    // Filled aside, so that the caller's manifest stays untouched when a field is refused.
    UpdateManifest read;
    struct Field
    {
        const char* key;
        QString* value;
    };
    // toString() gives an empty string for a missing key and for a value that is not text, so the
    // one isEmpty() test covers both as well as "".
    for (const Field& field : {Field {"BuildDate", &read.buildDate},
             Field {"FileName", &read.fileName}, Field {"Edition", &read.edition}}) {
        *field.value = object.value(QLatin1String(field.key)).toString();
        if (field.value->isEmpty())
            return refuse(
                why, QStringLiteral("the build manifest names no ") + QLatin1String(field.key));
    }
    if (manifest)
        *manifest = read;
    return true;
}

bool UpdateManifest::admits(const QString& offeredBuildDate, const QString& offeredFileName,
    const QString& runningEdition, const QString& runningBuildDate, QString* why) const
{
    if (buildDate != offeredBuildDate)
        return refuse(why,
            QStringLiteral("the archive is build %1, not the offered %2")
                .arg(buildDate, offeredBuildDate));
    if (fileName != offeredFileName)
        return refuse(why,
            QStringLiteral("the archive was published as %1, not as the offered %2")
                .arg(fileName, offeredFileName));
    if (edition != runningEdition)
        return refuse(why,
            QStringLiteral("the archive is a build of the edition %1, not of %2")
                .arg(edition, runningEdition));
    // Text order is time order only while both dates share one zero-padded layout, largest unit
    // first: "2027-01-20_10:00:00" sorts after "2027-01-19_23:00:00". An equal date is refused
    // too.
    if (!(runningBuildDate < buildDate))
        return refuse(why,
            QStringLiteral("the archive's build %1 is not newer than the running %2")
                .arg(buildDate, runningBuildDate));
    if (why)
        why->clear();
    return true;
}
