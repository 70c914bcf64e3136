#pragma once

// Shared by the REST tests: the stand-in ward server on loopback, the settings that point the
// endpoints at it, and waiting for an endpoint's outcome.
#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "Sanvik/Datalayer/Restinterfaces/RestInterface.h"
#include "WardServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QStringList>

namespace RestRig {

constexpr int kWaitMs = 15000;

// The signals of one endpoint in the order they came.
class Outcome : public QObject
{
public:
    explicit Outcome(RestInterface* endpoint)
    {
        connect(endpoint, &RestInterface::updateDone, this, [this] { seen.append("done"); });
        connect(endpoint, &RestInterface::updateFailed, this, [this] { seen.append("failed"); });
        connect(
            endpoint, &RestInterface::needToAuthorize, this, [this] { seen.append("authorize"); });
    }
    // Waits until the endpoint has reported done or failed `answers` times.
    bool wait(int answers = 1)
    {
        QElapsedTimer timer;
        timer.start();
        while (finished() < answers && timer.elapsed() < kWaitMs)
            QTest::qWait(5);
        return finished() >= answers;
    }
    int finished() const { return seen.count("done") + seen.count("failed"); }
    QString last() const { return seen.isEmpty() ? QString() : seen.last(); }

    QStringList seen;
};

inline void pointAt(const QString& baseUrl)
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/RestBaseAdress"), baseUrl);
    helper->setSetting(QStringLiteral("Hospital/AllowPlainHttpOnLoopback"), true);
}

inline QByteArray settingsFileBytes()
{
    QFile file(Helper::getInstance()->settingsFileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString storedToken()
{
    return QString::fromUtf8(Helper::getInstance()
                                 ->getSetting(QStringLiteral("Hospital/AccessToken"), true)
                                 .toByteArray());
}

inline QString storedDevicePassword()
{
    return QString::fromUtf8(Helper::getInstance()
                                 ->getSetting(QStringLiteral("Hospital/DevicePassword"), true)
                                 .toByteArray());
}

} // namespace RestRig
