/*
 * Keeps a table of radio figures per anchor position and refreshes it once a second from a running
 * measurement. Starting collects the tags of the measurement's players, builds the rows and starts
 * the timer; a tick then walks the anchors of the selected place, takes the newest sample of two
 * tracks and copies single values into that anchor's column. Rows and sample values are tied by
 * position alone, so the tag list, the rows built from it and the order of values in a packet
 * sample have to agree. Stopping ends the ticks and lets go of the measurement.
 */
#include "DecaNetworkStatsModel.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Log/LoggingCategories.h"

namespace {

constexpr int kTimerIntervalMs = 1000;
constexpr int kFixedRows = 4; // FPP, RXP, NLEV, TM
// The time master's radio address: radio statistics of its messages end with it.
constexpr double kTimeMasterAddress = 255.0;
constexpr quint32 kAnyDistance = 0xFFFFFFFF;

// Null comes back for a null measurement, for a kit model of another type and when no place is
// selected, so callers need just this one test.
DecaPlace* selectedPlaceOf(Measurement* measurement)
{
    auto* model = measurement ? qobject_cast<DecaKitModel*>(measurement->getKitInMeasurementModel())
                              : nullptr;
    return model ? model->getPlacesModel()->getSelectedPlace() : nullptr;
}

// Both match flags are dropped; callers recognise a missing sample by the empty list.
QList<double> newestSample(Track* track)
{
    bool exact = false;
    bool nearest = false;
    return track->getVectorSample(track->getMaxSampleNumber(), &exact, &nearest, kAnyDistance, {});
}

} // namespace

DecaNetworkStatsModel::DecaNetworkStatsModel(DeviceManager* devMan)
    : QAbstractTableModel(nullptr)
    , devManager(devMan)
{
    connect(&reportTimer, &QTimer::timeout, this, &DecaNetworkStatsModel::updateStatistics);
}

int DecaNetworkStatsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0; // a table: no child rows below a cell
    return deviceStatsList.size();
}

int DecaNetworkStatsModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return 7;
}

// Cells are addressed by role, not by column: index.column() is ignored, and a view asks a row for
// A1Role to A6Role.
QVariant DecaNetworkStatsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= deviceStatsList.size())
        return QVariant();
    const DeviceStats& row = deviceStatsList.at(index.row());
    switch (role) {
    case NumRole:
        return row.Label;
    case A1Role:
        return row.Anchor_1;
    case A2Role:
        return row.Anchor_2;
    case A3Role:
        return row.Anchor_3;
    case A4Role:
        return row.Anchor_4;
    case A5Role:
        return row.Anchor_5;
    case A6Role:
        return row.Anchor_6;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> DecaNetworkStatsModel::roleNames() const
{
    return {{NumRole, "Num"}, {A1Role, "A1"}, {A2Role, "A2"}, {A3Role, "A3"}, {A4Role, "A4"},
        {A5Role, "A5"}, {A6Role, "A6"}};
}

void DecaNetworkStatsModel::startNetworkStats(Measurement* newMeasurement)
{
    if (!newMeasurement) {
        qCCritical(ovData) << "ERROR: measurement is null";
        return;
    }
    measurement = newMeasurement;
    // Without clearing, a restart would append the new tags behind those of the earlier
    // measurement and shift them against the sample values.
    anchors.clear();
    tags.clear();
    if (DecaPlace* place = selectedPlaceOf(newMeasurement))
        anchors = place->getAnchors();
    if (auto* model = qobject_cast<DecaKitModel*>(newMeasurement->getKitInMeasurementModel())) {
        for (quint64 kitId : newMeasurement->getKitIDsInMeasurement()) {
            if (auto* player = qobject_cast<DecaKit*>(model->getKitByID(kitId)))
                tags.append(player->getTags());
        }
    }
    // Has to follow the collection above, since one row is made per tag. The rows show 0 until the
    // first tick, one interval later.
    initModel();
    reportTimer.start(kTimerIntervalMs);
}

void DecaNetworkStatsModel::stopNetworkStats()
{
    qCDebug(ovData) << " STOPPPING NETWORKSTATS";
    reportTimer.stop();
    qCDebug(ovData) << " DONE STOPPPING NETWORKSTATS";
    measurement = nullptr;
}

// Tag i gets row kFixedRows + i. With two tags there are 6 rows: 0 to 2 for power and noise, 3 for
// the time master, 4 and 5 for the tags.
void DecaNetworkStatsModel::initModel()
{
    beginResetModel();
    deviceStatsList.clear();
    for (const char* label : {"FPP [dBm]", "RXP [dBm]", "NLEV [uW]", "TM [msg/s]"}) {
        DeviceStats row;
        row.Label = QString::fromLatin1(label);
        deviceStatsList.append(row);
    }
    for (const OrvaniteDevice* tag : qAsConst(tags)) {
        DeviceStats row;
        row.Label = QStringLiteral("T") + QString::number(tag->getDecaAddress())
            + QStringLiteral(" [msg/s]");
        deviceStatsList.append(row);
    }
    endResetModel();
}

void DecaNetworkStatsModel::updateStatistics()
{
    // The QPointer turns null once the measurement is destroyed, so a late tick ends here. A place
    // found also proves that the measurement dereferenced below still exists.
    DecaPlace* place = selectedPlaceOf(measurement.data());
    if (!place)
        return;
    for (OrvaniteDevice* anchor : place->getAnchors()) {
        // The time master's own tracks are not read.
        if (anchor->getDeviceRole() != OrvaniteDevice::ROLE_ANCHOR)
            continue;
        const int position = anchor->getDevicePosition();
        if (Track* packets
            = measurement->getDeviceTrack(anchor->getSerial(), Track::DW1000_NETWORK_STATS))
            setAnchorPacketStats(position, newestSample(packets));
        if (Track* radio
            = measurement->getDeviceTrack(anchor->getSerial(), Track::DW1000_DECA_STATS)) {
            const QList<double> sample = newestSample(radio);
            if (sample.isEmpty())
                qCDebug(ovData) << "returned empty uwb stats vector";
            else if (sample.last() == kTimeMasterAddress)
                setAnchorDecaStats(position, sample);
        }
    }
}

void DecaNetworkStatsModel::setAnchorPacketStats(int anchorRole, QList<double> anchorData)
{
    if (anchorData.isEmpty() || deviceStatsList.size() < kFixedRows)
        return;
    beginResetModel();
    copyStatsData(anchorData, &deviceStatsList[3], 0, anchorRole);
    // The limit of 255 belongs to the quint8 index: tag 254 reads value 255, but for tag 255 the
    // index would wrap to 0 and show the time master's count.
    for (int i = 0; i < tags.size() && i < 255 && kFixedRows + i < deviceStatsList.size(); ++i)
        copyStatsData(anchorData, &deviceStatsList[kFixedRows + i], quint8(1 + i), anchorRole);
    endResetModel();
}

void DecaNetworkStatsModel::setAnchorDecaStats(int anchorRole, QList<double> anchorData)
{
    if (anchorData.isEmpty() || deviceStatsList.size() < kFixedRows)
        return;
    beginResetModel();
    for (quint8 value = 0; value < 3; ++value)
        copyStatsData(anchorData, &deviceStatsList[value], value, anchorRole);
    endResetModel();
}

void DecaNetworkStatsModel::copyStatsData(
    QList<double> anchorData, DeviceStats* deviceStats, quint8 index, int anchorRole)
{
    // A short sample leaves the remaining rows at their earlier values: a packet sample of 3
    // values updates the time master's row and those of tags 0 and 1.
    if (!deviceStats || index >= anchorData.size())
        return;
    const int value = int(anchorData.at(index)); // truncated toward zero
    // A position outside 1 to 6 has no column and changes nothing.
    switch (anchorRole) {
    case 1:
        deviceStats->Anchor_1 = value;
        break;
    case 2:
        deviceStats->Anchor_2 = value;
        break;
    case 3:
        deviceStats->Anchor_3 = value;
        break;
    case 4:
        deviceStats->Anchor_4 = value;
        break;
    case 5:
        deviceStats->Anchor_5 = value;
        break;
    case 6:
        deviceStats->Anchor_6 = value;
        break;
    default:
        break;
    }
}
