import QtQuick 2.15
import QtDataVisualization 1.2
import Material 0.3
import TrackEnum 1.0

// The magnetometer's samples as points in space: raw (blue), after the calibration (green) and
// on the ideal sphere (red); each set can be hidden.
ResizablePlotterItem {
    id: chart

    property alias graph: scatter
    property alias rawSeries: rawSeries
    property alias idealSeries: idealSeries
    property alias calibratedSeries: calibratedSeries

    // Whether the graph draws the series. Its series list is a QML list property, not a
    // JavaScript array: it has a length and indexes, none of the array's functions.
    function isShown(series) {
        for (var i = 0; i < scatter.seriesList.length; ++i) {
            if (scatter.seriesList[i] === series)
                return true
        }
        return false
    }

    function showSeries(series, on) {
        var shown = isShown(series)
        if (on && !shown)
            scatter.addSeries(series)
        else if (!on && shown)
            scatter.removeSeries(series)
    }

    title: qsTr("Magnetometer Calibration")
    width: dp(400)

    Column {
        width: chart.width

        Scatter3D {
            id: scatter
            objectName: "calibrationScatter"
            width: parent.width
            height: dp(300)
            aspectRatio: 1
            shadowQuality: AbstractGraph3D.ShadowQualityNone
            // Plain points from one buffer made when the data changes, not a sphere each drawn
            // on its own in every frame: a click answers within a few frames on a software
            // renderer too.
            optimizationHints: AbstractGraph3D.OptimizationStatic
            scene.activeCamera.cameraPreset: Camera3D.CameraPresetIsometricRightHigh
            scene.activeCamera.zoomLevel: 150

            Scatter3DSeries {
                id: idealSeries
                name: qsTr("Ideal")
                baseColor: "red"
                itemSize: 0.05
                mesh: Abstract3DSeries.MeshPoint
            }
            Scatter3DSeries {
                id: rawSeries
                name: qsTr("Raw")
                baseColor: "blue"
                itemSize: 0.05
                mesh: Abstract3DSeries.MeshPoint
            }
            Scatter3DSeries {
                id: calibratedSeries
                name: qsTr("Calibrated")
                baseColor: "green"
                itemSize: 0.05
                mesh: Abstract3DSeries.MeshPoint
            }
        }

        Row {
            spacing: dp(8)
            CheckBox { objectName: "rawBox"; text: qsTr("Raw"); checked: true; onToggled: chart.showSeries(rawSeries, checked) }
            CheckBox { objectName: "idealBox"; text: qsTr("Ideal"); checked: true; onToggled: chart.showSeries(idealSeries, checked) }
            CheckBox { objectName: "calibratedBox"; text: qsTr("Calibrated"); checked: true; onToggled: chart.showSeries(calibratedSeries, checked) }
        }

        // The ideal and calibrated points are made by the calibration's processing.
        Label {
            objectName: "calibrationHint"
            width: parent.width
            visible: idealSeries.dataProxy.itemCount === 0 || calibratedSeries.dataProxy.itemCount === 0
            wrapMode: Text.Wrap
            style: "caption"
            text: qsTr("The ideal and calibrated points appear once the measurement is processed with \"Magnetometer Calibration\".")
        }
    }

    Component.onCompleted: {
        if (!plotterController)
            return
        plotterController.registerXYZseries(chart, idealSeries, TrackIDs.MAG_X_IDEAL, TrackIDs.MAG_Y_IDEAL, TrackIDs.MAG_Z_IDEAL)
        plotterController.registerXYZseries(chart, rawSeries, TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW, TrackIDs.MPU9250_MAG_Z_RAW)
        plotterController.registerXYZseries(chart, calibratedSeries, TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP, TrackIDs.MAG_Z_COMP)
    }
}
