/*
 * Runs one query as a state machine driven by arriving bytes, a step timer and an overall
 * deadline. Control passes from start() through draining and asking to collecting, and ends in
 * finish(), which decodes the answer and reports it. What an arriving byte or an expired timer
 * means depends on the shared step field. An object serves a single query, because nothing returns
 * to Idle.
 */
#include "BootloaderSerialQuery.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QSerialPort>

#include <atomic>

namespace {
std::atomic<int> s_deadlineMs {BootloaderSerialQuery::kDeadlineMs};
} // namespace

void BootloaderSerialQuery::setDeadlineMs(int ms)
{
    s_deadlineMs = ms;
}

BootloaderSerialQuery::BootloaderSerialQuery(QString portName, QObject* parent)
    : QObject(parent)
    , port(std::move(portName))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &BootloaderSerialQuery::timedOut);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (step == Step::Done)
            return;
        qCWarning(ovUpdate).noquote()
            << "The boot loader query on " + port + " did not end within "
                + QString::number(deadline.interval()) + " ms; no serial number taken";
        // A cut-off number could still parse as a wrong serial; emptied, it makes finish() report
        // 0.
        answer.clear();
        finish();
    });
}

BootloaderSerialQuery::~BootloaderSerialQuery()
{
    delete serial;
}

void BootloaderSerialQuery::start()
{
    if (step != Step::Idle)
        return;
    serial = new QSerialPort(port);
    if (!serial->open(QIODevice::ReadWrite)) {
        qCDebug(ovUpdate).noquote() << "Could not open boot loader port " + port + ": " + serial->errorString();
        step = Step::Done;
        // Emitted from the event loop, so the caller can complete its own bookkeeping after
        // start() before the result arrives.
        QTimer::singleShot(0, this, [this]() { emit finished(port, 0); });
        return;
    }
    // The port's buffer holds no more than a byte beyond the longest answer.
    serial->setReadBufferSize(kMaxAnswerBytes + 1);
    connect(serial, &QSerialPort::readyRead, this, &BootloaderSerialQuery::received);
    step = Step::Draining;
    timer.start(kDrainMs);
    deadline.start(s_deadlineMs);
}

void BootloaderSerialQuery::received()
{
    const QByteArray bytes = serial->readAll();
    switch (step) {
    case Step::Draining:
        // The bytes just read are dropped, and their arrival ends the drain at once.
        ask();
        break;
    case Step::Asking:
    case Step::Collecting:
        answer += bytes;
        // Pieces add up: 5 bytes and then 4 make 9, which is refused, while exactly 8 pass.
        if (answer.size() > kMaxAnswerBytes) {
            qCWarning(ovUpdate).noquote() << "The boot loader on " + port
                    + " answered with more than " + QString::number(kMaxAnswerBytes)
                    + " bytes; no serial number taken";
            answer.clear();
            finish();
            return;
        }
        step = Step::Collecting;
        // Each piece restarts the gap timer, as a pause completes the answer, not a length or an
        // end mark.
        timer.start(kNextPieceMs);
        break;
    case Step::Idle:
    case Step::Done:
        break;
    }
}

void BootloaderSerialQuery::ask()
{
    step = Step::Asking;
    serial->write(QByteArrayLiteral("s"));
    timer.start(kFirstPieceMs);
}

void BootloaderSerialQuery::timedOut()
{
    if (step == Step::Draining)
        ask();
    else if (step == Step::Asking || step == Step::Collecting)
        finish();
}

void BootloaderSerialQuery::finish()
{
    step = Step::Done;
    timer.stop();
    deadline.stop();
    // Keeps the closing port from signalling back into this object. The port is deleted only in
    // the destructor, since finish() can run inside its readyRead signal.
    serial->blockSignals(true);
    serial->close();
    quint64 serialNumber = 0;
    if (!answer.isEmpty()) {
        const QString hex = QString::fromLatin1(answer.toHex());
        qCDebug(ovUpdate).noquote() << "Found Serial Number from Bootloader: " + hex;
        bool ok = false;
        serialNumber = Helper::quint64FromHexString(hex, &ok);
    }
    emit finished(port, serialNumber);
}
