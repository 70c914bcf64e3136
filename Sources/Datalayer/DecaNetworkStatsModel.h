#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

class DeviceManager;
class Measurement;
class OrvaniteDevice;

// The radio network's health while a football recording streams live: for each of the six
// anchor positions the first-path power, receive power and noise level of the time master's
// messages, and the messages per second each anchor hears from the time master and from each
// player's tag. Refreshed once a second from the newest samples of two radio tracks the
// anchors record into the measurement.
class DecaNetworkStatsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // One row: its title and the value for the anchor at position 1 to 6.
    struct DeviceStats
    {
        QString Label;
        int Anchor_1 = 0;
        int Anchor_2 = 0;
        int Anchor_3 = 0;
        int Anchor_4 = 0;
        int Anchor_5 = 0;
        int Anchor_6 = 0;
    };

    enum StatsRole { NumRole = Qt::UserRole, A1Role, A2Role, A3Role, A4Role, A5Role, A6Role };
    Q_ENUM(StatsRole)

    // No parent; the timer is not started.
    explicit DecaNetworkStatsModel(DeviceManager* devMan);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rebuilds the rows (all 0): the four fixed rows, then one row per tag.
    void initModel();
    // Values of a network statistics sample: 0 into the time master's row, 1 + i into tag i's.
    void setAnchorPacketStats(int anchorRole, QList<double> anchorData);
    // Values of a radio statistics sample: 0, 1 and 2 into the power and noise rows.
    void setAnchorDecaStats(int anchorRole, QList<double> anchorData);
    // Value index of the data into the row's column of the anchor position (1 to 6), truncated.
    void copyStatsData(
        QList<double> anchorData, DeviceStats* deviceStats, quint8 index, int anchorRole);

    QList<OrvaniteDevice*> getAnchors() const { return anchors; }
    QList<OrvaniteDevice*> getTags() const { return tags; }
    bool isRunning() const { return reportTimer.isActive(); }

public slots:
    void startNetworkStats(Measurement* measurement);
    // The rows keep their last values.
    void stopNetworkStats();

private slots:
    void updateStatistics();

private:
    QList<DeviceStats> deviceStatsList;
    quint16 lastSequenceNumber = 0;
    QPointer<Measurement> measurement;
    QTimer reportTimer;
    DeviceManager* devManager = nullptr;
    QList<OrvaniteDevice*> anchors;
    QList<OrvaniteDevice*> tags;
};
