import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A day chosen by year, month and day, each shown under its name and typed or stepped. `field` names the form field it is picking for;
// `picked(date, field)` tells of the user's choice, at midnight of that day.
Dialog {
    id: picker

    property string field
    property date selectedDate: new Date()

    signal picked(date value, string field)

    // The number of days of a month (1-12) of a year.
    function daysInMonth(year, month) {
        return new Date(year, month, 0).getDate()
    }

    title: qsTr("Date")
    positiveButtonText: qsTr("Ok")
    negativeButtonText: qsTr("Cancel")
    // Wide enough for the three boxes side by side where the window allows it.
    minimumWidth: dayBox.implicitWidth + monthBox.implicitWidth + yearBox.implicitWidth + dp(48) + leftPadding + rightPadding

    onAboutToShow: {
        yearBox.value = selectedDate.getFullYear()
        monthBox.value = selectedDate.getMonth() + 1
        dayBox.value = selectedDate.getDate()
    }
    onAccepted: {
        // A number still being typed counts as typed (the day last: its bound follows the others).
        yearBox.commit(); monthBox.commit(); dayBox.commit()
        selectedDate = new Date(yearBox.value, monthBox.value - 1, Math.min(dayBox.value, daysInMonth(yearBox.value, monthBox.value)))
        picked(selectedDate, field)
    }

    // The boxes go onto a second line in a narrow window.
    Flow {
        width: parent.width
        spacing: dp(8)
        PickerNumberBox {
            id: dayBox
            objectName: "dayBox"
            caption: qsTr("Day")
            from: 1
            to: picker.daysInMonth(yearBox.value, monthBox.value)
        }
        PickerNumberBox {
            id: monthBox
            objectName: "monthBox"
            caption: qsTr("Month")
            from: 1
            to: 12
        }
        PickerNumberBox {
            id: yearBox
            objectName: "yearBox"
            caption: qsTr("Year")
            from: 2000
            to: 2099
        }
    }
}
