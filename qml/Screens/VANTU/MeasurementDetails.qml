import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Layouts 1.15
import Material 0.3
import AppEnum 1.0
import StateStatusEnum 1.0
import VantuKitStateEnum 1.0
import VantuKitAttributeEnum 1.0
import TrackEnum 1.0
import "../.."
import "../../Components"
import "../../Dialogs"

// One general recording: for a new one the form that chooses its tracks, sensor range,
// frequency, options and times and starts it; once it exists, what it records, its state strip
// (start, stop, upload, export), its devices, from which a device's plot opens, and the
// processing, export and video dialogs.
Page {
    id: details
    objectName: "measurementDetails"

    property QtObject activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null
    property string kitID: ""
    property var kit: null
    property date startDateTime
    property date stopDateTime
    // The fields the shared form helpers fill.
    readonly property alias measurementLabelField: nameField
    readonly property alias datePicker: datePickerDialog
    readonly property alias timePicker: timePickerDialog
    property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    // Where a new recording is set up: the program's set-up controller.
    property QtObject setupBackend: setupController
    // The plot page a device row opens.
    property string plotterPage: "qrc:/qml/PlotterController.qml"

    // What the state strip shows (StateStatus values).
    property int startStatus: StateStatus.STATUS_NONE
    property int stopStatus: StateStatus.STATUS_NONE
    property int uploadStatus: StateStatus.STATUS_NONE
    // One id per track group of the measurement.
    property var shownTrackIds: []
    property bool readingTracks: false

    readonly property var allFrequencies: ["1000 Hz", "500 Hz", "250 Hz", "200 Hz", "100 Hz", "50 Hz",
                                           "25 Hz", "10 Hz", "5 Hz", "1 Hz"]
    readonly property bool quaternionsChosen: quat6Box.checked || quat9Box.checked
    readonly property alias frequencyMenu: frequencyField
    readonly property alias startButton: startButtonItem
    readonly property alias exportDialog: dialogExport
    readonly property alias processorDialog: processorChooser
    readonly property alias videoDialog: videoAssigner
    readonly property alias deviceList: devicesOfMeasurement
    readonly property alias startStep: startStepItem
    readonly property alias stopStep: stopStepItem
    readonly property alias uploadStep: uploadStepItem
    readonly property alias exportStep: exportStepItem

    // The sampling frequencies offered: only 200 Hz while quaternions are recorded, which
    // the sensors compute at that rate.
    function frequencyChoices(quaternions) {
        return quaternions ? ["200 Hz"] : allFrequencies
    }

    // A menu text as the frequency in Hz.
    function frequencyOf(text) {
        return parseInt(String(text).replace(" Hz", ""), 10)
    }

    // Start and stop of a new recording: both now when it is not timed; a timed one keeps its
    // end and starts now at the earliest.
    function recordingTimes(timed, start, stop, now) {
        if (!timed)
            return { start: now, stop: now }
        return { start: start.getTime() < now.getTime() ? now : start, stop: stop }
    }

    function durationText(start, stop) {
        if (!commonScripts.isValidDate(start))
            return ""
        var text = qsTr("From ") + commonScripts.getFormattedDate(start) + "-" + commonScripts.getFormattedTime(start)
        if (commonScripts.isValidDate(stop) && stop.getTime() !== start.getTime())
            text += qsTr(" to ") + commonScripts.getFormattedDate(stop) + "-" + commonScripts.getFormattedTime(stop)
        return text
    }

    function samplingModeText(sensorConfig) {
        return String(sensorConfig) === "true" ? qsTr("High Sensitivity (2G, 1000dps)")
                                               : qsTr("High Range (16G, 2000dps)")
    }

    // Sets up and starts the recording the form describes. A set-up that fails leaves no
    // measurement behind. Returns whether it started.
    function startMeasurement() {
        var name = nameField.text
        if (name.length === 0) {
            snackbar.open(qsTr("Please enter a name for the measurement"))
            return false
        }
        if (measurementCreated)
            return false
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = name
        measurement.MeasurementType = OrvaniApp.VANTU
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)

        var newKitId = ""
        var newKit = null
        var highSensitivity = highSensitivityButton.checked
        try {
            var times = recordingTimes(timedBox.checked, startDateTime, stopDateTime, new Date())
            measurement.StartTime = times.start
            measurement.StopTime = times.stop
            newKitId = String(setupBackend.setupVantu(measurement, accBox.checked, gyroBox.checked, magBox.checked,
                                                      quat6Box.checked, quat9Box.checked, pressureBox.checked,
                                                      temperatureBox.checked, highSensitivity, wipeBox.checked,
                                                      syncBox.checked, ledsBox.checked,
                                                      frequencyOf(frequencyField.selectedText)))
            if (newKitId.length > 0) {
                kitInMeasurementModel.loadKitsForMeasurement(measurement)
                newKit = kitInMeasurementModel.getKitByIdString(newKitId)
            }
        } catch (error) {
            console.debug("Set-up failed: " + error)
            newKit = null
        }
        if (!newKit) {
            discardMeasurement(measurement)
            snackbar.open(qsTr("The measurement could not be set up"))
            return false
        }
        kitInMeasurementModel.setKitAttributeQML(newKitId, VantuKitAttribute.ATTR_KIT_SENSOR_CONFIG,
                                                 highSensitivity ? "true" : "false")
        kitID = newKitId
        kit = newKit
        activeMeasurement = measurement
        updateStrip()
        kitInMeasurementModel.updateAllDevices()
        setupController.requestAllDeviceState()
        measurement.saveToDisk()
        snackbar.open(qsTr("Measurement") + " " + name + " " + qsTr("started"))
        return true
    }

    // A measurement whose set-up failed goes again, with its files: the list must not keep a
    // recording that never was.
    function discardMeasurement(measurement) {
        if (measurementsModel)
            measurementsModel.deleteMeasurement(measurement.MeasurementIdString)
    }

    // An existing measurement: its data, its kit and devices, its state.
    function openMeasurement() {
        if (!activeMeasurement)
            return
        startDateTime = activeMeasurement.StartTime
        stopDateTime = activeMeasurement.StopTime
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        kitID = activeMeasurement.getFirstKitIdInMeasurementString()
        kit = kitInMeasurementModel.getKitByIdString(kitID)
        nameField.text = activeMeasurement.LabelText
        kitInMeasurementModel.updateAllDevices()
        refreshTracks()
        updateStrip()
    }

    // Reading the track ids can load track lists, which tell of changed track ids themselves:
    // those reports are not new changes.
    function refreshTracks() {
        readingTracks = true
        var ids = activeMeasurement ? formScripts.filterTrackIDs(activeMeasurement.MeasurementTrackIDs) : []
        readingTracks = false
        shownTrackIds = ids
    }

    function updateStrip() {
        if (!activeMeasurement)
            return
        startStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        stopStatus = activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED)
        uploadStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
    }

    // Now is the stop time; the step also moves a start that still lies ahead to now.
    function stopMeasurement(adjustStart) {
        if (!activeMeasurement)
            return
        var now = new Date()
        if (adjustStart && activeMeasurement.StartTime.getTime() > now.getTime())
            activeMeasurement.StartTime = now
        activeMeasurement.StopTime = now
        setupController.stopRecording(activeMeasurement)
        setupController.requestAllDeviceState()
        activeMeasurement.saveToDisk()
    }

    // The window's progress dialog follows the upload; its Abort cancels it.
    function uploadMeasurement() {
        if (!activeMeasurement)
            return
        dialogIO.showUpload(activeMeasurement)
        uploadController.uploadMeasurement(activeMeasurement)
    }

    function openExport() {
        if (!activeMeasurement)
            return
        dialogExport.kitID = kitID
        dialogExport.measurementObj = activeMeasurement
        dialogExport.resetSelections()
        dialogExport.show()
    }

    function openProcessing() {
        processorChooser.activeMeasurement = activeMeasurement
        processorChooser.show()
    }

    function openVideos() {
        videoAssigner.activeMeasurement = activeMeasurement
        videoAssigner.show()
    }

    // The plot page of a device: live while it records, else the whole recording with the
    // accelerometer in the overview.
    function openPlotter(device, live) {
        var stack = QQC2.StackView.view
        if (!stack || !activeMeasurement)
            return null
        var page = stack.push(plotterPage)
        if (!page)
            return null
        page.startSetupPlotter(activeMeasurement, device)
        if (live) {
            page.setupLiveStream(true)
        } else {
            page.setMinMaxSampleNumber(activeMeasurement.MinSample, activeMeasurement.MaxSample)
            var bar = page.plotterBar
            bar.previewTrackIDs = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW]
            bar.previewTrackDevices = [device, device, device]
            bar.previewSeriesColors = ["#00bcd4", "#7b60ca", "#1b60aa"]
            bar.loadPreviewSeries()
        }
        return page
    }

    function startLiveStream() {
        if (liveController)
            liveController.startDeviceLiveStream(activeMeasurement)
        if (plotterBackend)
            plotterBackend.startUpdateExternalPlottersQml(activeMeasurement.MeasurementIdString, 100)
    }

    function stopLiveStream() {
        if (liveController)
            liveController.stopLiveStream("")
        if (plotterBackend)
            plotterBackend.stopUpdateExternalPlotters()
    }

    title: qsTr("Measurement Details")

    actions: [
        Action {
            objectName: "stopAction"
            name: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.stopMeasurement(false)
        },
        Action {
            objectName: "uploadAction"
            name: qsTr("Upload")
            iconName: "file/file_upload"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.uploadMeasurement()
        },
        Action {
            objectName: "processAction"
            name: qsTr("Process")
            iconName: "editor/multiline_chart"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.openProcessing()
        },
        Action {
            objectName: "exportAction"
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.openExport()
        },
        Action {
            objectName: "videoAction"
            name: qsTr("AssignVideo")
            iconName: "av/videocam"
            visible: details.measurementCreated
            onTriggered: details.openVideos()
        }
    ]

    onActiveMeasurementChanged: {
        trackRefresh.restart()
        if (activeMeasurement) {
            startDateTime = activeMeasurement.StartTime
            stopDateTime = activeMeasurement.StopTime
        }
    }
    onStartDateTimeChanged: {
        if (activeMeasurement && activeMeasurement.StartTime.getTime() !== startDateTime.getTime())
            activeMeasurement.StartTime = startDateTime
    }
    onStopDateTimeChanged: {
        if (activeMeasurement && activeMeasurement.StopTime.getTime() !== stopDateTime.getTime())
            activeMeasurement.StopTime = stopDateTime
    }
    onQuaternionsChosenChanged: {
        if (quaternionsChosen)
            highSensitivityButton.checked = true
        frequencyField.currentIndex = 0
    }

    Component.onCompleted: {
        if (activeMeasurement) {
            openMeasurement()
        } else {
            formScripts.loadFormFieldDefaults()
            nameField.forceActiveFocus()
        }
    }

    Scripts {
        id: formScripts
        form: details
    }

    Timer {
        id: trackRefresh
        interval: 0
        onTriggered: details.refreshTracks()
    }

    Connections {
        target: details.activeMeasurement
        ignoreUnknownSignals: true
        function onStartTimeChanged() {
            details.startDateTime = details.activeMeasurement.StartTime
        }
        function onStopTimeChanged() {
            details.stopDateTime = details.activeMeasurement.StopTime
        }
        function onTrackIDsChanged() {
            if (!details.readingTracks)
                trackRefresh.restart()
        }
    }

    Connections {
        target: kitInMeasurementModel
        enabled: details.measurementCreated
        function onKitStateChanged() {
            details.updateStrip()
        }
    }

    Keys.onReturnPressed: startMeasurement()
    Keys.onEnterPressed: startMeasurement()

    Flickable {
        id: flick
        // The live stream buttons have a strip of their own under the page's content: floating
        // over it they covered the last device row.
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom; bottomMargin: liveStreamButtons.visible ? liveStreamButtons.height + dp(32) : 0 }
        contentHeight: content.height + dp(32)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        QQC2.ScrollBar.vertical: QQC2.ScrollBar {}

        Column {
            id: content
            x: (typeof dynamicMargin !== "undefined" ? dynamicMargin : 0) + dp(16)
            y: dp(16)
            width: flick.width - 2 * x
            spacing: dp(16)

            Card {
                id: formCard
                objectName: "measurementForm"
                visible: !details.measurementCreated
                width: parent.width
                height: formColumn.height + dp(32)

                Column {
                    id: formColumn
                    x: dp(16)
                    y: dp(16)
                    width: parent.width - dp(32)
                    spacing: dp(8)

                    Label {
                        text: qsTr("Measurement Name")
                        style: "title"
                    }
                    TextField {
                        id: nameField
                        objectName: "measurementNameField"
                        width: parent.width
                        placeholderText: qsTr("Please enter a name for the measurement")
                        readOnly: details.measurementCreated
                        Keys.onReturnPressed: details.startMeasurement()
                        Keys.onEnterPressed: details.startMeasurement()
                    }

                    GridLayout {
                        objectName: "formGroups"
                        width: parent.width
                        columns: formCard.width < dp(800) ? 2 : 3
                        columnSpacing: dp(24)
                        rowSpacing: dp(16)

                        Column {
                            Layout.alignment: Qt.AlignTop
                            Layout.fillWidth: true
                            Label { text: qsTr("Motion Sensor Tracks"); style: "subheading" }
                            IconCheckBox { id: accBox; objectName: "accelerometerBox"; text: qsTr("Accelerometer"); iconName: "sensor/accelerometer"; checked: true }
                            IconCheckBox { id: gyroBox; objectName: "gyroscopeBox"; text: qsTr("Gyroscope"); iconName: "sensor/gyro"; checked: true }
                            IconCheckBox { id: magBox; objectName: "magnetometerBox"; text: qsTr("Magnetometer"); iconName: "sensor/compass"; checked: true }
                            IconCheckBox { id: quat6Box; objectName: "quaternions6Box"; text: qsTr("Quaternions 6 Axis"); iconName: "action/3d_rotation" }
                            IconCheckBox { id: quat9Box; objectName: "quaternions9Box"; text: qsTr("Quaternions 9 Axis"); iconName: "action/3d_rotation" }
                            IconCheckBox { id: pressureBox; objectName: "pressureBox"; text: qsTr("Air Pressure"); iconName: "sensor/barometer" }
                            IconCheckBox { id: temperatureBox; objectName: "temperatureBox"; text: qsTr("Temperature"); iconName: "sensor/temperature" }
                        }

                        Column {
                            Layout.alignment: Qt.AlignTop
                            Layout.fillWidth: true
                            Label { text: qsTr("Motion Sensor Setup"); style: "subheading" }
                            QQC2.ButtonGroup { id: sensitivityGroup }
                            RadioButton {
                                id: highSensitivityButton
                                objectName: "highSensitivityButton"
                                text: qsTr("High Sensitivity (2g, 1000dps)")
                                checked: true
                                QQC2.ButtonGroup.group: sensitivityGroup
                            }
                            RadioButton {
                                id: highRangeButton
                                objectName: "highRangeButton"
                                text: qsTr("High Range (16g, 2000dps)")
                                enabled: !details.quaternionsChosen
                                QQC2.ButtonGroup.group: sensitivityGroup
                            }

                            Label { text: qsTr("Sampling Frequency"); style: "subheading"; topPadding: dp(16) }
                            MenuField {
                                id: frequencyField
                                objectName: "frequencyMenu"
                                model: details.frequencyChoices(details.quaternionsChosen)
                            }
                        }

                        Column {
                            Layout.alignment: Qt.AlignTop
                            Layout.fillWidth: true
                            Label { text: qsTr("Advanced"); style: "subheading" }
                            CheckBox { id: wipeBox; objectName: "wipeBox"; text: qsTr("Wipe Device Memory") }
                            CheckBox { id: syncBox; objectName: "syncBox"; text: qsTr("Start Sync Pattern") }
                            CheckBox { id: ledsBox; objectName: "ledsBox"; text: qsTr("Disable LEDs") }
                            CheckBox { id: timedBox; objectName: "timedBox"; text: qsTr("Timed Measurement") }

                            Column {
                                objectName: "timedFields"
                                visible: timedBox.checked
                                spacing: dp(4)
                                DateTimeField {
                                    caption: qsTr("Start")
                                    value: details.startDateTime
                                    onDateRequested: formScripts.dateSelection("start")
                                    onTimeRequested: formScripts.timeSelection("start")
                                }
                                DateTimeField {
                                    caption: qsTr("End")
                                    value: details.stopDateTime
                                    onDateRequested: formScripts.dateSelection("stop")
                                    onTimeRequested: formScripts.timeSelection("stop")
                                }
                            }
                        }
                    }

                    Button {
                        id: startButtonItem
                        objectName: "startButton"
                        anchors.right: parent.right
                        text: qsTr("Start")
                        enabled: nameField.text.length > 0
                        onClicked: details.startMeasurement()
                    }
                }
            }

            Card {
                id: statusCard
                objectName: "measurementStatus"
                visible: details.measurementCreated
                width: parent.width
                height: statusColumn.height + dp(32)

                Column {
                    id: statusColumn
                    x: dp(16)
                    y: dp(16)
                    width: parent.width - dp(32)
                    spacing: dp(8)

                    Label {
                        objectName: "measurementLabel"
                        text: details.activeMeasurement ? details.activeMeasurement.LabelText : ""
                        style: "title"
                    }

                    Row {
                        spacing: dp(8)
                        Label { text: qsTr("Tracks:"); style: "body2"; anchors.verticalCenter: parent.verticalCenter }
                        Repeater {
                            objectName: "trackIcons"
                            model: details.shownTrackIds
                            delegate: Icon { name: commonScripts.getTrackIdIcon(modelData) }
                        }
                    }
                    Row {
                        spacing: dp(8)
                        Label { text: qsTr("Number of Devices:"); style: "body2" }
                        Label {
                            objectName: "devicesCount"
                            text: kitInMeasurementModel && kitInMeasurementModel.DevicesCount !== undefined ? kitInMeasurementModel.DevicesCount : 0
                        }
                    }
                    Row {
                        spacing: dp(8)
                        Label { text: qsTr("Sampling Rate:"); style: "body2" }
                        Label {
                            objectName: "samplingRate"
                            text: (details.activeMeasurement ? details.activeMeasurement.SamplingRate : 0) + qsTr("Hz")
                        }
                    }
                    Row {
                        spacing: dp(8)
                        Label { text: qsTr("Sampling Mode:"); style: "body2" }
                        Label {
                            objectName: "samplingMode"
                            text: details.samplingModeText(details.kit ? details.kit.getKitAttributeQML(VantuKitAttribute.ATTR_KIT_SENSOR_CONFIG) : "")
                        }
                    }
                    Row {
                        objectName: "durationRow"
                        width: parent.width
                        spacing: dp(8)
                        Label { id: durationCaption; text: qsTr("Duration:"); style: "body2" }
                        // "From ... to ..." wraps in a narrow window.
                        Label {
                            objectName: "durationText"
                            width: parent.width - durationCaption.width - parent.spacing
                            wrapMode: Text.Wrap
                            text: details.durationText(details.startDateTime, details.stopDateTime)
                        }
                    }

                    Label { text: qsTr("Measurement State"); style: "subheading"; topPadding: dp(8) }
                    Row {
                        objectName: "stateStrip"
                        spacing: dp(8)
                        MeasurementState {
                            id: startStepItem
                            objectName: "startStep"
                            iconName: "av/play_circle_outline"
                            hoverText: qsTr("Start")
                            actionDisable: true
                            stateStatus: details.startStatus
                        }
                        MeasurementState {
                            id: stopStepItem
                            objectName: "stopStep"
                            iconName: "av/stop_circle_outline"
                            hoverText: qsTr("Stop")
                            prevState: startStepItem
                            stateStatus: details.stopStatus
                            onSelected: details.stopMeasurement(true)
                        }
                        MeasurementState {
                            id: uploadStepItem
                            objectName: "uploadStep"
                            iconName: "file/file_upload"
                            hoverText: qsTr("Upload")
                            prevState: stopStepItem
                            stateStatus: details.uploadStatus
                            onSelected: details.uploadMeasurement()
                        }
                        MeasurementState {
                            id: exportStepItem
                            objectName: "exportStep"
                            iconName: "action/assignment"
                            hoverText: qsTr("Export")
                            prevState: uploadStepItem
                            actionEnable: true
                            stateStatus: details.uploadStatus
                            onSelected: details.openExport()
                        }
                    }
                }
            }

            DeviceList {
                id: devicesOfMeasurement
                objectName: "measurementDevices"
                visible: details.measurementCreated
                width: parent.width
                kitInMeasurement: details.measurementCreated
                kitID: details.kitID
                onOpenPlotterForDevice: details.openPlotter(device, liveMode)
            }
        }
    }

    Row {
        id: liveStreamButtons
        objectName: "liveStreamButtons"
        visible: details.expertMode && details.measurementCreated
        anchors { right: parent.right; bottom: parent.bottom; margins: dp(16) }
        spacing: dp(8)
        Button {
            objectName: "startLiveStreamButton"
            text: qsTr("start liveStream ")
            onClicked: details.startLiveStream()
        }
        Button {
            objectName: "stopLiveStreamButton"
            text: qsTr("stop liveStream ")
            onClicked: details.stopLiveStream()
        }
    }

    DialogExport {
        id: dialogExport
        objectName: "exportDialog"
        tracksSelectable: true
    }

    ProcessorChooser {
        id: processorChooser
        objectName: "processorChooser"
    }

    VideoAssigner {
        id: videoAssigner
        objectName: "videoAssigner"
    }

    DatePickerDialog {
        id: datePickerDialog
        objectName: "datePicker"
        onPicked: formScripts.updateDate(value, field)
    }

    TimePickerDialog {
        id: timePickerDialog
        objectName: "timePicker"
        onPicked: formScripts.updateTime(value, field)
    }
}
