import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A time of day chosen by hours, minutes and seconds, each shown under its name and typed or
// stepped. `field` names the form field it is
// picking for; `picked(time, field)` tells of the user's choice (the date part is today's).
Dialog {
    id: picker

    property string field
    property date selectedTime: new Date()

    signal picked(date value, string field)

    title: qsTr("Time")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    // Wide enough for the three boxes side by side where the window allows it.
    minimumWidth: hourBox.implicitWidth + minuteBox.implicitWidth + secondBox.implicitWidth + dp(48) + leftPadding + rightPadding

    onAboutToShow: {
        hourBox.value = selectedTime.getHours()
        minuteBox.value = selectedTime.getMinutes()
        secondBox.value = selectedTime.getSeconds()
    }
    onAccepted: {
        // A number still being typed counts as typed.
        hourBox.commit(); minuteBox.commit(); secondBox.commit()
        var value = new Date()
        value.setHours(hourBox.value, minuteBox.value, secondBox.value, 0)
        selectedTime = value
        picked(selectedTime, field)
    }

    // The boxes go onto a second line in a narrow window.
    Flow {
        width: parent.width
        spacing: dp(8)
        PickerNumberBox {
            id: hourBox
            objectName: "hourBox"
            caption: qsTr("Hours")
            from: 0
            to: 23
            digits: 2
        }
        PickerNumberBox {
            id: minuteBox
            objectName: "minuteBox"
            caption: qsTr("Minutes")
            from: 0
            to: 59
            digits: 2
        }
        PickerNumberBox {
            id: secondBox
            objectName: "secondBox"
            caption: qsTr("Seconds")
            from: 0
            to: 59
            digits: 2
        }
    }
}
