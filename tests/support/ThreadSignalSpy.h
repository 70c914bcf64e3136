#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTest>
#include <QVariant>

#include <type_traits>

// Records a signal as QSignalSpy does, for signals emitted on other threads. QSignalSpy appends
// to its list in the emitting thread while the test reads that list in its own: a data race.
// Here an emission on another thread is queued to the thread that made the spy, and one on that
// thread is recorded at once, so only the test's thread touches the records. The argument types
// of a signal emitted elsewhere must be known to the meta-type system, as for any queued call.
class ThreadSignalSpy : public QObject
{
public:
    template <typename Sender, typename... Args>
    ThreadSignalSpy(const Sender* sender, void (Sender::*signal)(Args...))
    {
        connect(sender, signal, this, [this](Args... args) {
            records.append(QVariantList {QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }

    int count() const { return records.size(); }
    int size() const { return records.size(); }
    bool isEmpty() const { return records.isEmpty(); }
    const QVariantList& first() const { return records.first(); }
    const QVariantList& last() const { return records.last(); }
    const QVariantList& at(int i) const { return records.at(i); }
    QVariantList takeFirst() { return records.takeFirst(); }
    void clear() { records.clear(); }

    // Records at once the emissions of other threads already queued to the spy, for a test
    // that knew they happened (it waited for the emitting thread).
    void takeQueued() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

    // True once a new emission was recorded within the time; the events of the test's thread
    // are handled meanwhile.
    bool wait(int timeoutMs = 5000)
    {
        const int before = records.size();
        const QDeadlineTimer deadline(timeoutMs);
        while (records.size() == before && !deadline.hasExpired())
            QTest::qWait(5);
        return records.size() > before;
    }

private:
    QList<QVariantList> records;
};
