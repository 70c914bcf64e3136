/*
 * Parses command-line fault descriptions into the rule tables and the CRC fault. Each parser
 * validates the entire text before it stores anything, so a failed call leaves earlier rules as
 * they were. The caller must pass an error string, which is written only on failure.
 */
#include "StandinFaults.h"

#include <QStringList>

namespace Standin {

namespace {

    // The order must match CrcTarget without None, because setCrcFault turns the list index into
    // the enum value.
    const QStringList kCrcTargets
        = {QStringLiteral("header-static"), QStringLiteral("header-dynamic"),
            QStringLiteral("sample-flags"), QStringLiteral("sample-data"),
            QStringLiteral("mat-start"), QStringLiteral("mat-stop"), QStringLiteral("event")};

    bool splitCount(const QString& spec, QString* head, int* count, QString* error)
    {
        // Without a slash the count stays -1, meaning every time; a typed negative is refused,
        // while 0 is accepted. "-9/2" gives head "-9" and count 2.
        const int slash = spec.lastIndexOf(QLatin1Char('/'));
        *head = slash < 0 ? spec : spec.left(slash);
        *count = -1;
        if (slash >= 0) {
            bool ok = false;
            *count = spec.mid(slash + 1).toInt(&ok);
            if (!ok || *count < 0) {
                *error = QStringLiteral("not a count: %1").arg(spec.mid(slash + 1));
                return false;
            }
        }
        if (head->isEmpty()) {
            *error = QStringLiteral("empty command token");
            return false;
        }
        return true;
    }

    // "TOKEN[/COUNT]" into a table of commands and how often the rule applies.
    bool addTokenCount(QHash<QByteArray, int>* rules, const QString& spec, QString* error)
    {
        QString token;
        int count = -1;
        if (!splitCount(spec, &token, &count, error))
            return false;
        // A later rule for the same token replaces the earlier one.
        rules->insert(StandinFaults::normalizedToken(token), count);
        return true;
    }

} // namespace

QByteArray StandinFaults::normalizedToken(const QString& token)
{
    QByteArray t = token.trimmed().toLatin1();
    if (t == "*")
        return t;
    // Adds only the bracket that is absent, so "ABC", "<ABC" and "<ABC>" become the same key.
    if (!t.startsWith('<'))
        t.prepend('<');
    if (!t.endsWith('>'))
        t.append('>');
    return t;
}

QStringList StandinFaults::crcTargetNames()
{
    return kCrcTargets;
}

bool StandinFaults::addRefusal(const QString& spec, QString* error)
{
    const int eq = spec.indexOf(QLatin1Char('='));
    // Catches both a missing equals sign (-1) and an empty token (0).
    if (eq <= 0) {
        *error = QStringLiteral("expected TOKEN=CODE: %1").arg(spec);
        return false;
    }
    QString codeText;
    int count = -1;
    if (!splitCount(spec.mid(eq + 1), &codeText, &count, error))
        return false;
    bool ok = false;
    const int code = codeText.toInt(&ok);
    // The range is that of qint8, so the cast below loses nothing.
    if (!ok || code < -128 || code > 127) {
        *error = QStringLiteral("not an error code: %1").arg(codeText);
        return false;
    }
    refuse.insert(normalizedToken(spec.left(eq)), {qint8(code), count});
    return true;
}

bool StandinFaults::addSilence(const QString& spec, QString* error)
{
    return addTokenCount(&silent, spec, error);
}

bool StandinFaults::addAnswerLoss(const QString& spec, QString* error)
{
    return addTokenCount(&answerLost, spec, error);
}

bool StandinFaults::setCrcFault(const QString& spec, QString* error)
{
    QString name;
    int occurrence = -1;
    if (!splitCount(spec, &name, &occurrence, error))
        return false;
    const int index = kCrcTargets.indexOf(name);
    if (index < 0) {
        *error = QStringLiteral("unknown CRC target %1 (one of %2)")
                     .arg(name, kCrcTargets.join(QStringLiteral(", ")));
        return false;
    }
    // Index 0 is the first real target, since None holds enum value 0.
    crcTarget = CrcTarget(index + 1);
    crcOccurrence = occurrence;
    return true;
}

} // namespace Standin
