#pragma once

#include <QObject>
#include <QString>

// One line of the processing list on the screens: a kit being processed and how far its
// processing has come (a percentage as decimal text).
class ProcessingState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString KitName READ getKitName NOTIFY kitNameChanged)
    Q_PROPERTY(QString KitProcess READ getKitProcess NOTIFY kitProcessChanged)
public:
    ProcessingState(QObject* parent, const QString& kitName, const QString& kitProcess);
    ~ProcessingState() override;

    QString getKitName() const { return kitName; }
    QString getKitProcess() const { return kitProcess; }

    // Orders by progress read as a decimal integer; text that is no number counts as 0, and so
    // does an object that is no processing state.
    static bool lowerProgressThan(QObject* a, QObject* b);

signals:
    // Declared for the property system; the values never change.
    void kitNameChanged();
    void kitProcessChanged();

private:
    QString kitName;
    QString kitProcess;
};
