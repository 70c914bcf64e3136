#pragma once

#include "Communication/Messages/Message.h"
#include "Controller/AppController.h"
#include "Controller/MessageLists.h"

#include <QStringList>

// Reads what controllers queued for a device, before anything is sent: the tests of the
// controllers' commands compare these requests with what the commands must send.
namespace QueueProbe {

inline QList<Message*> scheduled(quint64 serial)
{
    QList<Message*>* list = MessageLists::instance()->getScheduledMessageList()->value(serial);
    return list ? *list : QList<Message*>();
}

// A request as token, a blank and the payload in hexadecimal ("<SetFeature> 0601"); the token
// alone when there is no payload. Composing takes a message number, so probe a queue only once.
inline QString requestText(Message* message)
{
    const QByteArray frame = message->Compose();
    const QByteArray body = frame.mid(6, frame.size() - 6 - 8); // behind "<msg>" and the number
    const int tokenEnd = body.indexOf('>') + 1;
    QString text = QString::fromLatin1(body.left(tokenEnd));
    if (body.size() > tokenEnd)
        text += QLatin1Char(' ') + QString::fromLatin1(body.mid(tokenEnd).toHex());
    return text;
}

inline QStringList requests(quint64 serial)
{
    QStringList texts;
    for (Message* message : scheduled(serial))
        texts << requestText(message);
    return texts;
}

// Takes everything queued or sent for a device off its lists as if each had been answered (none
// reports an abort, as a drop would); the controller then looks whether the queues are idle.
inline void answerAll(AppController& controller, quint64 serial)
{
    MessageLists* lists = MessageLists::instance();
    for (auto* map : {lists->getActiveMessageList(), lists->getScheduledMessageList()}) {
        if (QList<Message*>* list = map->value(serial)) {
            for (Message* message : *list)
                message->setDone();
        }
    }
    controller.clearMessageLists(serial);
}

// Takes the first `count` messages queued for a device off its list as if each had been sent
// and answered, while what is queued behind them stays.
inline void answerQueued(quint64 serial, int count)
{
    QList<Message*>* list = MessageLists::instance()->getScheduledMessageList()->value(serial);
    for (int i = 0; list && i < count && !list->isEmpty(); ++i) {
        Message* message = list->takeFirst();
        message->setDone();
        message->disposalHook();
    }
}

inline QString feature(int index, bool on)
{
    return QStringLiteral("<SetFeature> %1%2")
        .arg(index, 2, 16, QLatin1Char('0'))
        .arg(on ? QStringLiteral("01") : QStringLiteral("00"));
}

// The state queries of one device, in the order they are queued.
inline QStringList stateQueries()
{
    return {QStringLiteral("<GetLastAddr>"), QStringLiteral("<GetIsCharging>"),
        QStringLiteral("<GetState>"), QStringLiteral("<GetBatVoltage>"),
        QStringLiteral("<GetFeatures>")};
}

} // namespace QueueProbe
