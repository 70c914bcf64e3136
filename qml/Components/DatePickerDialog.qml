import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A day chosen by year, month and day. `field` names the form field it is picking for;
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

    onAboutToShow: {
        yearBox.value = selectedDate.getFullYear()
        monthBox.value = selectedDate.getMonth() + 1
        dayBox.value = selectedDate.getDate()
    }
    onAccepted: {
        selectedDate = new Date(yearBox.value, monthBox.value - 1, Math.min(dayBox.value, daysInMonth(yearBox.value, monthBox.value)))
        picked(selectedDate, field)
    }

    Row {
        spacing: dp(8)
        QQC2.SpinBox {
            id: dayBox
            objectName: "dayBox"
            from: 1
            to: picker.daysInMonth(yearBox.value, monthBox.value)
        }
        QQC2.SpinBox {
            id: monthBox
            objectName: "monthBox"
            from: 1
            to: 12
        }
        QQC2.SpinBox {
            id: yearBox
            objectName: "yearBox"
            from: 2000
            to: 2099
        }
    }
}
