import QtQuick 2.15
import "../Screens"

// The devices of a measurement (or those to use in a new one): the device list embedded,
// online section only. With a kit id inside a measurement it lists that kit's devices.
DevicesListModifyable {
    id: list

    property string kitID
    property var kit: null

    signal openPlotterForDevice(string device, bool liveMode)

    // A kit that cannot be found leaves the list on its previous model.
    function showKit(id) {
        if (!kitInMeasurement || id.length === 0 || !kitInMeasurementModel)
            return
        var found = kitInMeasurementModel.getKitByIdString(id)
        if (!found || !found.getDevicesModel)
            return
        kit = found
        onlineDevicesModel = found.getDevicesModel()
    }

    isEmbedded: true
    showOfflineDevices: false
    onlineCaption: kitInMeasurement ? qsTr("Devices of this measurement") : qsTr("Devices to use in measurement")

    onKitIDChanged: showKit(kitID)
    onKitInMeasurementChanged: showKit(kitID)
    onOpenPlotter: openPlotterForDevice(device, liveMode)
}
