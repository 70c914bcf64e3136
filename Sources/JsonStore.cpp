#include "JsonStore.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "WholeFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace JsonStore {

bool save(const QString& folder, const QString& name, const QVariantMap& object)
{
    const QString fileName = Helper::SanitizeFileName(name);
    QSaveFile file(folder + fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qCWarning(ovApp).noquote() << "Couldn't open save file:" << name;
        return false;
    }
    QString reason;
    if (!WholeFile::save(file,
            QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Indented),
            &reason)) {
        qCWarning(ovApp).noquote() << "Couldn't write save file:" << name << reason;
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
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

} // namespace JsonStore
