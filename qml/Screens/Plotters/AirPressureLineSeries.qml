import QtQuick 2.15
import TrackEnum 1.0

// Air pressure and the height above sea level of the entry's first device.
LineSeriesPlotter {
    title: qsTr("Air Pressure Line series")
    chartTitle: qsTr("Air Pressure for device ") + seriesSerial
    yAxisTitle: qsTr("[mbar] / [m]")
    seriesSerial: firstDeviceSerial
    seriesTable: [
        { name: qsTr("Air Pres."), track: TrackIDs.MS5637_PRESS },
        { name: qsTr("ASL"), track: TrackIDs.MS5637_ASL }
    ]
}
