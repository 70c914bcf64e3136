import QtQuick 2.15
import TrackEnum 1.0

// Rotation rates of the entry's first device, raw and from the motion library.
LineSeriesPlotter {
    title: qsTr("Gyroscope Line series")
    chartTitle: qsTr("Rotation for device ") + seriesSerial
    yAxisTitle: qsTr("Rotation [°/s]")
    seriesSerial: firstDeviceSerial
    seriesTable: [
        { name: qsTr("Gyr. X"), track: TrackIDs.MPU9250_GYR_X_RAW },
        { name: qsTr("Gyr. Y"), track: TrackIDs.MPU9250_GYR_Y_RAW },
        { name: qsTr("Gyr. Z"), track: TrackIDs.MPU9250_GYR_Z_RAW },
        { name: qsTr("Gyr. X MPL"), track: TrackIDs.MPU9250_GYR_X_MPL },
        { name: qsTr("Gyr. Y MPL"), track: TrackIDs.MPU9250_GYR_Y_MPL },
        { name: qsTr("Gyr. Z MPL"), track: TrackIDs.MPU9250_GYR_Z_MPL }
    ]
}
