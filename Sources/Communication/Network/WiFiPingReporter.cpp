/*
 * Each run() brings the target list up to date from two queues, runs one ping command per target
 * and emits the mean echo time parsed from its output. Adding or removing an address only queues
 * the change under listMutex, so it takes effect when run() next starts. TargetAddresses itself is
 * touched by the constructor and by run() alone, which is why run() reads it without the lock.
 */
#include "WiFiPingReporter.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

WiFiPingReporter::WiFiPingReporter() = default;

WiFiPingReporter::WiFiPingReporter(QHostAddress target)
{
    TargetAddresses.append(target);
}

void WiFiPingReporter::addTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    addQueue.enqueue(address);
}

void WiFiPingReporter::removeTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    removeQueue.enqueue(address);
}

QStringList WiFiPingReporter::pingArguments(const QHostAddress& target)
{
    bool ok = false;
    // An IPv4-mapped IPv6 address becomes plain dotted IPv4 here; an address without an IPv4 form
    // is passed as the all-zero one.
    const quint32 ipv4 = target.toIPv4Address(&ok);
    // Five echo requests 0.2 s apart, at most 1 s wait for each reply.
    return {QHostAddress(ok ? ipv4 : 0).toString(), QStringLiteral("-c"), QStringLiteral("5"),
        QStringLiteral("-i"), QStringLiteral(".2"), QStringLiteral("-W"), QStringLiteral("1")};
}

double WiFiPingReporter::meanEchoTime(const QString& output)
{
    // Every form ping prints: "time=0.045 ms", "time=12.3 ms", "time=123 ms".
    static const QRegularExpression pattern(QStringLiteral("time=(\\d+(?:\\.\\d+)?)\\s*ms"));
    double sum = 0;
    int count = 0;
    auto matches = pattern.globalMatch(output);
    while (matches.hasNext()) {
        bool ok = false;
        const double value = matches.next().captured(1).toDouble(&ok);
        if (ok) {
            sum += value;
            ++count;
        }
    }
    // A lost echo prints no time and does not count: replies of 10 ms and 20.5 ms give 30.5 / 2 =
    // 15.25.
    return count > 0 ? sum / count : 0.0;
}

void WiFiPingReporter::run()
{
    {
        // Released before the first ping, so callers that queue a change do not wait for the
        // pings. Additions go first, so that a removal queued in the same interval finds its
        // address.
        QMutexLocker locker(&listMutex);
        while (!addQueue.isEmpty())
            TargetAddresses.append(addQueue.dequeue());
        while (!removeQueue.isEmpty())
            TargetAddresses.removeOne(removeQueue.dequeue());
    }
    const QList<QHostAddress> targets = TargetAddresses;
    for (const QHostAddress& target : targets) {
        if (QThread::currentThread()->isInterruptionRequested())
            return;
        const QString output
            = runCommand(QStringLiteral("ping"), pingArguments(target));
        emit newPingTime(target, meanEchoTime(output));
    }
}

