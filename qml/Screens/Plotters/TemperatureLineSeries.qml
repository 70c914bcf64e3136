import QtQuick 2.15
import TrackEnum 1.0

// The temperature of the entry's first device.
LineSeriesPlotter {
    title: qsTr("Temperature Line series")
    chartTitle: qsTr("Temperature for device ") + seriesSerial
    yAxisTitle: qsTr("Temperature [°C]")
    seriesSerial: firstDeviceSerial
    seriesTable: [
        { name: qsTr("Temp."), track: TrackIDs.MS5637_TEMP }
    ]
}
