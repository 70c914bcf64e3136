#pragma once

#include "Storable.h"

class Blueman;

// A Bluetooth device that discovery reported: its name and 64-bit address. Items live in memory
// for the running session; the record layout is there for a caller that chooses to store one.
class InterfaceItem : public Storable
{
    Q_OBJECT
public:
    InterfaceItem();
    InterfaceItem(quint64 BtAdress, QString Name, Blueman* blueman);

    quint64 getBtAddress() const { return BtAdress; }
    QString identifier() const { return Name; }
    bool isPaired() const;

    QString displayName() const override { return Name; }
    QString generateFileName() override;

protected:
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("InterfaceItem"); }
    QString fileEnding() override { return QStringLiteral("bxi"); }
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    quint64 BtAdress = 0;
    QString Name;
    Blueman* blueman = nullptr;
};
