#pragma once

#include <QString>
#include <QVariantMap>

// One JSON object per file in a folder (the screens' store is the session's "JsObject/"). Names
// come from outside and are sanitised into a file name inside the folder; saves replace the
// file atomically, so a failed save leaves the last good object.
namespace JsonStore {

// False, with a warning, when the name leaves nothing or the file cannot be written; reason,
// if given, then says why (the system's reason where there is one).
bool save(const QString& folder, const QString& name, const QVariantMap& object,
    QString* reason = nullptr);
// The stored object; an empty map, with a warning, when there is none to read.
QVariantMap load(const QString& folder, const QString& name);

} // namespace JsonStore
