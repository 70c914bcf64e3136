import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import Material.ListItems 0.1 as ListItems
import AppEnum 1.0
import ProcessorEnum 1.0
import TrackEnum 1.0
import DeviceStateEnum 1.0
import StateStatusEnum 1.0
import KitStateStatusEnum 1.0
import RilkoKitEnum 1.0
import RilkoKitStateEnum 1.0
import RilkoKitAttributeEnum 1.0
import RILKO_MeasurementAttributesEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import "../../Components"

// One run of an athlete: connect the foot sensors, start the recording, take the start, split
// and end marks with a stopwatch, then upload and process and show the ground contact times
// between the marks. A start that does not come up (a failed set-up, or a sensor that never
// records) is reported after startTimeout with an explanation, never left waiting.
Page {
    id: page
    objectName: "runScreen"

    property var activeMeasurement: null
    property string kitID
    property var kit: null
    property var runStartTime: null
    property var runStopTime: null
    property int runNumber: 1
    property int kitState: -1
    property int connectTimeout: 20000
    property int startTimeout: 20000
    property real connectProgress: 0
    property bool starting: false
    property bool finalizing: false
    // The stopwatch counts the pause after the end mark only on the screen that took the mark;
    // an ended run opened again shows its run time.
    property bool countingPause: false
    property var athleteIds: []
    readonly property bool isNew: activeMeasurement === null
    readonly property var kitsInUse: isNew ? kitModel : kitInMeasurementModel
    readonly property bool finished: kitState >= KitState.STATE_UPLOADED
    readonly property bool recording: kitState === KitState.STATE_RUNNING
    readonly property bool kitOnline: kitsInUse ? kitsInUse.SelectedKitsOnline > 0 : false
    readonly property bool kitReady: kitsInUse ? kitsInUse.SelectedKitsReady > 0 : false
    readonly property alias splitsModel: splits
    readonly property alias marks: marks
    readonly property alias stopwatchText: stopwatch.text
    readonly property alias athleteMenu: athleteMenu
    readonly property alias steps: strip

    signal kitConnected()

    function settingKey() { return "rilko/lastAthleteID" }

    function athleteName() {
        return kitsInUse && kitID.length > 0 ? String(kitsInUse.getDataByID(kitID, RilkoKitRole.KitNameRole)) : ""
    }

    function snack(text) {
        if (typeof snackbar !== "undefined")
            snackbar.open(text)
    }

    // The athletes of the menu, the remembered one chosen.
    function fillAthletes() {
        var ids = kitModel ? kitModel.KitIDs : []
        var names = []
        for (var i = 0; i < ids.length; ++i)
            names.push(String(kitModel.getDataByID(ids[i], RilkoKitRole.KitNameRole)))
        athleteIds = ids
        if (ids.length === 0) {
            athleteMenu.model = [qsTr("(No Athletes defined)")]
            athleteMenu.selectedIndex = 0
            return
        }
        athleteMenu.model = names
        var remembered = kitModel.getKitIndexByIdQML(String(helper.getSetting(settingKey())))
        var index = remembered >= 0 && remembered < ids.length ? ids.indexOf(kitModel.KitIDs[remembered]) : 0
        athleteMenu.selectedIndex = Math.max(0, index)
        chooseAthlete(ids[athleteMenu.selectedIndex])
    }

    function chooseAthlete(id) {
        kitID = id
        kit = kitModel ? kitModel.getKitByIdString(id) : null
        if (!kit) {
            console.warn("FATAL: kit with ID: " + id + " could not be loaded!")
            return
        }
        if (kitsFilteredModel)
            kitsFilteredModel.showWithIDs([id])
        kitModel.setAllKitsSelected(false)
        kitModel.setKitSelected(kit, true)
        followKit(kit)
        if (isNew)
            connectKit()
    }

    function followKit(newKit) {
        if (page.followedKit)
            page.followedKit.kitStateChanged.disconnect(followKitState)
        page.followedKit = newKit
        athleteText = newKit ? String(newKit.getKitAttributeQML(RilkoKitAttribute.ATTR_KIT_NAME)) : ""
        if (newKit) {
            newKit.kitStateChanged.connect(followKitState)
            kitState = Number(newKit.getKitAttributeQML(RilkoKitAttribute.ATTR_KIT_STATE)) || 0
        }
    }
    property var followedKit: null
    // The athlete's name as the followed kit holds it. A run's copy of the kit keeps the
    // athlete's id, so no change of kitID would make a binding read the name again once the
    // run's kits are loaded: it is read whenever a kit is followed.
    property string athleteText

    function followKitState(newState) {
        kitState = newState
        if (newState === KitState.STATE_RUNNING && starting)
            startedTimer.start()
        if (newState === KitState.STATE_UPLOADED && finalizing) {
            finalizing = false
            if (processorController)
                processorController.processMeasurementQml(activeMeasurement.MeasurementIdString, String(Processors.KRilkoProcessor), false)
        }
    }

    function connectKit() {
        if (!kit)
            return
        if (kitOnline) {
            kitConnected()
            return
        }
        if (setupController)
            setupController.connectRilkoKit(kit)
        connectProgress = 0
        connectTimer.elapsed = 0
        connectTimer.start()
    }

    // Creates the run and starts the athlete's sensors.
    function startRun() {
        if (!measurementController || !kitModel || !kit)
            return
        var measurement = measurementController.generateMeasurementOnHost()
        // The list shows runs by the athlete's name; the description is the run's own attribute.
        measurement.LabelText = athleteName()
        measurement.MeasurementType = OrvaniApp.RILKO
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)
        measurement.StartTime = new Date()
        measurement.StopTime = new Date()
        var name = athleteName()
        var newId = kitModel.addKitToMeasurement(measurement, kitID)
        activeMeasurement = measurement
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        if (newId.length > 0)
            kitID = newId
        kit = kitInMeasurementModel.getKitByIdString(kitID)
        followKit(kit)
        showStarting()
        if (setupController) {
            setupController.setupRilko(measurement, String(runNumber), description.text, rawData.checked)
            setupController.requestAllDeviceState()
        }
        measurement.saveToDisk()
        snack(qsTr("Measurement") + " " + name + " " + qsTr("Run") + " " + runNumber + " " + qsTr("started"))
    }

    function showStarting() {
        starting = true
        dialogIO.title = qsTr("Starting...")
        dialogIO.showActions = false
        dialogIO.show()
        startPoll.start()
        startDeadline.start()
    }

    // The start came to nothing: say why and let the user close the dialog.
    function reportStartFailure(explanation) {
        if (!starting)
            return
        starting = false
        startPoll.stop()
        startDeadline.stop()
        startedTimer.stop()
        dialogIO.showFailure(qsTr("The run did not start"))
        dialogIO.taskProgressContent.text = explanation
        dialogIO.positiveButtonText = qsTr("Close")
    }

    function setupFailed() {
        reportStartFailure(qsTr("The sensors could not be set up. Check that both sensors are switched on and connected, then start a new run."))
    }

    // The clock the marks and the stopwatch read; a test may put its own here.
    property var clock: null
    function now() { return clock ? clock() : new Date() }

    function storeTime(attribute, time) {
        activeMeasurement.setAttribute(String(attribute), time)
    }

    // A mark taken at `at`: that one reading of the clock gives both the time shown and the
    // sample the mark is stored at.
    function addMark(text, time, at) {
        var rate = Number(activeMeasurement.SamplingRate) > 0 ? Number(activeMeasurement.SamplingRate) : 1000
        var sample = marks.markSample(at.getTime(), activeMeasurement.StartTime.getTime(), rate)
        activeMeasurement.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, sample, { "text": text, "time": time })
        splits.append({ "text": text, "time": time, "sampleNumber": sample })
    }

    // Step 2: the start mark, then the splits.
    function takeMark() {
        if (!activeMeasurement)
            return
        var at = now()
        if (!runStartTime) {
            runStartTime = at
            addMark("Start", "00:00.00", at)
            storeTime(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_START_TIME, runStartTime)
        } else {
            addMark(String(splits.count), marks.timeText(at.getTime() - runStartTime.getTime()), at)
        }
    }

    // Step 3: the end mark.
    function endRun() {
        if (!activeMeasurement || !runStartTime || runStopTime)
            return
        var at = now()
        runStopTime = at
        countingPause = true
        addMark("End", marks.timeText(runStopTime.getTime() - runStartTime.getTime()), at)
        storeTime(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_STOP_TIME, runStopTime)
    }

    // The run's time from the start to the end mark, once both are taken.
    function showRunTime() {
        if (runStartTime && runStopTime)
            stopwatch.text = marks.timeText(runStopTime.getTime() - runStartTime.getTime())
    }

    // Step 4: connect, then stop, upload and process.
    function finalize() {
        finalizing = true
        page.kitConnected.connect(uploadRun)
        connectKit()
    }

    function uploadRun() {
        page.kitConnected.disconnect(uploadRun)
        activeMeasurement.StopTime = new Date()
        if (setupController) {
            setupController.stopRecording(activeMeasurement)
            setupController.requestAllDeviceState()
        }
        activeMeasurement.saveToDisk()
        upload()
        if (setupController)
            setupController.requestAllDeviceState()
    }

    // The window's progress dialog follows the upload; its Abort cancels it.
    function upload() {
        if (!activeMeasurement || !uploadController)
            return
        dialogIO.showUpload(activeMeasurement)
        uploadController.uploadMeasurement(activeMeasurement)
    }

    // An existing run: its kit, numbers, times and marks.
    function openRun() {
        activeMeasurement.loadedMeasurementDataFromDisk.connect(runLoaded)
        activeMeasurement.parallelLoadMeasurementDataFromDisk()
    }

    function runLoaded(measurement) {
        if (measurement !== activeMeasurement)
            return
        activeMeasurement.loadedMeasurementDataFromDisk.disconnect(runLoaded)
        kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
        kitID = String(activeMeasurement.getFirstKitIdInMeasurementString())
        kit = kitInMeasurementModel.getKitByIdString(kitID)
        followKit(kit)
        runNumber = Number(activeMeasurement.getAttribute(String(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_NUMBER), 1)) || 1
        description.text = String(activeMeasurement.getAttribute(String(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_DESCRIPTION), ""))
        var start = activeMeasurement.getAttribute(String(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_START_TIME), undefined)
        var stop = activeMeasurement.getAttribute(String(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_STOP_TIME), undefined)
        runStartTime = marks.isTime(start) ? start : null
        runStopTime = marks.isTime(stop) ? stop : null
        var stored = activeMeasurement.getAnnotationsQml(kitID, TrackIDs.USER_TAG_ONE)
        if (finished) {
            if (!runStartTime) {
                runStartTime = activeMeasurement.StartTime
                storeTime(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_START_TIME, runStartTime)
            }
            if (!runStopTime) {
                runStopTime = activeMeasurement.StopTime
                storeTime(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_STOP_TIME, runStopTime)
            }
            stored = marks.normalizedMarks(stored, runStopTime.getTime() - runStartTime.getTime())
            for (var i = 0; i < stored.length; ++i) {
                if (stored[i].changed)
                    activeMeasurement.insertUserAnnotationQml(kitID, TrackIDs.USER_TAG_ONE, stored[i].sampleNumber,
                                                              { "text": stored[i].text, "time": stored[i].time })
            }
        }
        splits.clear()
        for (var j = 0; j < stored.length; ++j)
            splits.append({ "text": String(stored[j].text), "time": String(stored[j].time), "sampleNumber": stored[j].sampleNumber })
        showRunTime()
        dialogIO.close()
        if (finished && processorController)
            processorController.processMeasurementQml(activeMeasurement.MeasurementIdString, String(Processors.KRilkoProcessor), false)
    }

    // The ground contact times between the marks, once processing is done: the plot page with
    // the contact-time chart of the athlete's kit, the marks as its "Splits" (a click glides to
    // one), the range from the first to the last mark and both feet's contact times in the
    // overview. It opens on the whole run, from the start to the end mark.
    function showResult() {
        if (!finished || !plotLoader.item || splits.count === 0 || !kit)
            return
        var plot = plotLoader.item
        var list = splitsArray()
        plot.zoomLevels = [100000, 75000, 50000, 25000, 10000, 8500, 7000, 5000]
        plot.startSetupPlotter(activeMeasurement, 0)
        plot.autoscaleYGlobal = true
        plot.autoscaleY = false
        plot.setMinMaxSampleNumber(list[0].sampleNumber, list[list.length - 1].sampleNumber)
        if (plot.plotterCharts.length === 0) {
            plot.addPlotterItem({
                "name": "GCT Plotter",
                "deviceSerials": [kitID, String(kit.getKitAttributeQML(RilkoKitAttribute.ATTR_LEFT_SERIAL)),
                                  String(kit.getKitAttributeQML(RilkoKitAttribute.ATTR_RIGHT_SERIAL))],
                "plotId": AvailablePlotters.KGctBarPlot,
                "plotterType": PlotterTypes.KLineSeriesType,
                "qmlFileName": "GctBars.qml"
            }, false)
        }
        plot.annotationsDevice = kitID
        plot.loadAnnotations()
        var bar = plot.plotterBar
        // Once: the overview's series are made anew only on an empty overview (taking series out
        // of a chart that is being laid out can bring Qt Charts down).
        if (bar.previewSeriesCount === 0) {
            bar.previewTrackIDs = [TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT]
            bar.previewTrackDevices = [kitID, kitID]
            bar.previewSeriesColors = ["#00bcd4", "#7b60ca"]
            plot.loadPreviewSeries()
        }
        // A tenth of the run on either side, so that the marks' labels beside their lines show.
        var first = list[0].sampleNumber
        var span = list[list.length - 1].sampleNumber - first
        if (span > 0)
            plot.detailRangeLength = span + 2 * Math.ceil(span / 10)
        plot.smoothTransitionToSampleNumber(first + Math.floor(span / 2))
    }

    // The plot page as the run's result: no player or zoom controls, no title or zoom section.
    function preparePlot(plot) {
        plot.plotterBar.usePlayerControls = false
        plot.plotterBar.useXZoomControls = false
        plot.sidebarTitle.visible = false
        plot.sidebarZoomControls.visible = false
        plot.sidebarAnnotations.title = qsTr("Splits")
        plot.sidebarAnnotations.model = splits
        plot.sidebarAnnotations.delegate = splitRow
        plot.sidebarAnnotations.visible = true
    }

    function newRun() {
        activeMeasurement = null
        runNumber = runNumber + 1
        runStartTime = null
        runStopTime = null
        countingPause = false
        stopwatch.text = "00:00.00"
        splits.clear()
        kitState = -1
        fillAthletes()
    }

    title: isNew ? qsTr("New Run") : athleteText

    actions: [
        Action {
            objectName: "uploadAction"
            name: qsTr("Upload")
            iconName: "file/file_upload"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: page.upload()
        },
        Action {
            name: qsTr("Process")
            iconName: "sensor/dsp"
            visible: mainWindow.expertMode
            enabled: !page.isNew
            onTriggered: if (processorController) processorController.processMeasurementQml(page.activeMeasurement.MeasurementIdString, String(Processors.KRilkoProcessor), false)
        },
        Action {
            name: qsTr("Export")
            iconName: "action/assignment"
            visible: mainWindow.expertMode || page.finished
            enabled: !page.isNew
            onTriggered: exportDialog.show({ "measurementObj": page.activeMeasurement, "tracksSelectable": false, "devicesSelectable": false })
        }
    ]

    Component.onCompleted: {
        if (setupController)
            setupController.setupFailed.connect(setupFailed)
        if (isNew)
            fillAthletes()
        else
            openRun()
    }

    Component.onDestruction: {
        if (setupController)
            setupController.setupFailed.disconnect(setupFailed)
        if (kit && setupController) {
            setupController.identifyRilkoKit(kit, false)
            setupController.disconnectRilkoKit(kit)
        }
        followKit(null)
        if (activeMeasurement)
            activeMeasurement.parallelUnloadAllData()
    }

    // The run's processing has ended: its result. The measurement lives in this thread, so its
    // report reaches the screen here; the processor controller's own signal comes from the
    // processing thread, where nothing of the screen may be touched.
    Connections {
        target: page.activeMeasurement
        function onSignalProcessingComplete() { page.showResult() }
    }

    RunMarks { id: marks }
    ListModel { id: splits }

    OptionalDialog {
        id: exportDialog
        source: "qrc:/qml/Dialogs/DialogExport.qml"
        parentItem: page
    }

    Timer {
        id: connectTimer
        property int elapsed: 0
        interval: 33
        repeat: true
        onTriggered: {
            elapsed += interval
            page.connectProgress = Math.min(1, elapsed / page.connectTimeout)
            if (page.kitOnline) {
                stop()
                page.connectProgress = 0
                page.kitConnected()
            } else if (elapsed >= page.connectTimeout) {
                stop()
                page.connectProgress = 0
                page.finalizing = false
                dialogExplanation.title = qsTr("Connection unsuccessful")
                dialogExplanation.explanationText = qsTr("Please check both sensors are powered on and try again")
                dialogExplanation.show()
            }
        }
    }

    Timer {
        id: startPoll
        interval: 200
        repeat: true
        onTriggered: {
            if (page.kit && kitInMeasurementModel
                    && kitInMeasurementModel.isKitInDeviceStateQML(page.kit, DeviceState.STATE_RUNNING) === KitStateStatus.KIT_FULLY) {
                stop()
                if (setupController)
                    setupController.disconnectRilkoKit(page.kit)
                page.activeMeasurement.saveToDisk()
            }
        }
    }

    Timer {
        id: startDeadline
        objectName: "startDeadline"
        interval: page.startTimeout
        onTriggered: page.reportStartFailure(qsTr("Not every sensor of the athlete started recording within %1 seconds. Check that both sensors are switched on and near, then start a new run.").arg(Math.round(page.startTimeout / 1000)))
    }

    Timer {
        id: startedTimer
        interval: 1000
        onTriggered: {
            page.starting = false
            startDeadline.stop()
            dialogIO.close()
        }
    }

    // The time since the start while the run goes on, then the pause since the end until the
    // run is finished; a finished run shows its run time.
    Timer {
        id: stopwatchTimer
        interval: 50
        repeat: true
        running: page.runStartTime !== null && !page.finished && (page.runStopTime === null || page.countingPause)
        onTriggered: stopwatch.text = marks.timeText(page.now().getTime() - (page.runStopTime ? page.runStopTime : page.runStartTime).getTime())
    }

    onFinishedChanged: if (finished) showRunTime()

    Flickable {
        id: flick
        objectName: "runContent"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + dp(32)
        clip: true

        ColumnLayout {
            id: column
            x: dp(16)
            y: dp(16)
            width: flick.width - dp(32)
            spacing: dp(8)

            // Athlete, description, run number and stopwatch, each a caption over its value: four
            // side by side where they fit, else two, else one under the other, so that nothing
            // (the stopwatch least of all) lies past the window's edge. The choice reads the
            // parts' own widths and the column's, never the grid's.
            GridLayout {
                id: runInfo
                objectName: "runInfo"
                readonly property var cellWidths: [
                    Math.max(athleteTitle.implicitWidth, athleteValue.implicitWidth),
                    Math.max(descriptionTitle.implicitWidth, descriptionValue.implicitWidth),
                    Math.max(runNumberTitle.implicitWidth, runNumberValue.implicitWidth),
                    Math.max(stopwatchTitle.implicitWidth, stopwatchValue.implicitWidth)
                ]
                readonly property int perLine: {
                    var w = cellWidths
                    if (w[0] + w[1] + w[2] + w[3] + 3 * columnSpacing <= column.width)
                        return 4
                    if (Math.max(w[0], w[2]) + Math.max(w[1], w[3]) + columnSpacing <= column.width)
                        return 2
                    return 1
                }
                function rowOf(cell, value) { return 2 * Math.floor(cell / perLine) + (value ? 1 : 0) }
                function columnOf(cell) { return cell % perLine }

                columns: perLine
                columnSpacing: dp(24)

                Label { id: athleteTitle; text: qsTr("Athlete"); style: "body2"; Layout.row: runInfo.rowOf(0, false); Layout.column: runInfo.columnOf(0) }
                Label { id: descriptionTitle; text: qsTr("Description"); style: "body2"; Layout.row: runInfo.rowOf(1, false); Layout.column: runInfo.columnOf(1) }
                Label { id: runNumberTitle; text: qsTr("Run Number"); style: "body2"; Layout.row: runInfo.rowOf(2, false); Layout.column: runInfo.columnOf(2) }
                Label { id: stopwatchTitle; text: qsTr("Stopwatch"); style: "body2"; Layout.row: runInfo.rowOf(3, false); Layout.column: runInfo.columnOf(3) }

                Item {
                    id: athleteValue
                    Layout.row: runInfo.rowOf(0, true)
                    Layout.column: runInfo.columnOf(0)
                    implicitWidth: athleteMenu.implicitWidth
                    implicitHeight: athleteMenu.implicitHeight
                    MenuField {
                        id: athleteMenu
                        objectName: "athleteMenu"
                        visible: page.isNew
                        onItemSelected: {
                            if (index < page.athleteIds.length) {
                                helper.setSetting(page.settingKey(), page.athleteIds[index])
                                page.chooseAthlete(page.athleteIds[index])
                            }
                        }
                    }
                    Label { objectName: "athleteLabel"; visible: !page.isNew; text: page.athleteText; anchors.verticalCenter: parent.verticalCenter }
                }
                // Rows, not layouts: the grid's choice reads their widths.
                Row {
                    id: descriptionValue
                    Layout.row: runInfo.rowOf(1, true)
                    Layout.column: runInfo.columnOf(1)
                    spacing: dp(4)
                    TextField {
                        id: description
                        objectName: "runDescription"
                        maximumLength: 30
                        // Wide enough for the whole description; narrower only where the window
                        // is narrower still.
                        implicitWidth: Math.max(dp(200), Math.ceil(contentWidth) + leftPadding + rightPadding + dp(2))
                        width: Math.max(dp(120), Math.min(implicitWidth, column.width
                                        - (editDescription.visible ? editDescription.width + parent.spacing : 0)))
                        anchors.verticalCenter: parent.verticalCenter
                        readOnly: !page.isNew && !editDescription.editing
                        placeholderText: page.isNew ? qsTr("enter description...") : qsTr("(none)")
                    }
                    IconButton {
                        id: editDescription
                        property bool editing: false
                        visible: !page.isNew
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: editing ? "action/done" : "editor/mode_edit"
                        onClicked: {
                            if (editing && page.activeMeasurement)
                                page.activeMeasurement.setAttribute(String(RILKO_MeasurementAttributes.ATTR_RILKO_RUN_DESCRIPTION), description.text)
                            editing = !editing
                        }
                    }
                }
                Row {
                    id: runNumberValue
                    objectName: "runNumberRow"
                    Layout.row: runInfo.rowOf(2, true)
                    Layout.column: runInfo.columnOf(2)
                    spacing: dp(4)
                    IconButton {
                        objectName: "runNumberDown"
                        visible: page.isNew
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "navigation/chevron_left"
                        onClicked: page.runNumber = Math.max(1, page.runNumber - 1)
                    }
                    TextField {
                        objectName: "runNumber"
                        readOnly: true
                        width: dp(48)
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: String(page.runNumber)
                    }
                    IconButton {
                        objectName: "runNumberUp"
                        visible: page.isNew
                        anchors.verticalCenter: parent.verticalCenter
                        iconName: "navigation/chevron_right"
                        onClicked: page.runNumber = Math.min(99, page.runNumber + 1)
                    }
                }
                Row {
                    id: stopwatchValue
                    objectName: "stopwatchRow"
                    Layout.row: runInfo.rowOf(3, true)
                    Layout.column: runInfo.columnOf(3)
                    spacing: dp(4)
                    Label { id: stopwatch; objectName: "stopwatch"; text: "00:00.00"; style: "title" }
                    Label {
                        objectName: "stopwatchState"
                        visible: stopwatchTimer.running
                        text: page.runStopTime ? qsTr("(Pause)") : qsTr("(Running)")
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            RowLayout {
                visible: page.isNew && page.kitState === KitState.STATE_RUNNING
                Label { text: qsTr("Kit is still running. Stop now?"); color: "red" }
                Button {
                    text: qsTr("Stop")
                    onClicked: if (setupController) { setupController.stopAllRecordingDevices(); setupController.requestAllDeviceState() }
                }
            }

            CheckBox {
                id: rawData
                visible: mainWindow.expertMode && page.isNew
                text: qsTr("Record Raw Data")
            }

            RowLayout {
                id: strip
                objectName: "runSteps"
                visible: !page.finished
                spacing: dp(16)
                MeasurementState {
                    id: step1
                    objectName: "stepConnect"
                    readonly property bool connectStep: page.isNew && !page.kitOnline
                    iconName: connectStep ? "device/bluetooth" : "av/play_circle_outline"
                    hoverText: connectStep ? qsTr("Connect") : qsTr("Initialize")
                    progress: page.connectProgress
                    actionDisable: page.athleteIds.length === 0 || (!connectStep && (!page.isNew || !page.kitReady))
                    stateStatus: page.isNew ? StateStatus.STATUS_NONE : StateStatus.STATUS_COMPLETELY
                    onSelected: connectStep ? page.connectKit() : page.startRun()
                }
                MeasurementState {
                    id: step2
                    objectName: "stepMark"
                    prevState: step1
                    iconName: page.runStartTime ? "action/alarm" : "content/flag"
                    hoverText: page.runStartTime ? qsTr("Add Split") : qsTr("Start Run")
                    actionEnable: true
                    actionDisable: page.runStopTime !== null
                    stateStatus: page.runStartTime ? StateStatus.STATUS_PARTLY : StateStatus.STATUS_NONE
                    onSelected: page.takeMark()
                }
                MeasurementState {
                    id: step3
                    objectName: "stepEnd"
                    prevState: step2
                    iconName: "content/flag"
                    hoverText: qsTr("End Run")
                    stateStatus: page.runStopTime ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
                    onSelected: page.endRun()
                }
                MeasurementState {
                    id: step4
                    objectName: "stepFinalize"
                    prevState: step3
                    iconName: "file/file_upload"
                    hoverText: qsTr("Finalize")
                    stateStatus: page.finished ? StateStatus.STATUS_COMPLETELY : StateStatus.STATUS_NONE
                    onSelected: page.finalize()
                }
            }

            // The splits beside the sensors where both fit (two feet and the list), else under them.
            GridLayout {
                objectName: "sensorsAndSplits"
                visible: !page.finished
                Layout.fillWidth: true
                columns: column.width >= dp(2 * 120 + 16) + columnSpacing + dp(250) ? 2 : 1
                columnSpacing: dp(16)
                AthleteSensors {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    athletesModel: page.isNew ? kitsFilteredModel : kitInMeasurementModel
                    recording: page.recording
                }
                Column {
                    objectName: "splitsList"
                    Layout.preferredWidth: dp(250)
                    Layout.alignment: Qt.AlignTop
                    Label { text: qsTr("Splits"); style: "body2" }
                    Repeater {
                        model: splits
                        delegate: Row {
                            objectName: "split_" + index
                            spacing: dp(8)
                            Label { text: model.text; color: Theme.accentColor }
                            Label { objectName: "splitTime"; text: model.time + page.marks.incrementText(page.splitsArray(), index) }
                        }
                    }
                }
            }

            Loader {
                id: plotLoader
                visible: page.finished
                active: page.finished
                Layout.fillWidth: true
                Layout.preferredHeight: dp(600)
                source: "qrc:/qml/PlotterController.qml"
                // The result follows the run's processing (signalProcessingComplete).
                onLoaded: page.preparePlot(item)
            }
        }
    }

    Component {
        id: splitRow
        ListItems.Standard {
            objectName: "plotSplit_" + index
            text: model.text + "  " + model.time
            onClicked: if (plotLoader.item) plotLoader.item.smoothTransitionToSampleNumber(model.sampleNumber)
        }
    }

    function splitsArray() {
        var list = []
        for (var i = 0; i < splits.count; ++i)
            list.push(splits.get(i))
        return list
    }

    ActionButton {
        objectName: "newRunButton"
        visible: page.finished
        anchors { right: parent.right; bottom: parent.bottom; margins: dp(24) }
        iconName: "content/add"
        onClicked: page.newRun()
    }
}
