#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace Standin {

// The ways a stand-in sensor can be told to misbehave, chosen per run.
struct StandinFaults
{
    // A spoiled CRC in one kind of record the sensor writes.
    enum class CrcTarget {
        None,
        HeaderStatic,
        HeaderDynamic,
        SampleFlags,
        SampleData,
        MatStart,
        MatStop,
        Event
    };

    struct Refusal
    {
        qint8 errorCode = 0;
        int remaining = -1; // -1: every time
    };

    // Commands answered with "<NOK>" and an error code instead of their reply.
    QHash<QByteArray, Refusal> refuse;
    // Commands left without any answer; the token "*" stands for every command. Value: how many
    // times, -1 for every time.
    QHash<QByteArray, int> silent;
    // Commands carried out whose answer is lost on its way back; the same forms as `silent`.
    QHash<QByteArray, int> answerLost;
    // The link is dropped after this many flash pages have been sent (once); -1: never.
    int dropLinkAfterPages = -1;
    // Records of this kind are written with a spoiled CRC: only the occurrence with this number
    // (counted from 0 since the fault was chosen, per kind), or every one for -1. For sample
    // packets the count runs over all packets of all recordings.
    CrcTarget crcTarget = CrcTarget::None;
    int crcOccurrence = -1;
    // Page of every recording (0 = header page, 1 = first sample page, ...) whose unused tail
    // carries the bytes "</msg>\r\n"; -1: none.
    int endTokenPage = -1;
    // Recordings hold no track: the header lists none and no sample is written, so an upload
    // completes with nothing in it.
    bool emptyRecordings = false;

    // Parse the command-line forms: "TOKEN=CODE[/COUNT]", "TOKEN[/COUNT]", "TARGET[/OCCURRENCE]".
    // A token may be given with or without its angle brackets.
    bool addRefusal(const QString& spec, QString* error);
    bool addSilence(const QString& spec, QString* error);
    bool addAnswerLoss(const QString& spec, QString* error);
    bool setCrcFault(const QString& spec, QString* error);
    static QByteArray normalizedToken(const QString& token);
    static QStringList crcTargetNames();
};

} // namespace Standin
