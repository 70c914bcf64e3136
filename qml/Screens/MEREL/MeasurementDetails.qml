import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Layouts 1.15
import Material 0.3
import AppEnum 1.0
import MeasurementStatusEnum 1.0
import MerelKitStateEnum 1.0
import ProcessorEnum 1.0
import StateStatusEnum 1.0
import "../.."
import "../../Components"
import "MerelLogic.js" as Logic

// One activity-monitoring measurement: its name, planned start and stop, the kits it includes
// and the recording options; it initialises the kits, shows which are ready, recording,
// running elsewhere, stopped, uploaded and processed, and leads through stop, upload,
// processing, sports lessons and export. In automatic mode the kits stop, upload and process
// on their own and the screen shows their progress at the bottom.
Page {
    id: details
    objectName: "merelMeasurementDetails"

    property QtObject activeMeasurement: null
    readonly property bool measurementCreated: activeMeasurement !== null
    readonly property int measurementStatus: activeMeasurement ? activeMeasurement.MeasurementStatus
                                                               : MeasurementStatus.MEASUREMENT_PENDING
    readonly property bool measurementPending: measurementStatus === MeasurementStatus.MEASUREMENT_PENDING
    readonly property bool measurementStarted: measurementStatus === MeasurementStatus.MEASUREMENT_ACTIVE
    readonly property bool measurementStopped: measurementStatus === MeasurementStatus.MEASUREMENT_FINISHED
    property date startDateTime
    property date stopDateTime
    property bool startDateTimeInFuture: false
    property bool stopDateTimeInFuture: false
    property bool addingKits: false
    property bool useAutomaticMode: String(helper.getSetting("MEREL/AutomaticMode")) !== "false"
    property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    property bool followedUpload: false

    // What the kits of the measurement say.
    readonly property int kitCount: kitInMeasurementModel ? kitInMeasurementModel.Count : 0
    readonly property int kitsReady: kitInMeasurementModel ? kitInMeasurementModel.SelectedKitsReady : 0
    readonly property int kitsRunning: kitInMeasurementModel ? kitInMeasurementModel.SelectedKitsRunning : 0
    readonly property int kitsRunningElsewhere: kitInMeasurementModel ? kitInMeasurementModel.SelectedKitsRunningOtherMeasurement : 0
    readonly property int kitsSelected: kitInMeasurementModel ? kitInMeasurementModel.SelectedKitsNumber : 0
    readonly property bool everyKitRecording: kitCount > 0 && kitsRunning >= kitCount

    // The state strip (StateStatus values).
    property int recordingStatus: StateStatus.STATUS_NONE
    property int stopStatus: StateStatus.STATUS_NONE
    property int uploadStatus: StateStatus.STATUS_NONE
    property int processStatus: StateStatus.STATUS_NONE

    // The fields the shared form helpers fill.
    readonly property alias measurementLabelField: nameField
    readonly property alias datePicker: datePickerDialog
    readonly property alias timePicker: timePickerDialog
    readonly property alias kitList: kits
    readonly property alias initializeDialog: initialize
    readonly property alias stopDialog: confirmStop
    readonly property alias processingDialog: processing
    readonly property alias exportDialog: exportMeasurement
    readonly property alias sportsDialog: sports
    readonly property alias tasksSheet: sheet
    readonly property alias saveButton: saveButtonItem
    readonly property alias initializeButton: initializeButtonItem
    readonly property alias recordingStep: recordingStepItem
    readonly property alias stopStep: stopStepItem
    readonly property alias uploadStep: uploadStepItem
    readonly property alias processStep: processStepItem
    readonly property alias exportStep: exportStepItem

    function refreshTimes() {
        var now = Date.now()
        startDateTimeInFuture = commonScripts.isValidDate(startDateTime) && startDateTime.getTime() > now
        var stopAhead = commonScripts.isValidDate(stopDateTime) && stopDateTime.getTime() > now
        var passed = stopDateTimeInFuture && !stopAhead
        stopDateTimeInFuture = stopAhead
        if (passed)
            updateStrip()
    }

    function updateStrip() {
        if (!activeMeasurement)
            return
        recordingStatus = activeMeasurement.isInKitStateQML(KitState.STATE_RUNNING)
        stopStatus = Logic.stopStepStatus(stopDateTimeInFuture, activeMeasurement.isInKitStateQML(KitState.STATE_STOPPED),
                                          StateStatus.STATUS_NONE, StateStatus.STATUS_PARTLY)
        uploadStatus = activeMeasurement.isInKitStateQML(KitState.STATE_UPLOADED)
        processStatus = activeMeasurement.isInKitStateQML(KitState.STATE_PROCESSED)
    }

    // An existing measurement: its kits, their devices' states, then its data in the background.
    function openMeasurement() {
        startDateTime = activeMeasurement.StartTime
        stopDateTime = activeMeasurement.StopTime
        nameField.text = activeMeasurement.LabelText
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        if (setupController)
            setupController.requestDevicesState(activeMeasurement)
        refreshTimes()
        updateStrip()
        dialogIO.show()
        dialogIO.title = qsTr("Loading")
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    function openNew() {
        formScripts.loadFormFieldDefaults()
        addingKits = true
        if (kitsAvailableModel)
            kitsAvailableModel.setMeasurementID("")
        if (kitModel)
            kitModel.setAvailableKitsSelected(null)
        nameField.forceActiveFocus()
    }

    function leave() {
        if (followedUpload && typeof mainWindow !== "undefined") {
            mainWindow.followUpload = false
            followedUpload = false
        }
        if (!activeMeasurement || !kitInMeasurementModel)
            return
        dialogIO.show()
        dialogIO.title = qsTr("Unloading")
        activeMeasurement.parallelUnloadAllData()
        kitInMeasurementModel.clearKitsInMeasurementList()
    }

    // "Save": the measurement is made on the first save; the chosen kits join it.
    function saveKits() {
        if (nameField.text.length === 0)
            return false
        if (!activeMeasurement) {
            var measurement = measurementController.generateMeasurementOnHost()
            measurement.StartTime = startDateTime
            measurement.StopTime = stopDateTime
            measurement.MeasurementType = OrvaniApp.MEREL
            measurement.LabelText = nameField.text
            measurement.saveToDisk()
            measurementController.addMeasurementOnHostToList(measurement)
            activeMeasurement = measurement
        }
        addingKits = false
        kitModel.addSelectedKitsToMeasurement(activeMeasurement.MeasurementIdString)
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        if (setupController)
            setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.forceUpdate()
        updateStrip()
        return true
    }

    function addMoreKits() {
        addingKits = true
        if (kitsAvailableModel)
            kitsAvailableModel.setMeasurementID(activeMeasurement.MeasurementIdString)
        kitModel.setAvailableKitsSelected(activeMeasurement)
    }

    // The confirmed initialise dialog: a start in the past is now.
    function initializeKits() {
        if (!activeMeasurement)
            return
        var now = new Date()
        if (startDateTime.getTime() < now.getTime())
            startDateTime = now
        setupController.setupMEREL(activeMeasurement, false, btPowerSave.checked, statusLeds.checked,
                                   rawMotion.checked, airPressure.checked)
        activeMeasurement.saveToDisk()
        snackbar.open(qsTr("Measurement") + " " + activeMeasurement.LabelText + " " + qsTr("started"))
    }

    // Now becomes the start when the start still lies ahead, and the stop when the stop does.
    function stopMeasurement() {
        if (!activeMeasurement)
            return
        var now = new Date()
        if (startDateTime.getTime() > now.getTime())
            startDateTime = now
        if (stopDateTime.getTime() > now.getTime())
            stopDateTime = now
        activeMeasurement.saveToDisk()
        setupController.stopMERELRecording(activeMeasurement)
        setupController.requestDevicesState(activeMeasurement)
        kitInMeasurementModel.updateAllKitStates()
        refreshTimes()
        updateStrip()
    }

    function stopStepChosen() {
        if (useAutomaticMode)
            confirmStop.show()
        else
            stopMeasurement()
    }

    // Manual upload of the kits not uploaded yet (forced: every online kit); the window's progress
    // dialog follows it and its Abort cancels it.
    function upload(force) {
        if (!activeMeasurement)
            return
        if (!useAutomaticMode) {
            if (typeof mainWindow !== "undefined" && !mainWindow.followUpload) {
                mainWindow.followUpload = true
                followedUpload = true
            }
            dialogIO.showUpload(activeMeasurement)
        }
        uploadController.uploadMerelMeasurement(activeMeasurement, force)
    }

    function process(force) {
        if (!activeMeasurement)
            return
        if (!useAutomaticMode)
            processing.show()
        processorController.processMeasurementQml(activeMeasurement, Processors.KMerelProcessor, false, force)
    }

    function openExport() {
        exportMeasurement.activeMeasurement = activeMeasurement
        exportMeasurement.show()
    }

    title: measurementCreated ? activeMeasurement.LabelText : qsTr("New Measurement")

    actions: [
        Action {
            objectName: "stopAction"
            name: qsTr("Stop")
            iconName: "av/stop_circle_outline"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.stopMeasurement()
        },
        Action {
            objectName: "uploadAction"
            name: qsTr("Upload")
            iconName: "file/file_upload"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.upload(true)
        },
        Action {
            objectName: "processAllAction"
            name: qsTr("Process all")
            iconName: "editor/multiline_chart"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.process(false)
        },
        Action {
            objectName: "processAction"
            name: qsTr("Process")
            iconName: "editor/multiline_chart_force"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.process(true)
        },
        Action {
            objectName: "exportAction"
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: details.expertMode
            enabled: details.measurementCreated
            onTriggered: details.openExport()
        }
    ]

    onStartDateTimeChanged: {
        if (activeMeasurement && commonScripts.isValidDate(startDateTime)
                && activeMeasurement.StartTime.getTime() !== startDateTime.getTime())
            activeMeasurement.StartTime = startDateTime
        refreshTimes()
    }
    onStopDateTimeChanged: {
        if (activeMeasurement && commonScripts.isValidDate(stopDateTime)
                && activeMeasurement.StopTime.getTime() !== stopDateTime.getTime())
            activeMeasurement.StopTime = stopDateTime
        refreshTimes()
    }

    Component.onCompleted: {
        if (activeMeasurement)
            openMeasurement()
        else
            openNew()
        if (kitModel)
            kitModel.forceUpdate()
        if (kitInMeasurementModel)
            kitInMeasurementModel.forceUpdate()
    }
    QQC2.StackView.onRemoved: leave()

    Scripts {
        id: formScripts
        form: details
    }

    Timer {
        objectName: "timesTimer"
        interval: 500
        repeat: true
        running: true
        onTriggered: details.refreshTimes()
    }

    // The loading dialog closes a second after the data are there, then the kit states are read.
    Timer {
        id: loadedTimer
        interval: 1000
        onTriggered: {
            dialogIO.close()
            if (kitInMeasurementModel)
                kitInMeasurementModel.updateAllKitStates()
            details.updateStrip()
        }
    }

    Connections {
        target: details.activeMeasurement
        ignoreUnknownSignals: true
        function onLoadedMeasurementDataFromDisk() {
            loadedTimer.restart()
        }
        function onKitInMeasurementDeleted() {
            kitInMeasurementModel.loadKitsForMeasurement(details.activeMeasurement)
            kitInMeasurementModel.forceUpdate()
            details.updateStrip()
        }
        function onStartTimeChanged() {
            details.startDateTime = details.activeMeasurement.StartTime
        }
        function onStopTimeChanged() {
            details.stopDateTime = details.activeMeasurement.StopTime
        }
    }

    Connections {
        target: kitInMeasurementModel
        enabled: details.measurementCreated
        function onKitStateChanged() {
            details.updateStrip()
        }
    }

    Connections {
        target: notificationHub
        enabled: details.useAutomaticMode
        function onProgressUpload(text, value, speed) {
            sheet.showUpload(value)
        }
    }

    Connections {
        target: notificationHub
        function onNewProcessingState(done, total, states) {
            if (details.useAutomaticMode)
                sheet.showProcessing(kitInMeasurementModel ? kitInMeasurementModel.KitsProcessed : done, states, details.kitCount)
            else if (!processing.visible)
                processing.show()
            processing.setStates(done, total, states)
        }
        function onProgressProcess(text, value) {
            if (value === 1 || value === -1) {
                processing.finishedText = text
                processing.timedClose(2000)
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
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

            TextField {
                id: nameField
                objectName: "measurementNameField"
                visible: !details.measurementCreated
                width: parent.width
                font.pixelSize: dp(20)
                maximumLength: 60
                readOnly: details.measurementCreated
                validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9\-_. ]{0,60}/ }
                placeholderText: qsTr("Please enter a name for the measurement")
            }

            Label {
                id: captionProbe
                visible: false
                style: "caption"
            }
            FontMetrics {
                id: captionMetrics
                font: captionProbe.font
            }

            Card {
                objectName: "timesBar"
                width: parent.width
                height: timesRow.implicitHeight + dp(16)
                // Start, the steps and stop side by side; one under the other where the card is
                // too narrow for the three.
                GridLayout {
                    id: timesRow
                    // From the widths the times take (caption, value, button), not from the
                    // nested layouts' own widths, which this layout's change would change again.
                    readonly property real timesWidth: Math.ceil(Math.max(captionMetrics.advanceWidth(qsTr("Start Date")),
                                                                          captionMetrics.advanceWidth(qsTr("Start Time")),
                                                                          captionMetrics.advanceWidth(qsTr("Stop Date")),
                                                                          captionMetrics.advanceWidth(qsTr("Stop Time"))))
                                                       + dp(96) + (details.measurementPending ? dp(48) : 0) + dp(16)
                    readonly property bool stacked: width < 2 * timesWidth + stateStrip.implicitWidth + 4 * columnSpacing
                    x: dp(8)
                    y: dp(8)
                    width: parent.width - dp(16)
                    columns: stacked ? 1 : 5
                    columnSpacing: dp(8)
                    rowSpacing: dp(8)
                    TimesColumn {
                        id: startTimes
                        objectName: "startField"
                        field: "start"
                        dateCaption: qsTr("Start Date")
                        timeCaption: qsTr("Start Time")
                        value: details.startDateTime
                    }
                    Item { visible: !timesRow.stacked; Layout.fillWidth: true }
                    Row {
                        id: stateStrip
                        objectName: "stateStrip"
                        spacing: dp(8)
                        MeasurementState {
                            id: recordingStepItem
                            objectName: "recordingStep"
                            iconName: "av/play_circle_outline"
                            hoverText: qsTr("Recording")
                            actionDisable: true
                            stateStatus: details.recordingStatus
                        }
                        MeasurementState {
                            id: stopStepItem
                            objectName: "stopStep"
                            iconName: "av/stop_circle_outline"
                            hoverText: qsTr("Stop")
                            prevState: recordingStepItem
                            actionDisable: !details.stopDateTimeInFuture
                            stateStatus: details.stopStatus
                            onSelected: details.stopStepChosen()
                        }
                        MeasurementState {
                            id: uploadStepItem
                            objectName: "uploadStep"
                            visible: !details.useAutomaticMode
                            iconName: "file/file_upload"
                            hoverText: qsTr("Upload")
                            prevState: stopStepItem
                            stateStatus: details.uploadStatus
                            onSelected: details.upload(false)
                        }
                        MeasurementState {
                            id: processStepItem
                            objectName: "processStep"
                            visible: !details.useAutomaticMode
                            iconName: "editor/multiline_chart"
                            hoverText: qsTr("Process")
                            prevState: uploadStepItem
                            stateStatus: details.processStatus
                            onSelected: details.process(false)
                        }
                        MeasurementState {
                            id: exportStepItem
                            objectName: "exportStep"
                            iconName: "action/assignment"
                            hoverText: qsTr("Export")
                            prevState: details.useAutomaticMode ? stopStepItem : processStepItem
                            actionEnable: true
                            stateStatus: details.processStatus
                            onSelected: details.openExport()
                        }
                    }
                    Item { visible: !timesRow.stacked; Layout.fillWidth: true }
                    TimesColumn {
                        id: stopTimes
                        objectName: "stopField"
                        field: "stop"
                        dateCaption: qsTr("Stop Date")
                        timeCaption: qsTr("Stop Time")
                        value: details.stopDateTime
                    }
                }
            }

            Card {
                objectName: "recordingOptions"
                visible: !details.everyKitRecording && !details.addingKits
                width: parent.width
                height: optionsColumn.implicitHeight + dp(16)
                Column {
                    id: optionsColumn
                    x: dp(8)
                    y: dp(8)
                    width: parent.width - dp(16)
                    OptionRow {
                        id: btPowerSave
                        objectName: "bluetoothPowerSave"
                        text: qsTr("Bluetooth power save")
                        checked: true
                        explanation: qsTr("To allow long term measurements of up to one week, this feature reduces Bluetooth power consumption with a less aggressive reconnect behaviour when the connection to the heart rate sensor has been lost. When unable to connect (eg. when the heart rate sensor is not worn for sleeping, reconnecting tries will be more often when unckecked with the cost of higher power consumption.)")
                    }
                    OptionRow {
                        id: statusLeds
                        objectName: "statusLedActive"
                        text: qsTr("Status LED active")
                        checked: details.expertMode
                        explanation: qsTr("For minimum power consumption, the Orvani MEREL devices just blink in their role dependent color before the measurement start. For short measurements, this feature can be used to illustrate the current status of the device. For a detailed description of the blink codes please consult the Orvani MEREL User Manual.")
                    }
                    OptionRow {
                        id: rawMotion
                        objectName: "recordRawMotion"
                        visible: details.expertMode
                        text: qsTr("Record Raw Motion")
                    }
                    OptionRow {
                        id: airPressure
                        objectName: "recordAirPressure"
                        visible: details.expertMode
                        text: qsTr("Record Air Pressure")
                    }
                }
            }

            Card {
                objectName: "kitsCard"
                width: parent.width
                height: kitsColumn.implicitHeight + dp(16)
                Column {
                    id: kitsColumn
                    x: dp(8)
                    y: dp(8)
                    width: parent.width - dp(16)
                    spacing: dp(8)

                    RowLayout {
                        width: parent.width
                        Label {
                            objectName: "kitsHeader"
                            style: "subheading"
                            Layout.fillWidth: true
                            text: details.addingKits
                                  ? qsTr("Kits selection (") + (kitModel ? kitModel.SelectedKitsNumber : 0) + qsTr(" selected)")
                                  : Logic.kitsInMeasurementText(details.kitCount)
                        }
                        Button {
                            objectName: "selectAllKits"
                            visible: details.addingKits
                            text: qsTr("Select all")
                            onClicked: kitModel.setAllKitsNotInMeasurementSelected(details.activeMeasurement)
                        }
                        Button {
                            objectName: "selectOnlineKits"
                            visible: details.addingKits
                            text: qsTr("Select online")
                            onClicked: kitModel.setAvailableKitsSelected(details.activeMeasurement)
                        }
                        Button {
                            objectName: "selectNoKits"
                            visible: details.addingKits
                            text: qsTr("Select none")
                            onClicked: kitModel.setAllKitsSelected(false)
                        }
                        Button {
                            objectName: "enterSportsButton"
                            visible: !details.addingKits && details.stopStatus !== StateStatus.STATUS_NONE
                            text: qsTr("Enter sports")
                            onClicked: sports.openFor(details.activeMeasurement)
                        }
                    }

                    Column {
                        objectName: "kitsStatus"
                        visible: details.measurementCreated && !details.addingKits
                                 && (!details.everyKitRecording || details.kitsRunningElsewhere > 0)
                        width: parent.width
                        spacing: dp(4)
                        Label {
                            objectName: "readyText"
                            text: details.kitCount === 0 ? qsTr("No Kits in measurement!") : Logic.readyText(details.kitsReady)
                        }
                        Label {
                            objectName: "runningElsewhereText"
                            visible: details.kitsRunningElsewhere > 0
                            color: "red"
                            text: qsTr("Some kits are active in another measurement.\nActive kits have to be stopped first to be included in a new measurement.\nOtherwise remove active kits from measurement to start it.")
                        }
                        Button {
                            objectName: "stopOtherKits"
                            visible: details.kitsRunningElsewhere > 0
                            text: Logic.stopOthersText(details.kitsRunningElsewhere)
                            onClicked: setupController.stopRunningMerelKitsOtherMeasurement(details.activeMeasurement, kitInMeasurementModel)
                        }
                    }

                    KitsList {
                        id: kits
                        width: parent.width
                        model: !details.measurementCreated || details.addingKits ? kitsAvailableModel : kitInMeasurementModel
                        kitSelectable: !details.measurementCreated || details.addingKits
                        isInMeasurement: details.measurementCreated && !details.addingKits
                        activeMeasurement: details.activeMeasurement
                        processingDialog: processing
                    }

                    Row {
                        objectName: "kitButtons"
                        anchors.right: parent.right
                        spacing: dp(8)
                        visible: details.measurementPending || details.startDateTimeInFuture
                        Button {
                            objectName: "addMoreKits"
                            visible: details.measurementCreated
                            text: details.addingKits ? qsTr("Cancel") : qsTr("Add more Kits")
                            onClicked: {
                                if (details.addingKits)
                                    details.addingKits = false
                                else
                                    details.addMoreKits()
                            }
                        }
                        Button {
                            id: saveButtonItem
                            objectName: "saveKits"
                            visible: details.addingKits
                            enabled: nameField.text.length > 0
                            text: qsTr("Save")
                            onClicked: details.saveKits()
                        }
                        Button {
                            id: initializeButtonItem
                            objectName: "initializeKits"
                            visible: !details.addingKits
                            enabled: details.measurementCreated && details.kitsRunningElsewhere === 0
                                     && !details.everyKitRecording && nameField.text.length > 0
                            text: qsTr("Initialize")
                            onClicked: initialize.show()
                        }
                    }
                }
            }
        }
    }

    // A planned date and time, with their pickers while the measurement is pending.
    component TimesColumn: GridLayout {
        property string field
        property string dateCaption
        property string timeCaption
        property date value
        // The buttons only while the times may change: without them the caption, the value and
        // the button would not stay on one line each.
        columns: details.measurementPending ? 3 : 2
        rowSpacing: 0
        // The date and the time in widths of their own, so that the steps beside them stay
        // where they are whatever the values.
        Label { text: parent.dateCaption; style: "caption" }
        Label {
            objectName: "dateText"
            Layout.preferredWidth: dp(96)
            text: commonScripts.getFormattedDate(parent.value)
        }
        IconButton {
            objectName: "dateButton"
            visible: details.measurementPending
            iconName: "action/date_range"
            onClicked: formScripts.dateSelection(parent.field)
        }
        Label { text: parent.timeCaption; style: "caption" }
        Label {
            objectName: "timeText"
            Layout.preferredWidth: dp(96)
            text: commonScripts.getFormattedTime(parent.value)
        }
        IconButton {
            objectName: "timeButton"
            visible: details.measurementPending
            iconName: "action/schedule"
            onClicked: formScripts.timeSelection(parent.field)
        }
    }

    component OptionRow: Row {
        property alias text: box.text
        property alias checked: box.checked
        property string explanation
        spacing: dp(4)
        Switch { id: box }
        IconButton {
            visible: parent.explanation.length > 0
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = box.text
                dialogExplanation.explanationText = parent.explanation
                dialogExplanation.show()
            }
        }
    }

    // Asks before the kits are started: when, how long, how many and how much memory is left.
    Dialog {
        id: initialize
        objectName: "initializeDialog"

        property var times: ({ effectiveStart: 0, startIn: 0, duration: 0 })
        property bool deleting: false
        property bool deleted: false
        readonly property int fullestMemory: kitInMeasurementModel ? kitInMeasurementModel.MemoryLevel : 0

        title: qsTr("Initialize Kits")
        minimumWidth: dp(400)
        negativeButtonText: qsTr("Cancel")
        positiveButtonText: qsTr("Initialize ") + details.kitsReady + qsTr(" Kits")
        positiveButton.enabled: times.duration > 0 && details.kitsReady > 0 && !deleting
        negativeButton.enabled: !deleting
        onAboutToShow: {
            times = Logic.initializeTimes(details.startDateTime.getTime(), details.stopDateTime.getTime(), Date.now())
            deleting = false
            deleted = false
        }
        onAccepted: details.initializeKits()

        GridLayout {
            width: parent.width
            columns: 2
            Label { text: qsTr("Start in:"); style: "body2" }
            Label {
                objectName: "startInText"
                text: initialize.times.startIn > 0 ? commonScripts.secsToTimeString(initialize.times.startIn, 2) : qsTr("Immediately")
            }
            Label { text: qsTr("Duration:"); style: "body2" }
            Label {
                objectName: "plannedDurationText"
                color: initialize.times.duration > 0 ? Theme.light.textColor : "red"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                text: initialize.times.duration > 0 ? commonScripts.secsToTimeString(initialize.times.duration, 2)
                                                    : qsTr("Measurement stop time before start time, please adjust accordingly!")
            }
            Label { text: qsTr("Kits to initialize:"); style: "body2" }
            Label {
                objectName: "kitsToInitializeText"
                color: details.kitsReady > 0 ? Theme.light.textColor : "red"
                text: details.kitsReady + qsTr(" of ") + details.kitsSelected + qsTr(" Kits in measurement")
            }
            Label { text: qsTr("Memory:"); style: "body2" }
            Label { objectName: "memoryText"; text: Logic.availableMemoryText(initialize.fullestMemory) }
        }
        Column {
            objectName: "lowMemory"
            visible: Logic.memoryIsLow(initialize.fullestMemory)
            width: parent.width
            spacing: dp(4)
            Label {
                objectName: "lowMemoryText"
                width: parent.width
                wrapMode: Text.Wrap
                text: initialize.deleting ? qsTr("Please wait...")
                                          : initialize.deleted ? qsTr("Finished deleting old data on Kits.")
                                                               : qsTr("Your Kits have low available memory. It is advised to clean the memory before starting a new measurement.")
            }
            Button {
                objectName: "deleteMemory"
                text: qsTr("Delete")
                enabled: !initialize.deleting
                onClicked: {
                    initialize.deleting = true
                    setupController.deleteSelectedMerelKitsMemory(kitModel)
                    deleteProgress.restart()
                }
            }
            ProgressBar {
                id: deleteBar
                visible: initialize.deleting
                width: parent.width
                from: 0
                to: 1
            }
            NumberAnimation {
                id: deleteProgress
                target: deleteBar
                property: "value"
                from: 0
                to: 1
                duration: 8000
                onFinished: {
                    initialize.deleting = false
                    initialize.deleted = true
                }
            }
        }
    }

    Dialog {
        id: confirmStop
        objectName: "stopDialog"
        title: qsTr("Manually Stop Measurement")
        positiveButtonText: qsTr("Proceed")
        negativeButtonText: qsTr("Cancel")
        onAccepted: details.stopMeasurement()
        Row {
            spacing: dp(8)
            Icon { name: "action/info_outline" }
            Label { text: qsTr("Measurement Stop Time not yet reached."); style: "body2" }
        }
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Do you want to override planned stop time? Please note that data analysis will only provide data up to current time when proceeding.")
        }
    }

    DialogMERELProcessing {
        id: processing
    }

    MerelExportDialog {
        id: exportMeasurement
    }

    DialogEnterSports {
        id: sports
    }

    MerelTasksSheet {
        id: sheet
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
