#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

// Records every message logged while it lives, with the cloud's debug output switched on, and
// passes each on to the handler it replaced. Lets a test check what reaches the logs.
class LogRecorder
{
public:
    LogRecorder()
    {
        QMutexLocker lock(&mutex());
        messages().clear();
        previous() = qInstallMessageHandler(&LogRecorder::record);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nov.Cloud.debug=true"));
    }
    ~LogRecorder()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        qInstallMessageHandler(previous());
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return messages();
    }
    // The recorded lines that contain the text.
    QStringList containing(const QString& text) const { return lines().filter(text); }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            QMutexLocker lock(&mutex());
            messages().append(message);
        }
        if (previous())
            previous()(type, context, message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};
