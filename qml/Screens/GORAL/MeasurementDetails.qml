import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Dialogs 1.3 as QD
import Material 0.3
import AppEnum 1.0
import ProcessorEnum 1.0
import DecaPlaceRoleEnum 1.0
import TrackEnum 1.0
import "../../Components"

// A football recording: name, place, radio configuration and round time, the players to record,
// the pitch with the players live or at the bar's cursor, the radio statistics, and the actions
// to stop, upload, process and export. The menus remember their last choice.
Page {
    id: page
    objectName: "goralMeasurementDetails"

    property var activeMeasurement: null
    property string placeID
    property bool liveMode: false
    readonly property bool isNew: activeMeasurement === null
    readonly property var configTexts: [" 0: 110_64_2k_CH1", " 1: 110_64_2k_CH2", " 2: 110_64_2k_CH5", " 3: 110_64_4k_CH1",
        " 4: 110_64_4k_CH2", " 5: 110_64_4k_CH5", " 6: 850_64_512_CH1", " 7: 850_64_512_CH2", " 8: 850_64_512_CH5",
        " 9: 850_64_1k_CH1", "10: 850_64_1k_CH2", "11: 850_64_1k_CH5", "12: 6M8_64_64_CH1", "13: 6M8_64_64_CH2",
        "14: 6M8_64_64_CH5", "15: 6M8_64_256_CH1", "16: 6M8_64_256_CH2", "17: 6M8_64_256_CH5"]
    readonly property var roundTimeTexts: ["20Hz", "25Hz", "30Hz", "40Hz"]
    readonly property var payloadTexts: ["No Payload", "Test Payload", "9 Axis Raw Data", "6 Axis DMP / Mag", "Mag 100 Hz"]
    readonly property var shownPlace: placeView.place
    readonly property alias placeMenu: placeMenu
    readonly property alias configMenu: configMenu
    readonly property alias roundTimeMenu: roundTimeMenu
    readonly property alias payloadMenu: payloadMenu
    readonly property alias nameField: nameField
    readonly property alias bottomBar: barLoader.item
    readonly property alias startButton: startButton
    readonly property int anchorCount: placeView.anchorsModel ? placeView.anchorsModel.Count : 0
    readonly property int selectedPlayers: kitModel ? kitModel.SelectedKitsNumber : 0
    // What keeps a new recording from starting, one line per missing thing; empty when it can
    // start. Without anchors nothing locates the tags, and without players nobody is recorded.
    readonly property string missingForStart: {
        var missing = []
        if (placeID.length === 0)
            missing.push(qsTr("No location chosen: add one on the Locations tab."))
        else if (anchorCount === 0)
            missing.push(qsTr("The location has no anchors: assign them to its slots on the Locations tab."))
        if (selectedPlayers === 0)
            missing.push(qsTr("No players selected: select the players to record below."))
        return missing.join("\n")
    }

    function rememberedIndex(key, count) {
        var value = parseInt(String(helper.getSetting(key)))
        return isNaN(value) || value < 0 || value >= count ? 0 : value
    }

    function placeIdAt(index) {
        if (!kitModel || !kitModel.Places || index < 0)
            return ""
        return String(kitModel.Places.data(kitModel.Places.index(index, 0), DecaPlaceRole.PlaceIDRole))
    }

    function placeNames() {
        var names = []
        var places = kitModel ? kitModel.Places : null
        if (!places)
            return names
        for (var i = 0; i < places.Count; ++i)
            names.push(String(places.data(places.index(i, 0), DecaPlaceRole.PlaceNameRole)))
        return names
    }

    function snack(text) {
        if (typeof snackbar !== "undefined")
            snackbar.open(text)
    }

    function startMeasurement() {
        if (!measurementController || !kitModel || !kitInMeasurementModel)
            return
        if (missingForStart.length > 0) {
            snack(missingForStart)
            return
        }
        var measurement = measurementController.generateMeasurementOnHost()
        measurement.LabelText = nameField.text
        measurement.MeasurementType = OrvaniApp.GORAL
        measurement.StartTime = new Date()
        measurement.StopTime = new Date()
        measurement.saveToDisk()
        measurementController.addMeasurementOnHostToList(measurement)
        activeMeasurement = measurement
        if (bottomBar)
            bottomBar.measurementObj = measurement
        kitModel.addSelectedKitsToMeasurement(measurement.MeasurementIdString)
        kitInMeasurementModel.loadKitsForMeasurement(measurement)
        kitInMeasurementModel.Places.loadPlaceInMeasurement(measurement.MeasurementIdString)
        placeID = kitInMeasurementModel.getMeasurementPlace()
        var places = kitInMeasurementModel.Places
        places.setDataByID(placeID, configMenu.selectedText, DecaPlaceRole.PlaceConfigRole)
        places.setDataByID(placeID, roundTimeMenu.selectedText, DecaPlaceRole.PlaceRoundTimeRole)
        if (setupController)
            setupController.setupTesso(measurement, recordStats.checked, configMenu.selectedIndex,
                                       roundTimeMenu.selectedIndex, payloadMenu.selectedIndex)
        measurement.saveToDisk()
        setLiveMode(true)
        snack(qsTr("Measurement") + " " + measurement.LabelText + " " + qsTr("started"))
    }

    function setLiveMode(on) {
        liveMode = on
        if (on) {
            if (liveController)
                liveController.prepareLiveStream(activeMeasurement)
            if (processorController)
                processorController.processMeasurementQml(activeMeasurement, Processors.KDecaProcessor, true)
            if (decaNetworkStatsModel)
                decaNetworkStatsModel.startNetworkStats(activeMeasurement)
        } else {
            if (decaNetworkStatsModel)
                decaNetworkStatsModel.stopNetworkStats()
            if (processorController)
                processorController.stopLiveMode()
            if (liveController)
                liveController.stopLiveStream()
        }
        if (setupController)
            setupController.setStateRefreshEnabled(!on)
        if (bottomBar)
            bottomBar.liveStreamMode = on
        snack(qsTr("Livestream for measurement") + " " + (activeMeasurement ? activeMeasurement.LabelText : "") + ": " + on)
    }

    // An existing measurement: its data, players and place; the bar spans its smoothed
    // positions.
    function selectMeasurement() {
        if (!activeMeasurement)
            return
        activeMeasurement.loadedMeasurementDataFromDisk.connect(dataLoaded)
        activeMeasurement.loadMeasurementDataFromDisk()
        if (kitInMeasurementModel) {
            kitInMeasurementModel.loadKitsForMeasurement(activeMeasurement)
            kitInMeasurementModel.Places.loadPlaceInMeasurement(activeMeasurement.MeasurementIdString)
            placeID = kitInMeasurementModel.getMeasurementPlace()
        }
    }

    function dataLoaded(measurement) {
        if (measurement === activeMeasurement)
            showRecordedRange()
    }

    // The samples the bar spans: the smoothed positions; without them (no position processing
    // has run) the samples of every track; without any the recording's time from start to stop.
    // A track that is not there has no range (its first sample would read as -1).
    function recordedRange() {
        var positions = TrackIDs.DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG
        var first = activeMeasurement.getMinSample(positions)
        var last = activeMeasurement.getMaxSample(positions)
        if (first > last) {
            first = activeMeasurement.getMinSample(0)
            last = activeMeasurement.getMaxSample(0)
        }
        if (first > last) {
            first = 0
            last = Math.max(0, Math.floor((activeMeasurement.StopTime.getTime() - activeMeasurement.StartTime.getTime())
                                          * activeMeasurement.SamplingRate / 1000))
        }
        return [first, last]
    }

    function showRecordedRange() {
        if (!bottomBar || !activeMeasurement)
            return
        bottomBar.measurementObj = activeMeasurement
        var range = recordedRange()
        bottomBar.setMinMaxSampleNumber(range[0], range[1])
        bottomBar.setDetailLength(0)
    }

    function moveCursor(sample) {
        if (kitInMeasurementModel && activeMeasurement)
            kitInMeasurementModel.setPlayerLocation(activeMeasurement, liveMode ? 0 : sample)
        if (bottomBar)
            bottomBar.setSampleNumberExternal(sample)
    }

    // A communication log of the bytes the place's first anchor sent, replayed into the
    // anchor's tracks of this measurement.
    function replayCommLog(path) {
        if (!activeMeasurement)
            return false
        var replayed = activeMeasurement.testParseCommLog(path)
        snack(replayed ? qsTr("Communication log replayed: ") + path
                       : qsTr("No anchor of this measurement's place to replay the log into"))
        return replayed
    }

    // Every file of the match in one step; the progress dialog stays when it is done and names
    // the folder, as the export dialog's export does.
    function exportMeasurement() {
        if (!activeMeasurement || !measurementController)
            return
        dialogIO.show()
        dialogIO.followExport(activeMeasurement)
        measurementController.exportMeasurement(activeMeasurement)
    }

    // The window's progress dialog follows the upload; its Abort cancels it.
    function uploadMeasurement() {
        if (!activeMeasurement || !uploadController)
            return
        dialogIO.showUpload(activeMeasurement)
        uploadController.uploadMeasurement(activeMeasurement)
    }

    function stopMeasurement() {
        if (!activeMeasurement)
            return
        if (setupController)
            setupController.stopDecaRecording(activeMeasurement)
        activeMeasurement.StopTime = new Date()
        setLiveMode(false)
        activeMeasurement.saveToDisk()
        // The bar leaves the live stream for the recording as it stands.
        showRecordedRange()
    }

    title: isNew ? qsTr("New Measurement") : qsTr("Measurement ") + activeMeasurement.LabelText

    actions: [
        Action {
            objectName: "replayAction"
            name: qsTr("Export")
            iconName: "action/assignment"
            enabled: !page.isNew
            onTriggered: commLogChooser.open()
        },
        Action {
            objectName: "stopAction"
            name: qsTr("Stop")
            iconName: "av/stop"
            enabled: !page.isNew
            onTriggered: page.stopMeasurement()
        },
        Action {
            objectName: "uploadAction"
            name: qsTr("Upload")
            iconName: "file/file_upload"
            enabled: !page.isNew
            onTriggered: page.uploadMeasurement()
        },
        Action {
            objectName: "processAction"
            name: qsTr("Process")
            iconName: "sensor/dsp"
            enabled: !page.isNew
            onTriggered: processorChooser.show({ "activeMeasurement": page.activeMeasurement })
        },
        Action {
            objectName: "exportAction"
            name: qsTr("Export")
            iconName: "file/file_upload"
            enabled: !page.isNew
            onTriggered: page.exportMeasurement()
        }
    ]

    Component.onCompleted: {
        configMenu.selectedIndex = rememberedIndex("Network/lastDecaMode", configTexts.length)
        roundTimeMenu.selectedIndex = rememberedIndex("Network/lastDecaRoundTimeIndex", roundTimeTexts.length)
        payloadMenu.selectedIndex = rememberedIndex("Network/lastPayloadSelect", payloadTexts.length)
        if (kitModel)
            kitModel.connectAllPlayers()
        if (isNew) {
            var names = placeNames()
            placeMenu.model = names
            if (names.length > 0) {
                placeMenu.selectedIndex = rememberedIndex("Network/lastDecaPlace", names.length)
                placeID = placeIdAt(placeMenu.selectedIndex)
            }
        } else {
            nameField.text = activeMeasurement.LabelText
            selectMeasurement()
        }
    }
    Component.onDestruction: {
        if (activeMeasurement)
            activeMeasurement.loadedMeasurementDataFromDisk.disconnect(dataLoaded)
        placeID = ""
    }

    // The system's file chooser for the log, made when the user asks for it.
    Loader {
        id: commLogChooser
        active: false
        function open() { active = true }
        sourceComponent: QD.FileDialog {
            title: qsTr("Choose a communication log")
            nameFilters: [qsTr("Communication logs (*.dat)"), qsTr("All files (*)")]
            folder: "file://" + helper.getBasePath() + "/commlogs"
            Component.onCompleted: open()
            onAccepted: {
                page.replayCommLog(helper.localFileFromUrl(String(fileUrl)))
                commLogChooser.active = false
            }
            onRejected: commLogChooser.active = false
        }
    }

    OptionalDialog {
        id: processorChooser
        source: "qrc:/qml/Dialogs/ProcessorChooser.qml"
        parentItem: page
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Sideways only while the pitch is shown at its own width, wider than the window.
        contentWidth: Math.max(width, placeView.visible ? placeView.picture.width + dp(32) : 0)
        // Set when the column has laid itself out again; a binding would take part in that
        // layout's pass.
        contentHeight: dp(600)
        clip: true

        ColumnLayout {
            id: column
            x: dp(16)
            y: dp(16)
            width: flick.width - dp(32)
            spacing: dp(8)
            onImplicitHeightChanged: flick.contentHeight = implicitHeight + dp(32)

            // Name, place, radio configuration and round time, each titled; they wrap to
            // further lines where the window is too narrow for the four side by side.
            Flow {
                objectName: "matchSettingsRow"
                Layout.fillWidth: true
                spacing: dp(16)

                Column {
                    Label { text: qsTr("Measurement Name"); style: "body2" }
                    TextField {
                        id: nameField
                        objectName: "measurementName"
                        width: Math.min(dp(200), column.width)
                        placeholderText: qsTr("Enter measurement name")
                        enabled: page.isNew
                    }
                }
                Column {
                    Label { text: qsTr("Measurement Location"); style: "body2" }
                    Item {
                        implicitWidth: Math.max(placeMenu.implicitWidth, placeInfo.implicitWidth)
                        implicitHeight: Math.max(placeMenu.implicitHeight, placeInfo.implicitHeight)
                        width: implicitWidth
                        height: implicitHeight
                        MenuField {
                            id: placeMenu
                            objectName: "placeMenu"
                            visible: page.isNew
                            onItemSelected: {
                                helper.setSetting("Network/lastDecaPlace", index)
                                page.placeID = page.placeIdAt(index)
                            }
                        }
                        Column {
                            id: placeInfo
                            visible: !page.isNew
                            Label { text: qsTr("Name:") + " " + (page.shownPlace ? String(page.shownPlace.PlaceName) : "") }
                            Label {
                                text: qsTr("Dimensions:") + " " + (page.shownPlace ? page.shownPlace.PlaceSize.width + "x" + page.shownPlace.PlaceSize.height : "")
                                      + " " + qsTr("meters")
                            }
                        }
                    }
                }
                Column {
                    Label { text: qsTr("Deca Config"); style: "body2" }
                    Item {
                        implicitWidth: configMenu.implicitWidth
                        implicitHeight: configMenu.implicitHeight
                        width: implicitWidth
                        height: implicitHeight
                        MenuField {
                            id: configMenu
                            objectName: "configMenu"
                            visible: page.isNew
                            model: page.configTexts
                            onItemSelected: helper.setSetting("Network/lastDecaMode", index)
                        }
                        Label {
                            visible: !page.isNew
                            text: page.shownPlace ? String(page.shownPlace.PlaceConfig) : ""
                        }
                    }
                }
                Column {
                    Label { text: qsTr("Round Time"); style: "body2" }
                    Item {
                        implicitWidth: roundTimeMenu.implicitWidth
                        implicitHeight: roundTimeMenu.implicitHeight
                        width: implicitWidth
                        height: implicitHeight
                        MenuField {
                            id: roundTimeMenu
                            objectName: "roundTimeMenu"
                            visible: page.isNew
                            implicitWidth: dp(120)
                            model: page.roundTimeTexts
                            onItemSelected: helper.setSetting("Network/lastDecaRoundTimeIndex", index)
                        }
                        Label {
                            visible: !page.isNew
                            text: page.shownPlace ? String(page.shownPlace.PlaceRoundTime) : ""
                        }
                    }
                }
            }

            // Above the pitch, where it is seen before the start button is looked for.
            Label {
                objectName: "missingForStart"
                visible: page.isNew && page.missingForStart.length > 0
                text: page.missingForStart
                color: "red"
                wrapMode: Text.Wrap
                // Within the window also where the rows above are wider than it.
                Layout.fillWidth: true
                Layout.maximumWidth: flick.width - dp(32)
            }

            DecaKitView {
                id: placeView
                visible: showPlace.checked
                Layout.fillWidth: true
                // The pitch at its own width (a click) must not widen the column, and with it
                // every row, past the window: the page scrolls sideways to it instead.
                Layout.maximumWidth: flick.width - dp(32)
                Layout.preferredHeight: implicitHeight
                kitEditable: false
                kitInMeasurement: !page.isNew
                placeID: page.placeID
            }

            Loader {
                id: barLoader
                visible: !page.isNew
                Layout.fillWidth: true
                source: "qrc:/qml/PlotterBottomBar.qml"
                onLoaded: {
                    item.useSampleRelativeTime = true
                    item.useMsPrecision = true
                    item.newSampleNumber.connect(page.moveCursor)
                    if (page.activeMeasurement)
                        item.measurementObj = page.activeMeasurement
                }
            }

            Flow {
                objectName: "matchOptionsRow"
                Layout.fillWidth: true
                spacing: dp(8)
                Switch { id: showPlace; objectName: "showPlace"; text: qsTr("Show Place"); checked: true }
                MenuField {
                    id: payloadMenu
                    objectName: "payloadMenu"
                    model: page.payloadTexts
                    onItemSelected: helper.setSetting("Network/lastPayloadSelect", index)
                }
                CheckBox {
                    id: recordStats
                    visible: page.isNew
                    checked: true
                    text: qsTr("Record Anchor UWB Stats")
                }
            }

            // The radio statistics' seven columns scroll sideways in a narrow window: as wide as
            // they are, they widened the column and every row in it past the window's edge.
            Flickable {
                objectName: "networkStats"
                visible: !page.isNew
                Layout.fillWidth: true
                Layout.maximumWidth: flick.width - dp(32)
                Layout.preferredHeight: statsTable.height
                contentWidth: statsTable.width
                contentHeight: statsTable.height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                QQC2.ScrollBar.horizontal: QQC2.ScrollBar {}

                Column {
                    id: statsTable
                    Row {
                        Repeater {
                            model: ["Stat", "A1", "A2", "A3", "A4", "A5", "A6"]
                            delegate: Label { text: modelData; style: "body2"; width: dp(90) }
                        }
                    }
                    Repeater {
                        model: page.isNew ? null : decaNetworkStatsModel
                        delegate: Row {
                            Repeater {
                                model: [Num, A1, A2, A3, A4, A5, A6]
                                delegate: Label { text: modelData !== undefined ? String(modelData) : ""; width: dp(90) }
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                visible: page.isNew
                Layout.fillWidth: true
                Flow {
                    objectName: "playersTitleRow"
                    Layout.fillWidth: true
                    spacing: dp(8)
                    Label {
                        text: qsTr("Players to add to measurement")
                        style: "body2"
                        width: Math.min(implicitWidth, parent.width)
                        wrapMode: Text.Wrap
                        height: Math.max(implicitHeight, selectAllButton.height)
                        verticalAlignment: Text.AlignVCenter
                    }
                    Button { id: selectAllButton; text: qsTr("Select all"); onClicked: if (kitModel) kitModel.setAllKitsSelected(true) }
                    Button { text: qsTr("Select none"); onClicked: if (kitModel) kitModel.setAllKitsSelected(false) }
                }
                PlayerList {
                    Layout.fillWidth: true
                    selectable: true
                    editable: false
                }
            }
        }
    }

    ActionButton {
        id: startButton
        objectName: "startMeasurementButton"
        visible: page.isNew && nameField.text.length > 0 && page.placeID.length > 0
        enabled: page.missingForStart.length === 0
        anchors { right: parent.right; bottom: parent.bottom; margins: dp(24) }
        iconName: "av/play_circle_outline"
        onClicked: page.startMeasurement()
    }
}
