/*
 * Stores a QVariantMap as indented JSON and reads it back. Both directions derive the file name
 * through Helper::SanitizeFileName, so an object is found again under the name it was saved with;
 * "a b" and "a_b" both lead to the file "a_b".
 */
#include "JsonStore.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace JsonStore {

bool save(const QString& folder, const QString& name, const QVariantMap& object, QString* reason)
{
    const QString fileName = Helper::SanitizeFileName(name);
    // The parts are joined without a separator, so folder has to end with "/".
    QSaveFile file(folder + fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qCWarning(ovApp).noquote() << "Couldn't open save file:" << name;
        if (reason)
            *reason = fileName.isEmpty() ? QStringLiteral("the name leaves no file name")
                                         : file.errorString();
        return false;
    }
    QString why;
    if (!WholeFile::save(file,
            QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Indented),
            &why)) {
        qCWarning(ovApp).noquote() << "Couldn't write save file:" << name << why;
        if (reason)
            *reason = why;
        return false;
    }
    return true;
}

QVariantMap load(const QString& folder, const QString& name)
{
    const QString fileName = Helper::SanitizeFileName(name);
    QFile file(folder + fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(ovApp).noquote() << "Couldn't open save file." << name;
        return QVariantMap();
    }
    // Text that does not parse, or whose top level is an array, gives an empty map, just as an
    // unreadable file does.
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

} // namespace JsonStore
