import QtQuick 2.15
import PlottersEnum 1.0
import PlotterTypes 1.0
import TrackEnum 1.0
import ProcessorEnum 1.0

// The chart kinds the plot page offers. Each entry names its chart file, its kind, the tracks it
// needs (inputTracks) and the tracks a processor makes for it (outputTracks). updateFlags()
// works out for one device which entries can be offered: all input tracks present and not
// already open; processed when the output tracks are there too.
ListModel {
    id: plotterModel

    // The icon of an entry by its kind.
    function iconForType(type) {
        if (type === PlotterTypes.KLineSeriesType)
            return "action/timeline"
        if (type === PlotterTypes.K3DScene)
            return "action/3d_rotation"
        if (type === PlotterTypes.KVideoPlotterType)
            return "av/videocam"
        return "editor/multiline_chart"
    }

    // Clears every flag and serial; an entry without a kind becomes a line chart.
    function resetEntries() {
        for (var i = 0; i < count; ++i) {
            var type = get(i).plotterType
            if (type === 0)
                type = PlotterTypes.KLineSeriesType
            setProperty(i, "plotterType", type)
            setProperty(i, "allNeeedTracksAvailable", false)
            setProperty(i, "inUse", i === 0)
            setProperty(i, "showInSelection", false)
            setProperty(i, "processed", false)
            setProperty(i, "deviceSerials", "")
            setProperty(i, "iconName", iconForType(type))
        }
    }

    // A list property of an entry as a plain array of numbers.
    function listOf(entry, role) {
        var list = entry[role]
        var out = []
        if (!list)
            return out
        for (var i = 0; i < list.count; ++i)
            out.push(list.get(i).value)
        return out
    }

    function hasAll(measurement, device, tracks) {
        for (var i = 0; i < tracks.length; ++i) {
            if (!measurement.hasDeviceTrack(device, tracks[i]))
                return false
        }
        return true
    }

    // Which entries the device's tracks allow; the template entry is never offered.
    function updateFlags(measurement, device) {
        for (var i = 1; i < count; ++i) {
            var entry = get(i)
            var available = measurement ? hasAll(measurement, device, listOf(entry, "inputTracks")) : false
            var outputs = listOf(entry, "outputTracks")
            setProperty(i, "allNeeedTracksAvailable", available)
            setProperty(i, "processed", measurement && outputs.length > 0 ? hasAll(measurement, device, outputs) : false)
            setProperty(i, "showInSelection", available && !entry.inUse)
        }
    }

    // Marks the entries of a plot id open (no longer offered) or closed (offered when possible).
    function setInUse(plotId, used) {
        for (var i = 1; i < count; ++i) {
            if (get(i).plotId === plotId) {
                setProperty(i, "inUse", used)
                setProperty(i, "showInSelection", !used && get(i).allNeeedTracksAvailable)
            }
        }
    }

    // The indices of the entries the chooser offers.
    function offeredIndices() {
        var out = []
        for (var i = 1; i < count; ++i) {
            if (get(i).showInSelection)
                out.push(i)
        }
        return out
    }

    Component.onCompleted: resetEntries()

    ListElement {
        name: "Template"
        plotId: 0
        qmlFileName: ""
        plotterType: 0
        processorIds: [ ListElement { value: 0 } ]
        inputTracks: [ ListElement { value: 0 } ]
        outputTracks: [ ListElement { value: 0 } ]
        allNeeedTracksAvailable: false
        inUse: true
        showInSelection: false
        processed: false
        iconName: ""
        deviceSerials: ""
    }
    ListElement {
        name: "VideoPlotter"
        plotId: AvailablePlotters.KVideoPlotter
        qmlFileName: "VideoPlotter.qml"
        plotterType: PlotterTypes.KVideoPlotterType
        processorIds: []
        inputTracks: []
        outputTracks: []
    }
    ListElement {
        name: "Accelerometer Line Series "
        plotId: AvailablePlotters.KxyzAccLineSeries
        qmlFileName: "AccelerometerLineSeries.qml"
        plotterType: PlotterTypes.KLineSeriesType
        processorIds: []
        inputTracks: [
            ListElement { value: TrackIDs.MPU9250_ACC_X_RAW },
            ListElement { value: TrackIDs.MPU9250_ACC_Y_RAW },
            ListElement { value: TrackIDs.MPU9250_ACC_Z_RAW }
        ]
        outputTracks: []
    }
    ListElement {
        name: "Gyroscope Line Series "
        plotId: AvailablePlotters.KxyzGyrLineSeries
        qmlFileName: "GyroLineSeries.qml"
        plotterType: PlotterTypes.KLineSeriesType
        processorIds: []
        inputTracks: [
            ListElement { value: TrackIDs.MPU9250_GYR_X_RAW },
            ListElement { value: TrackIDs.MPU9250_GYR_Y_RAW },
            ListElement { value: TrackIDs.MPU9250_GYR_Z_RAW }
        ]
        outputTracks: []
    }
    ListElement {
        name: "Magnetometer Line Series "
        plotId: AvailablePlotters.KxyzMagLineSeries
        qmlFileName: "MagnetometerLineSeries.qml"
        plotterType: PlotterTypes.KLineSeriesType
        processorIds: []
        inputTracks: [
            ListElement { value: TrackIDs.MPU9250_MAG_X_RAW },
            ListElement { value: TrackIDs.MPU9250_MAG_Y_RAW },
            ListElement { value: TrackIDs.MPU9250_MAG_Z_RAW }
        ]
        outputTracks: []
    }
    ListElement {
        name: "Air Pressure Line Series "
        plotId: AvailablePlotters.KAirPressureSeries
        qmlFileName: "AirPressureLineSeries.qml"
        plotterType: PlotterTypes.KLineSeriesType
        processorIds: []
        inputTracks: [
            ListElement { value: TrackIDs.MS5637_PRESS },
            ListElement { value: TrackIDs.MS5637_ASL }
        ]
        outputTracks: []
    }
    ListElement {
        name: "Temperature Line Series "
        plotId: AvailablePlotters.KTemperature
        qmlFileName: "TemperatureLineSeries.qml"
        plotterType: PlotterTypes.KLineSeriesType
        processorIds: []
        inputTracks: [ ListElement { value: TrackIDs.MS5637_TEMP } ]
        outputTracks: []
    }
    ListElement {
        name: "Orientation 3D 6Axis MAD"
        plotId: AvailablePlotters.KorientationOrvanit6axisMAD
        qmlFileName: "OrientationOrvanitePlot3D.qml"
        plotterType: PlotterTypes.K3DScene
        processorIds: []
        inputTracks: [ ListElement { value: TrackIDs.DSP_QUAT_MADGWICK } ]
        outputTracks: []
    }
    ListElement {
        name: "Orientation 3D 6Axis DMP"
        plotId: AvailablePlotters.KorientationOrvanit6axis
        qmlFileName: "OrientationOrvanitePlot3D.qml"
        plotterType: PlotterTypes.K3DScene
        processorIds: []
        inputTracks: [ ListElement { value: TrackIDs.MPU9250_FUS_Q_DMP } ]
        outputTracks: []
    }
    ListElement {
        name: "Orientation 3D 9Axis MPL"
        plotId: AvailablePlotters.KorientationOrvanit9axis
        qmlFileName: "OrientationOrvanitePlot3D.qml"
        plotterType: PlotterTypes.K3DScene
        processorIds: []
        inputTracks: [ ListElement { value: TrackIDs.MPU9250_FUS_Q_FUS } ]
        outputTracks: []
    }
    ListElement {
        name: "Magnetometer Calibration"
        plotId: AvailablePlotters.KxyzMagScatter3D
        qmlFileName: "MagnetoCalibration.qml"
        plotterType: PlotterTypes.KScatter3DType
        processorIds: [ ListElement { value: Processors.KMagnetoCompensationProcessor } ]
        inputTracks: [
            ListElement { value: TrackIDs.MPU9250_MAG_X_RAW },
            ListElement { value: TrackIDs.MPU9250_MAG_Y_RAW },
            ListElement { value: TrackIDs.MPU9250_MAG_Z_RAW }
        ]
        outputTracks: [
            ListElement { value: TrackIDs.MAG_X_COMP },
            ListElement { value: TrackIDs.MAG_Y_COMP },
            ListElement { value: TrackIDs.MAG_Z_COMP }
        ]
    }
    ListElement {
        name: "OrientationProjection"
        plotId: AvailablePlotters.KOrientationProjection
        qmlFileName: "OrientationProjection.qml"
        plotterType: PlotterTypes.K3DScene
        processorIds: []
        inputTracks: [ ListElement { value: TrackIDs.MPU9250_FUS_Q_DMP } ]
        outputTracks: []
    }
}
