#pragma once

#include "NotificationHub.h"
#include "OrvaniHelper.h"

#include <QFile>
#include <QObject>
#include <QPair>
#include <QTest>

namespace ExportTest {

inline void set(const char* key, const QVariant& value)
{
    OrvaniHelper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

inline QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The hub's progress as the GUI thread sees it (exports report from pool threads, where a
// signal spy would be written to from two threads).
class ProgressLog : public QObject
{
public:
    ProgressLog()
    {
        connect(NotificationHub::instance(), &NotificationHub::progressIO, this,
            [this](const QString& text, double value) { entries.append({text, value}); });
    }
    bool waitForValue(double value)
    {
        return QTest::qWaitFor(
            [&] { return !entries.isEmpty() && entries.last().second == value; }, 10000);
    }
    QList<QPair<QString, double>> entries;
};

} // namespace ExportTest
