#pragma once

#include <QObject>

// The states of the host software updater's run, as its worker steps through them and as the
// update dialog shows them (QML module "UpdaterStatesEnum" 1.0, type "UpdaterStates"). Only a
// check that failed returns the run to Idle, from which the user may check again.
namespace HostUpdate {
Q_NAMESPACE

enum UpdaterStates {
    Idle = 0,
    CheckingForUpdate = 1,
    WaitingToDownload = 2,
    Downloading = 3,
    Extracting = 4,
    StartingUpdater = 5,
    UpdaterConnected = 6,
};
Q_ENUM_NS(UpdaterStates)

} // namespace HostUpdate
