import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml/Components"

// The date and time pickers of the measurement screens: named fields, numbers shown plainly in
// a locale that groups digits, and typed numbers taken within their bounds.
Item {
    id: root
    width: 900
    height: 1000

    DatePickerDialog {
        id: datePicker
        field: "start"
    }

    TimePickerDialog {
        id: timePicker
        field: "stop"
    }

    SignalSpy {
        id: datePicked
        target: datePicker
        signalName: "picked"
    }

    SignalSpy {
        id: timePicked
        target: timePicker
        signalName: "picked"
    }

    TestCase {
        name: "Pickers"
        when: windowShown

        function cleanup() {
            datePicker.close()
            timePicker.close()
            datePicked.clear()
            timePicked.clear()
        }

        function spinOf(picker, name) {
            var spin = findChild(picker, name + "Spin")
            verify(spin, name)
            return spin
        }

        // Replaces the box's text by typing, as a user would, and leaves it unconfirmed.
        function typeInto(spin, text) {
            spin.contentItem.forceActiveFocus()
            spin.contentItem.selectAll()
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function openDate(date) {
            datePicker.selectedDate = date
            datePicker.show()
            tryCompare(datePicker, "opened", true)
        }

        function openTime(time) {
            timePicker.selectedTime = time
            timePicker.show()
            tryCompare(timePicker, "opened", true)
        }

        // Every number carries its name; a year is a year in any locale, a minute has two digits.
        function test_fieldsAreNamedAndPlain() {
            openDate(new Date(2026, 2, 7))
            var names = { dayBox: "Day", monthBox: "Month", yearBox: "Year" }
            for (var box in names)
                compare(findChild(datePicker, box).caption, names[box])
            var year = spinOf(datePicker, "yearBox")
            year.locale = Qt.locale("en_US")
            year.value = 2025
            year.value = 2026
            compare(year.displayText, "2026")
            compare(spinOf(datePicker, "dayBox").displayText, "7")

            openTime(new Date(2026, 2, 7, 9, 5, 0))
            var timeNames = { hourBox: "Hours", minuteBox: "Minutes", secondBox: "Seconds" }
            for (var t in timeNames)
                compare(findChild(timePicker, t).caption, timeNames[t])
            compare(spinOf(timePicker, "minuteBox").displayText, "05")
        }

        function test_typedDate_data() {
            return [
                { tag: "a year", box: "yearBox", typed: "2031", expected: new Date(2031, 2, 7) },
                { tag: "a year beyond the last", box: "yearBox", typed: "2150", expected: new Date(2099, 2, 7) },
                { tag: "a year before the first", box: "yearBox", typed: "1999", expected: new Date(2000, 2, 7) },
                { tag: "a month", box: "monthBox", typed: "11", expected: new Date(2026, 10, 7) },
                { tag: "a day", box: "dayBox", typed: "23", expected: new Date(2026, 2, 23) },
                { tag: "a day beyond the month", box: "dayBox", typed: "45", expected: new Date(2026, 2, 31) },
                { tag: "no number", box: "dayBox", typed: "", expected: new Date(2026, 2, 7) }
            ]
        }

        // Typed and confirmed with Ok, without Enter: the typed number counts.
        function test_typedDate(data) {
            openDate(new Date(2026, 2, 7))
            typeInto(spinOf(datePicker, data.box), data.typed)
            mouseClick(datePicker.positiveButton)
            compare(datePicked.count, 1)
            compare(datePicked.signalArguments[0][0].getTime(), data.expected.getTime())
            compare(datePicked.signalArguments[0][1], "start")
        }

        // The day is bounded by the month typed with it: 31 in a February gives its last day.
        function test_typedDayFollowsTypedMonth() {
            openDate(new Date(2028, 0, 31))
            typeInto(spinOf(datePicker, "monthBox"), "2")
            mouseClick(datePicker.positiveButton)
            compare(datePicked.signalArguments[0][0].getTime(), new Date(2028, 1, 29).getTime())
        }

        function test_typedTime_data() {
            return [
                { tag: "hours", box: "hourBox", typed: "17", expected: [17, 5, 30] },
                { tag: "hours beyond the day", box: "hourBox", typed: "99", expected: [23, 5, 30] },
                { tag: "minutes", box: "minuteBox", typed: "45", expected: [9, 45, 30] },
                { tag: "seconds", box: "secondBox", typed: "7", expected: [9, 5, 7] }
            ]
        }

        function test_typedTime(data) {
            openTime(new Date(2026, 2, 7, 9, 5, 30))
            typeInto(spinOf(timePicker, data.box), data.typed)
            keyClick(Qt.Key_Return)
            mouseClick(timePicker.positiveButton)
            compare(timePicked.count, 1)
            var picked = timePicked.signalArguments[0][0]
            compare([picked.getHours(), picked.getMinutes(), picked.getSeconds()], data.expected)
        }
    }
}
