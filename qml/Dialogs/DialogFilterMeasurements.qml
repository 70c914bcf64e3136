import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Which runs the list shows: from today or from this week's Monday on, and of one athlete.
Dialog {
    id: dialog
    objectName: "filterRunsDialog"

    property var filterModel: filteredMeasurementsModel

    // Midnight of today, or of this week's Monday (Sunday is the seventh day).
    function fromDate(thisWeek, now) {
        var day = new Date(now.getFullYear(), now.getMonth(), now.getDate())
        if (thisWeek) {
            var weekday = day.getDay() === 0 ? 7 : day.getDay()
            day.setDate(day.getDate() - (weekday - 1))
        }
        return day
    }

    function apply() {
        if (!filterModel)
            return
        if (dateBox.checked)
            filterModel.showFromDate(fromDate(weekChoice.checked, new Date()))
        else
            filterModel.showFromDate(new Date(NaN))
        filterModel.showFromMeasurementName(athleteBox.checked ? athleteMenu.selectedText : "")
    }

    title: qsTr("Filter Runs")
    positiveButtonText: qsTr("Apply")
    negativeButtonText: ""
    onOpened: athleteMenu.model = measurementsModel ? measurementsModel.getMeasurementNames() : []
    onAccepted: apply()

    GridLayout {
        columns: 2
        CheckBox { id: dateBox; objectName: "filterByDate"; text: qsTr("Filter by Date") }
        Row {
            enabled: dateBox.checked
            RadioButton { id: todayChoice; text: qsTr("Today"); checked: true }
            RadioButton { id: weekChoice; objectName: "thisWeek"; text: qsTr("This Week") }
        }
        CheckBox { id: athleteBox; objectName: "filterByAthlete"; text: qsTr("Filter by Athlete") }
        MenuField { id: athleteMenu; objectName: "athleteFilterMenu"; enabled: athleteBox.checked }
    }
}
