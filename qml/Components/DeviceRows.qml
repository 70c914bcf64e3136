import QtQuick 2.15

// The rows of one device list section, every row made (the screen around it scrolls).
Column {
    id: rows

    property alias model: repeater.model
    readonly property alias count: repeater.count
    property bool inMeasurement: false

    signal openPlotter(string device, bool liveMode)
    signal calibrate(string deviceName, string deviceSerial)

    // The row of a serial, or null.
    function rowOf(serial) {
        for (var i = 0; i < repeater.count; ++i) {
            var item = repeater.itemAt(i)
            if (item && item.serial === serial)
                return item
        }
        return null
    }

    spacing: dp(10)

    Repeater {
        id: repeater
        delegate: DeviceListDelegate {
            width: rows.width
            device: model
            inMeasurement: rows.inMeasurement
            onOpenPlotter: rows.openPlotter(device, liveMode)
            onCalibrate: rows.calibrate(deviceName, deviceSerial)
        }
    }
}
