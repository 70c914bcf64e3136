import QtQuick 2.15
import Material 0.3

// A date and time of a form shown as text, with a button that picks the day and one that
// picks the time of day.
Row {
    id: field

    property string caption
    property date value

    signal dateRequested()
    signal timeRequested()

    spacing: dp(4)

    Label {
        width: dp(48)
        text: field.caption
        anchors.verticalCenter: parent.verticalCenter
    }
    Label {
        objectName: "dateTimeText"
        text: commonScripts.getFormattedDate(field.value) + " " + commonScripts.getFormattedTime(field.value)
        anchors.verticalCenter: parent.verticalCenter
    }
    IconButton {
        objectName: "dateButton"
        iconName: "action/date_range"
        onClicked: field.dateRequested()
    }
    IconButton {
        objectName: "timeButton"
        iconName: "action/schedule"
        onClicked: field.timeRequested()
    }
}
