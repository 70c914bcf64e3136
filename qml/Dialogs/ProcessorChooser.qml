import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3
import AppEnum 1.0
import ProcessorEnum 1.0

// The processors a user may run on the screen's measurement, as the edition offers them. An
// entry may stand for several processors, queued in its order; the processing channel of the
// progress dialog reports the queue until it is empty.
Dialog {
    id: processorChooser

    property QtObject activeMeasurement: null
    readonly property var entries: entriesFor(selectedApp)

    // The entries of an edition: a name and the processor ids it queues.
    function entriesFor(app) {
        if (app === OrvaniApp.VANTU) {
            return [
                { name: qsTr("Goniometry"), processors: [Processors.KGonioMetry] },
                { name: qsTr("Madgwick 6Axis"), processors: [Processors.KQuaternionProcessor] },
                { name: qsTr("CountTags"), processors: [Processors.KCountTags] },
                { name: qsTr("SpeedEstimation"), processors: [Processors.KSpeedEst] },
                { name: qsTr("Passdetection"), processors: [Processors.KFootballPasses] },
                { name: qsTr("Ball detection unify"), processors: [Processors.KFootballUnify] },
                { name: qsTr("Ball detection"), processors: [Processors.KEarthReferencedAndCompensated, Processors.KFootball] },
                { name: qsTr("Magnetometer Calibration"), processors: [Processors.KMagnetoCalibrationProcessor] },
                { name: qsTr("Accelerometer EarthReferenced"), processors: [Processors.KAccelerometerEarthReferenced] },
                { name: qsTr("Magnetometer EarthReferenced"), processors: [Processors.KMagnetometerEarthReferenced] },
                { name: qsTr("Magnetometer Compensation"), processors: [Processors.KMagnetoCompensationProcessor] },
                { name: qsTr("Magnetometer Magnitudes"), processors: [Processors.KMagnetoMagnitudeProcessor] }
            ]
        }
        if (app === OrvaniApp.GORAL) {
            return [
                { name: qsTr("Deca Position"), processors: [Processors.KDecaProcessor] },
                { name: qsTr("Deca Speed"), processors: [Processors.KDecaSpeed] },
                { name: qsTr("Detect Sprints"), processors: [Processors.KSprintsDetection] },
                { name: qsTr("Ball detection"), processors: [Processors.KFootball] }
            ]
        }
        return []
    }

    // Queues the entry's processors on the whole measurement (device "0": every device).
    function choose(index) {
        if (index < 0 || index >= entries.length || !processorController || !activeMeasurement)
            return false
        var processors = entries[index].processors
        for (var i = 0; i < processors.length; ++i) {
            processorController.addProcessingToQueueQml(activeMeasurement.MeasurementIdString, "0",
                                                         String(processors[i]), false, entries[index].name)
            dialogIO.show()
        }
        // The dialog keeps the title of its last task (an upload) until the processing reports.
        dialogIO.title = qsTr("Processing: %1").arg(entries[index].name)
        return true
    }

    title: qsTr("Available Processors")
    minimumWidth: dp(600)
    height: parent ? parent.height / 2 : dp(400)
    hasActions: false

    ListView {
        id: list
        objectName: "processorList"
        width: parent.width
        height: processorChooser.availableHeight - dp(16)
        clip: true
        spacing: dp(8)
        model: processorChooser.entries
        QQC2.ScrollBar.vertical: QQC2.ScrollBar {}
        delegate: Card {
            width: list.width - dp(16)
            height: dp(48)
            Label {
                anchors { left: parent.left; leftMargin: dp(16); verticalCenter: parent.verticalCenter }
                text: modelData.name
                style: "subheading"
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    processorChooser.choose(index)
                    processorChooser.close()
                }
            }
        }
    }
}
