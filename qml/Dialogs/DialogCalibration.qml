import QtQuick 2.15
import Material 0.3
import MagnetoCalibrationEnum 1.0

// Guides the user through the magnetometer calibration of one device: unplug, turn it in every
// direction while the bar fills, plug it in again, then the recording is read and the
// calibration computed, done. The steps come from the set-up controller and the text follows
// each of them; the turning phase is timed here alone and does not wait for the device. Closed
// before the end ("Cancel"), it cancels the calibration of its device.
Dialog {
    id: dialogCalibration

    property string deviceName: ""
    property string deviceSerial: ""
    // How long the user turns the device.
    property int samplingDurationMs: 30000
    property string stepText: ""
    property url picture: ""
    // The calibration reported its end: closing then cancels nothing.
    property bool finished: false
    // The last step shown (MagnetoCalibration), -1 before the first.
    property int currentStep: -1

    // What the dialog shows for a step of the calibration; null for a step that changes nothing.
    function stepView(step) {
        switch (step) {
        case MagnetoCalibration.MagCalWaitUnplug:
            return { text: qsTr("Please unplug device"), picture: "qrc:/qml/images/CalibUnplug.png" }
        case MagnetoCalibration.MagCalSample:
            return { text: qsTr("Now rotate device in every direction..."), picture: "qrc:/qml/images/CalibRotate.png" }
        case MagnetoCalibration.MagCalStop:
            return { text: qsTr("Device plugged in again. Stopping the recording..."), picture: "qrc:/qml/images/CalibPlug.png" }
        case MagnetoCalibration.MagCalUpload:
            return { text: qsTr("Reading the recording from the device..."), picture: "qrc:/qml/images/CalibPlug.png" }
        case MagnetoCalibration.MagCalProcess:
            return { text: qsTr("Computing the calibration..."), picture: "qrc:/qml/images/CalibPlug.png" }
        case MagnetoCalibration.MagCalFinished:
            return { text: qsTr("Finished!"), picture: "qrc:/qml/images/CalibFinished.png" }
        }
        return null
    }

    function showStep(step) {
        var view = stepView(step)
        if (!view)
            return
        currentStep = step
        stepText = view.text
        picture = view.picture
        if (step !== MagnetoCalibration.MagCalSample) {
            // The device is back before the turning time is over: the clock has nothing to say.
            sampleClock.stop()
            sampleBar.visible = false
        }
        if (step === MagnetoCalibration.MagCalSample) {
            sampleBar.visible = true
            sampleBar.value = 0
            sampleClock.start()
        } else if (step === MagnetoCalibration.MagCalFinished) {
            finished = true
            closeButton.text = qsTr("Done")
        }
    }

    // The turning time is over: the device goes back in.
    function samplingOver() {
        sampleClock.stop()
        sampleBar.visible = false
        if (currentStep !== MagnetoCalibration.MagCalSample)
            return
        stepText = qsTr("Please replug the device")
        picture = "qrc:/qml/images/CalibPlug.png"
    }

    function startCalibration() {
        if (setupController)
            setupController.startMagCalibration(deviceSerial)
        startButton.visible = false
    }

    // The sensor stops recording and the unfinished calibration goes, so a new one can start.
    function cancelCalibration() {
        sampleClock.stop()
        if (setupController && !finished)
            setupController.cancelMagCalibration(deviceSerial)
        close()
    }

    title: qsTr("Device Calibration")
    width: dp(400)
    height: dp(420)
    minimumWidth: dp(400)
    hasActions: false
    dismissOnTap: false

    onAboutToShow: {
        sampleClock.stop()
        sampleBar.visible = false
        stepText = qsTr("To start calibration, press start")
        picture = "qrc:/qml/images/CalibInit.png"
        startButton.visible = true
        finished = false
        currentStep = -1
        closeButton.text = qsTr("Cancel")
    }

    // For the dialog's whole life: a step of any calibration reaches it.
    Connections {
        target: setupController
        ignoreUnknownSignals: true
        function onCalibrationStep(step) {
            dialogCalibration.showStep(step)
        }
    }

    Timer {
        id: sampleClock
        interval: 50
        repeat: true
        property double started: 0
        onRunningChanged: if (running) started = Date.now()
        onTriggered: {
            var fraction = (Date.now() - started) / Math.max(1, dialogCalibration.samplingDurationMs)
            sampleBar.value = Math.min(1, fraction)
            if (fraction >= 1)
                dialogCalibration.samplingOver()
        }
    }

    Label {
        objectName: "calibratingLabel"
        width: parent.width
        wrapMode: Text.Wrap
        text: qsTr("Calibrating device: ") + dialogCalibration.deviceName
    }

    Image {
        objectName: "calibrationPicture"
        anchors.horizontalCenter: parent.horizontalCenter
        width: dp(250)
        height: dp(210)
        fillMode: Image.PreserveAspectFit
        source: dialogCalibration.picture
    }

    ProgressBar {
        id: sampleBar
        objectName: "sampleBar"
        width: parent.width
        visible: false
    }

    Label {
        objectName: "stepLabel"
        width: parent.width
        wrapMode: Text.Wrap
        text: dialogCalibration.stepText
    }

    Row {
        anchors.right: parent.right
        spacing: dp(8)
        Button {
            id: closeButton
            objectName: "calibrationCloseButton"
            text: qsTr("Cancel")
            onClicked: dialogCalibration.cancelCalibration()
        }
        Button {
            id: startButton
            objectName: "calibrationStartButton"
            text: qsTr("Start")
            onClicked: dialogCalibration.startCalibration()
        }
    }
}
