import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Layouts 1.15
import Material 0.3
import TrackEnum 1.0
import AnnotationLists 1.0
import "MerelLogic.js" as Logic

// The sports lessons of a measurement: periods of sport that the processing treats as such for
// the kits named. A list of the lessons and an editor (title, period on a range slider, kits).
// Apply has the named kits processed again; Cancel puts back the lessons the dialog opened with.
Dialog {
    id: dialog
    objectName: "enterSports"

    property QtObject activeMeasurement: null
    property var lessons: []
    property var initialLessons: []
    // The start sample of the lesson in the editor, or null for a new one.
    property var modifiedStart: null
    property var selectedKits: []
    // "first" or "second": the handle last pressed.
    property string lastHandle: "second"
    readonly property alias titleField: titleInput
    readonly property alias slider: range
    readonly property alias saveButton: save
    readonly property var steps: [-60 * Logic.samplesPerSecond, -Logic.samplesPerSecond,
                                  Logic.samplesPerSecond, 60 * Logic.samplesPerSecond]

    function key() {
        return activeMeasurement ? activeMeasurement.MeasurementIdString : ""
    }

    function readLessons() {
        lessons = activeMeasurement ? activeMeasurement.getAnnotationsQml(key(), TrackIDs.USER_TAG_ONE) : []
    }

    function openFor(measurement) {
        activeMeasurement = measurement
        readLessons()
        initialLessons = lessons
        prepareNew()
        show()
    }

    function prepareNew() {
        modifiedStart = null
        selectedKits = []
        titleInput.text = ""
        range.to = activeMeasurement ? Logic.lessonSliderMaximum(activeMeasurement.StartTime, activeMeasurement.StopTime) : 0
        range.first.value = range.from
        range.second.value = range.to
        titleInput.forceActiveFocus()
    }

    function edit(index) {
        var lesson = lessons[index]
        modifiedStart = Number(lesson.sampleNumber)
        selectedKits = (lesson.kitIDs || []).map(String)
        titleInput.text = String(lesson.title)
        range.first.value = Number(lesson.sampleNumber)
        range.second.value = Number(lesson.sampleNumber) + Number(lesson.duration)
    }

    function isKitSelected(kitId) {
        return selectedKits.indexOf(String(kitId)) >= 0
    }

    function setKitSelected(kitId, on) {
        var kits = selectedKits.filter(function (id) { return id !== String(kitId) })
        if (on)
            kits.push(String(kitId))
        selectedKits = kits
    }

    // The list is written as a whole: the new list takes the place of the old one only once it
    // is stored, so a failed save keeps every lesson there was.
    function writeLessons(list) {
        if (!activeMeasurement)
            return false
        var written = annotationLists.replace(activeMeasurement, key(), TrackIDs.USER_TAG_ONE, list)
        readLessons()
        return written
    }

    function saveLesson() {
        var edited = Logic.lessonFromEditor(range.first.value, range.second.value, titleInput.text, selectedKits)
        if (!writeLessons(Logic.lessonsAfterSave(lessons, modifiedStart, edited))) {
            snackbar.open(qsTr("The sports lessons could not be saved"))
            return false
        }
        prepareNew()
        return true
    }

    function deleteLesson(index) {
        if (!activeMeasurement)
            return
        activeMeasurement.deleteUserAnnotationQml(key(), TrackIDs.USER_TAG_ONE, Number(lessons[index].sampleNumber))
        readLessons()
        if (modifiedStart !== null && lessons.every(function (l) { return Number(l.sampleNumber) !== modifiedStart }))
            prepareNew()
    }

    function moveHandle(delta) {
        var handle = lastHandle === "first" ? range.first : range.second
        handle.value = Logic.movedHandle(handle.value, delta, range.from, range.to)
    }

    function timeOfSample(sample) {
        if (!activeMeasurement)
            return new Date(NaN)
        return new Date(activeMeasurement.StartTime.getTime() + sample * 1000 / Logic.samplesPerSecond)
    }

    function dateTimeText(sample) {
        var time = timeOfSample(sample)
        return commonScripts.getFormattedDate(time) + " " + commonScripts.getFormattedTime(time)
    }

    AnnotationLists {
        id: annotationLists
    }

    title: qsTr("Enter Sports")
    minimumWidth: dp(700)
    dismissOnTap: false
    positiveButtonText: qsTr("Apply")
    negativeButtonText: qsTr("Cancel")
    onAccepted: {
        if (!kitInMeasurementModel)
            return
        var kits = Logic.kitsOfLessons(lessons)
        for (var i = 0; i < kits.length; ++i)
            kitInMeasurementModel.resetKitProcessed(kits[i])
    }
    onRejected: writeLessons(initialLessons)

    RowLayout {
        width: parent.width
        Label { objectName: "entriesText"; text: dialog.lessons.length + qsTr(" entries"); Layout.fillWidth: true }
        Button { objectName: "newLesson"; text: qsTr("New"); onClicked: dialog.prepareNew() }
    }

    ListView {
        objectName: "lessonList"
        width: parent.width
        height: dp(150)
        clip: true
        model: dialog.lessons
        delegate: Rectangle {
            objectName: "lesson_" + index
            width: ListView.view.width
            height: dp(40)
            color: dialog.modifiedStart === Number(modelData.sampleNumber) ? "#e0f0ff" : "transparent"
            MouseArea {
                anchors.fill: parent
                onClicked: dialog.edit(index)
            }
            RowLayout {
                anchors { fill: parent; leftMargin: dp(8) }
                Label { text: String(modelData.title); Layout.fillWidth: true }
                Label {
                    readonly property int kits: (modelData.kitIDs || []).length
                    text: kits + Logic.kitsWord(kits)
                }
                IconButton {
                    objectName: "deleteLesson"
                    iconName: "action/delete"
                    onClicked: dialog.deleteLesson(index)
                }
            }
        }
    }

    TextField {
        id: titleInput
        objectName: "lessonTitle"
        width: parent.width
        maximumLength: 30
        placeholderText: qsTr("Sports lesson title")
    }

    QQC2.RangeSlider {
        id: range
        objectName: "lessonRange"
        width: parent.width
        from: 0
        to: 0
        stepSize: 1
        first.onPressedChanged: if (first.pressed) dialog.lastHandle = "first"
        second.onPressedChanged: if (second.pressed) dialog.lastHandle = "second"
    }

    Label {
        objectName: "durationText"
        text: qsTr("Duration: ") + commonScripts.secsToHMString((range.second.value - range.first.value) / Logic.samplesPerSecond, 3)
    }

    RowLayout {
        width: parent.width
        Label { text: qsTr("From:") }
        Label {
            objectName: "fromText"
            text: dialog.dateTimeText(range.first.value)
            color: dialog.lastHandle === "first" ? Theme.accentColor : Theme.primaryColor
        }
        Item { Layout.fillWidth: true }
        Repeater {
            model: dialog.steps
            delegate: Button {
                objectName: "move_" + modelData
                readonly property var handle: dialog.lastHandle === "first" ? range.first : range.second
                text: (modelData > 0 ? "+" : "") + (Math.abs(modelData) >= 60 * Logic.samplesPerSecond ? modelData / (60 * Logic.samplesPerSecond) + "m" : modelData / Logic.samplesPerSecond + "s")
                enabled: Logic.canMoveHandle(handle.value, modelData, range.from, range.to)
                onClicked: dialog.moveHandle(modelData)
            }
        }
        Item { Layout.fillWidth: true }
        Label { text: qsTr("To:") }
        Label {
            objectName: "toText"
            text: dialog.dateTimeText(range.second.value)
            color: dialog.lastHandle === "second" ? Theme.accentColor : Theme.primaryColor
        }
    }

    GridLayout {
        objectName: "lessonKits"
        width: parent.width
        columns: 5
        Repeater {
            model: kitInMeasurementModel
            delegate: CheckBox {
                objectName: "lessonKit_" + String(KitID)
                text: String(KitName)
                checked: dialog.isKitSelected(String(KitID))
                onClicked: dialog.setKitSelected(String(KitID), checked)
            }
        }
    }

    Row {
        anchors.right: parent.right
        spacing: dp(8)
        Button {
            objectName: "lessonAllKits"
            text: qsTr("Select All")
            onClicked: dialog.selectedKits = kitInMeasurementModel ? kitInMeasurementModel.KitIDs.map(String) : []
        }
        Button {
            objectName: "lessonNoKits"
            text: qsTr("Select None")
            onClicked: dialog.selectedKits = []
        }
        Button {
            id: save
            objectName: "saveLesson"
            text: qsTr("Save")
            enabled: titleInput.text.length > 0
            onClicked: dialog.saveLesson()
        }
    }
}
