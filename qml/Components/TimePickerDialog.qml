import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A time of day chosen by hours, minutes and seconds. `field` names the form field it is
// picking for; `picked(time, field)` tells of the user's choice (the date part is today's).
Dialog {
    id: picker

    property string field
    property date selectedTime: new Date()

    signal picked(date value, string field)

    title: qsTr("Time")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")

    onAboutToShow: {
        hourBox.value = selectedTime.getHours()
        minuteBox.value = selectedTime.getMinutes()
        secondBox.value = selectedTime.getSeconds()
    }
    onAccepted: {
        var value = new Date()
        value.setHours(hourBox.value, minuteBox.value, secondBox.value, 0)
        selectedTime = value
        picked(selectedTime, field)
    }

    Row {
        spacing: dp(8)
        QQC2.SpinBox {
            id: hourBox
            objectName: "hourBox"
            from: 0
            to: 23
        }
        QQC2.SpinBox {
            id: minuteBox
            objectName: "minuteBox"
            from: 0
            to: 59
        }
        QQC2.SpinBox {
            id: secondBox
            objectName: "secondBox"
            from: 0
            to: 59
        }
    }
}
