import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0
import MerelKitAttributeEnum 1.0
import "../.."
import "DashboardLogic.js" as Logic

// The person's dashboard in the plot window: weekly and daily summaries, hourly statistics,
// activity and heart-rate charts of one processed kit, and the person's values in the sidebar.
// The plot page is only its frame (sidebar and range); its charts, bottom bar and legends stay
// unused. A click on a row of the weekly table shows that day (or all days) in the other cards.
PlotterController {
    id: dashboard
    objectName: "dashboard"

    // The plot window this page belongs to; it hands over the measurement and the kit.
    property var plotWindow: null
    // The kit model's activity summary (data, samples, labels, hrMinMax).
    property var summary: ({})
    // One entry per row of the weekly table: {key, label, cells}; the last is the total.
    property var rows: []
    property bool hasPressure: false
    property int selectedRow: -1
    property string rangeKey: Logic.totalsKey
    property string rangeText: qsTr("Total")
    property real rangeFrom: 0
    property real rangeTo: 0
    property var hourly: Logic.hourlyPoints({})
    property var zoneCounts: [0, 0, 0, 0, 0, 0]
    property var classLegend: []
    property var soldierRows: []
    property int chosenClass: -1
    property int chosenZone: -1
    // The columns behind the slices of the activity pies, class 1 first.
    property var sliceColumns: []
    readonly property var tableHeaders: {
        var headers = [qsTr("Range"), qsTr("Energy"), qsTr("PAEE"), qsTr("Active"), qsTr("HR Time"), qsTr("Distance")]
        if (hasPressure)
            headers.push(qsTr("Altitude Diff"))
        headers.push(qsTr("HR Min"), qsTr("HR Max"))
        return headers
    }
    readonly property alias trendChart: trendView
    readonly property alias hourlyChart: hourlyView
    readonly property alias hourAxis: hourAxis
    readonly property alias distanceSeries: distanceSeries
    readonly property alias hrValidSeries: hrValidSeries
    readonly property alias activeSeries: activeSeries
    readonly property alias trendAxis: trendAxis
    readonly property alias energyTrend: energyTrend
    readonly property alias distanceTrend: distanceTrend
    readonly property alias hrMinTrend: hrMinTrend
    readonly property alias byTimePie: byTimePie
    readonly property alias byEnergyPie: byEnergyPie
    readonly property alias histogramLine: histogramLine
    readonly property alias histogramYAxis: histogramY
    readonly property alias zonesPie: zonesPie
    readonly property alias cardFlow: cardFlow

    function scripts() {
        return dashboardScripts
    }

    function kitModelOf() {
        return typeof kitInMeasurementModel !== "undefined" ? kitInMeasurementModel : null
    }

    function chartsModel() {
        return typeof kitModel !== "undefined" && kitModel ? kitModel : kitModelOf()
    }

    // Reads the summary of the window's kit and fills every card; the selected row stays when
    // it is still there (a replot after processing), else the total is shown.
    function reload() {
        var model = kitModelOf()
        if (!measurementObj || selectedKitID.length === 0 || !model)
            return
        var keep = selectedRow
        summary = model.getActivitiesSummary(measurementObj, selectedKitID)
        hasPressure = model.hasDataForTrack(selectedKitID, TrackIDs.MS5637_PRESS)
        fillPies()
        fillRowsAndTrend()
        fillSoldierRows()
        var index = keep >= 0 && keep < rows.length && rows[keep].key === rangeKey ? keep : rows.length - 1
        if (index >= 0)
            selectRange(index)
    }

    function columnLabel(column) {
        return summary.labels ? summary.labels[String(column)] : ""
    }

    function dayData(key) {
        return summary.data && summary.data[key] ? summary.data[key] : ({})
    }

    function fillPies() {
        byTimePie.clear()
        byEnergyPie.clear()
        var columns = []
        for (var c = 1; c <= 8; ++c) {
            var minutes = Logic.minutesColumn(c)
            var energy = Logic.energyColumn(c)
            var label = Logic.sliceLabel(columnLabel(Logic.minutesColumn(c)))
            var timeSlice = byTimePie.append(label, 0)
            var energySlice = byEnergyPie.append(label, 0)
            timeSlice.color = Logic.classColors[c]
            energySlice.color = Logic.classColors[c]
            timeSlice.borderColor = "white"
            energySlice.borderColor = "white"
            columns.push({ minutes: minutes, energy: energy })
        }
        sliceColumns = columns
    }

    function fillRowsAndTrend() {
        var data = summary.data ? summary.data : ({})
        var keys = Logic.rowKeys(data)
        var made = []
        var starts = []
        energyTrend.clear()
        distanceTrend.clear()
        hrMinTrend.clear()
        for (var i = 0; i < keys.length; ++i) {
            var key = keys[i]
            var hr = summary.hrMinMax ? summary.hrMinMax[key] : undefined
            var label = key === Logic.totalsKey ? qsTr("Total")
                                                 : Qt.formatDate(Logic.dayStart(key), helper.getDateFormat())
            var values = key === Logic.totalsKey ? Logic.shownTotals(data) : data[key]
            made.push({ key: key, label: label, cells: Logic.rowCells(values, hr, hasPressure) })
            if (key === Logic.totalsKey)
                continue
            var start = Logic.dayStart(key)
            starts.push(start)
            var x = start.getTime()
            energyTrend.append(x, Logic.number(data[key][Logic.totalEnergyColumn]))
            distanceTrend.append(x, Logic.number(data[key][Logic.distanceColumn]))
            hrMinTrend.append(x, Logic.number(hr ? hr.min : 0))
        }
        rows = made
        var axis = Logic.trendAxis(starts)
        if (axis) {
            trendAxis.min = axis.min
            trendAxis.max = axis.max
            trendAxis.tickCount = axis.tickCount
        }
    }

    function fillSoldierRows() {
        var model = kitModelOf()
        var id = selectedKitID
        var gender = String(model.getKitAttributeQML(id, MerelKitAttribute.ATTR_GENDER)).toLowerCase()
        soldierRows = [
            { key: qsTr("Gender"), value: gender === "female" ? qsTr("Female") : qsTr("Male") },
            { key: qsTr("Age"), value: model.getAge(id).value + " " + qsTr("years") },
            { key: qsTr("Weight"), value: model.getWeight(id).value + " " + qsTr("kg") },
            { key: qsTr("Height"), value: model.getHeight(id).value + " " + qsTr("cm") },
            { key: qsTr("Resting HR"), value: model.getRestingHR(id).value + " " + qsTr("bpm") },
            { key: qsTr("Maximum HR"), value: model.getMaxHR(id).value + " " + qsTr("bpm") },
            { key: qsTr("Resting Energy"), value: Logic.restingEnergyText(model.getREE(id)) }
        ]
    }

    // Shows one row's range ("totals" or a day) in the hourly, activity and heart-rate cards.
    function selectRange(index) {
        if (!measurementObj || index < 0 || index >= rows.length)
            return
        var key = rows[index].key
        selectedRow = index
        rangeKey = key
        var dayIndex = 0
        if (key === Logic.totalsKey) {
            rangeText = qsTr("Total")
            rangeFrom = measurementObj.MinSample
            rangeTo = measurementObj.MaxSample
            detailRangeLength = defaultRangeLength
            setCenterSampleNumber(rangeFrom, false)
        } else {
            rangeText = Qt.formatDate(Logic.dayStart(key), helper.getDateFormat())
            var samples = summary.samples && summary.samples[key] ? summary.samples[key] : ({ from: 0, to: 0 })
            rangeFrom = Number(samples.from)
            rangeTo = Number(samples.to)
            dayIndex = index + 1
            detailRangeLength = Math.max(1, rangeTo - rangeFrom)
            setCenterSampleNumber(Math.round((rangeFrom + rangeTo) / 2), false)
        }
        var model = chartsModel()
        fillHourly(model.getDistanceHours(measurementObj, deviceSerial, dayIndex))
        fillHistogram(model.getHrHistogram(measurementObj, deviceSerial, rangeFrom, rangeTo))
        fillZones(model.getHrZonesHistogram(measurementObj, selectedKitID, rangeFrom, rangeTo))
        fillActivities(dayData(key))
    }

    function fillHourly(hours) {
        hourly = Logic.hourlyPoints(hours)
        distanceSeries.clear()
        hrValidSeries.clear()
        activeSeries.clear()
        for (var hour = 0; hour < 24; ++hour) {
            distanceSeries.append(hour, hourly.distances[hour])
            hrValidSeries.append(hour, hourly.hrValidRatio[hour])
            activeSeries.append(hour, hourly.activityRatio[hour])
        }
    }

    function fillHistogram(bins) {
        var categories = chartsModel().getHrHistogramCategories()
        var values = []
        histogramLine.clear()
        for (var i = 0; i < categories.length; ++i) {
            var value = bins ? Logic.number(bins[categories[i]]) : 0
            values.push(value)
            histogramLine.append(Number(categories[i]), value)
        }
        var top = Logic.histogramTop(values)
        if (top !== null)
            histogramY.max = top
    }

    function fillZones(counts) {
        if (zonesPie.count === 0) {
            for (var made = 1; made <= 5; ++made) {
                var slice = zonesPie.append(helper.hrZoneString(made), 0)
                slice.color = Logic.zoneColors[made]
                slice.borderColor = "white"
            }
        }
        var values = []
        for (var zone = 0; zone <= 5; ++zone)
            values.push(counts ? Logic.number(counts[String(zone)]) : 0)
        zoneCounts = values
        for (var s = 0; s < zonesPie.count; ++s)
            zonesPie.at(s).value = values[s + 1]
        zonesPie.targetSize = Logic.pieSize(values.slice(1))
    }

    function fillActivities(day) {
        var times = []
        var energies = []
        for (var s = 0; s < sliceColumns.length && s < byTimePie.count; ++s) {
            byTimePie.at(s).value = Logic.number(day[sliceColumns[s].minutes])
            byEnergyPie.at(s).value = Logic.number(day[sliceColumns[s].energy])
            times.push(byTimePie.at(s).value)
            energies.push(byEnergyPie.at(s).value)
        }
        byTimePie.targetSize = Logic.pieSize(times)
        byEnergyPie.targetSize = Logic.pieSize(energies)
        var legend = []
        for (var c = 0; c <= 8; ++c) {
            var minutes = Logic.number(day[Logic.minutesColumn(c)])
            legend.push({ activityClass: c, color: Logic.classColors[c],
                          label: Logic.sliceLabel(columnLabel(Logic.minutesColumn(c))),
                          time: dashboardScripts.secsToHMString(minutes * 60, 2),
                          energy: Logic.kilojoules(day[Logic.energyColumn(c)]) })
        }
        classLegend = legend
        pullClass(chosenClass)
    }

    // A chosen class (not inactivity) stands out of both pies.
    function pullClass(activityClass) {
        chosenClass = activityClass
        for (var s = 0; s < byTimePie.count; ++s) {
            byTimePie.at(s).exploded = s + 1 === activityClass
            byEnergyPie.at(s).exploded = s + 1 === activityClass
        }
    }

    function pullZone(zone) {
        chosenZone = zone
        for (var s = 0; s < zonesPie.count; ++s)
            zonesPie.at(s).exploded = s + 1 === zone
    }

    function showHrExplanation() {
        if (!plotWindow || !plotWindow.explanationDialog)
            return
        var dialog = plotWindow.explanationDialog
        dialog.title = qsTr("Heart Rate Analysis")
        dialog.explanationText = qsTr("Training Zones are calculated individually with the resting and maximum heart rate. If the system can't determine the resting heart rate, it assumes 50bpm. The default maximum heart rate of (220 - age) is overrided if any higher is found in the data\n\nZone Ranges are:\nResting:\t 0-50%\nVery Light:\t50-60%\nLight:\t60-70%\nModerate:\t70-80%\nHard:\t80-90%\nMaximum:\t90-100%")
        dialog.show()
    }

    actionBar.visible: false

    Component.onCompleted: {
        plotterBar.visible = false
        sidebarTrackLegends.visible = false
        sidebarZoomControls.visible = false
        sidebarAnnotations.title = qsTr("Soldier Information")
        sidebarAnnotations.visible = true
        if (plotWindow)
            plotWindow.registerPlotterController(dashboard)
    }

    Connections {
        target: dashboard.plotWindow
        function onRequestReplot() { dashboard.reload() }
    }

    Scripts {
        id: dashboardScripts
    }

    // The person's values, in the sidebar's annotation section.
    Column {
        objectName: "soldierInformation"
        parent: dashboard.sidebarAnnotations
        width: parent ? parent.width : 0

        Repeater {
            model: dashboard.soldierRows
            delegate: Row {
                objectName: "soldierRow"
                spacing: dp(8)
                Label { width: dp(110); text: modelData.key; color: Theme.light.subTextColor; wrapMode: Text.Wrap }
                Label { objectName: "soldierValue"; text: modelData.value }
            }
        }
    }

    Flickable {
        id: cards
        objectName: "dashboardCards"
        anchors { left: parent.left; top: parent.top; right: sidebar.left; bottom: parent.bottom }
        contentHeight: cardFlow.height + dp(20)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        QQC2.ScrollBar.vertical: QQC2.ScrollBar {}

        readonly property int perRow: Logic.cardsPerRow(width, dp(600))
        readonly property real cardWidth: Logic.cardWidth(width, perRow, dp(10), dp(800))
        // Cards too narrow for a chart's axis titles beside its axes: the charts with a left
        // and a right axis show them over the plot (AxisTitles).
        readonly property bool narrowCharts: cardWidth < dp(480)

        Flow {
            id: cardFlow
            x: dp(10)
            y: dp(10)
            width: cards.width - dp(20)
            spacing: dp(10)

            DashboardCard {
                objectName: "weeklySummaryCard"
                width: cards.cardWidth
                title: qsTr("Weekly Summary")

                // Each column as wide as its widest text; where the card is narrower than the
                // columns the table scrolls sideways instead of cutting its texts.
                Flickable {
                    id: tableFlick
                    objectName: "weeklyTable"
                    anchors.fill: parent
                    contentWidth: table.width
                    contentHeight: table.height
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    QQC2.ScrollBar.vertical: QQC2.ScrollBar {}
                    QQC2.ScrollBar.horizontal: QQC2.ScrollBar {}

                    Label {
                        id: cellProbe
                        visible: false
                        style: "caption"
                        font.weight: Font.Medium
                    }
                    FontMetrics {
                        id: cellMetrics
                        font: cellProbe.font
                    }

                    Column {
                        id: table
                        objectName: "weeklyTableColumns"
                        readonly property real firstWidth: {
                            var widest = dp(80)
                            for (var r = 0; r < dashboard.rows.length; ++r)
                                widest = Math.max(widest, Math.ceil(cellMetrics.advanceWidth(dashboard.rows[r].label)) + dp(8))
                            return widest
                        }
                        readonly property real widestCell: {
                            var widest = dp(56)
                            for (var h = 1; h < dashboard.tableHeaders.length; ++h)
                                widest = Math.max(widest, Math.ceil(cellMetrics.advanceWidth(dashboard.tableHeaders[h])) + dp(8))
                            for (var r = 0; r < dashboard.rows.length; ++r) {
                                var cells = dashboard.rows[r].cells
                                for (var c = 0; c < cells.length; ++c)
                                    widest = Math.max(widest, Math.ceil(cellMetrics.advanceWidth(cells[c])) + dp(8))
                            }
                            return widest
                        }
                        readonly property int cellCount: Math.max(1, dashboard.tableHeaders.length - 1)
                        readonly property real cellWidth: Math.max(widestCell, (tableFlick.width - firstWidth) / cellCount)
                        width: firstWidth + cellCount * cellWidth

                        Row {
                            Repeater {
                                model: dashboard.tableHeaders
                                delegate: Label {
                                    width: index === 0 ? table.firstWidth : table.cellWidth
                                    text: modelData
                                    style: "caption"
                                    font.weight: Font.Medium
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        Repeater {
                            objectName: "summaryRows"
                            model: dashboard.rows
                            delegate: Rectangle {
                                objectName: "summaryRow"
                                property var entry: modelData
                                width: table.width
                                height: dp(24)
                                color: index === dashboard.selectedRow ? Qt.lighter(Theme.accentColor, 2.2) : "transparent"
                                Row {
                                    anchors.verticalCenter: parent.verticalCenter
                                    Label { width: table.firstWidth; text: modelData.label; elide: Text.ElideRight; style: "caption" }
                                    Repeater {
                                        model: modelData.cells
                                        delegate: Label { objectName: "summaryCell"; width: table.cellWidth; text: modelData; elide: Text.ElideRight; style: "caption" }
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: dashboard.selectRange(index)
                                }
                            }
                        }
                    }
                }
            }

            DashboardCard {
                objectName: "weeklyTrendCard"
                width: cards.cardWidth
                title: qsTr("Weekly Trend")

                AxisTitles {
                    id: trendTitles
                    objectName: "trendAxisTitles"
                    visible: cards.narrowCharts
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    leftTitle: qsTr("Energy [kJ], Distance [m]")
                    rightTitle: qsTr("Heart Rate [bpm]")
                }
                ChartView {
                    id: trendView
                    objectName: "trendChart"
                    anchors { left: parent.left; right: parent.right; bottom: trendLegend.top }
                    anchors.top: trendTitles.visible ? trendTitles.bottom : parent.top
                    antialiasing: true
                    legend.visible: false
                    margins { top: 0; bottom: 0; left: 0; right: 0 }

                    DateTimeAxis {
                        id: trendAxis
                        format: helper.getDateFormat()
                        gridVisible: false
                        tickCount: 3
                    }
                    ValueAxis {
                        id: trendLeft
                        min: 0
                        max: 50000
                        tickCount: 6
                        labelFormat: "%d"
                        titleVisible: !trendTitles.visible
                        // On two lines beside the axis: a plot of a card this high is too short
                        // for it on one.
                        titleText: Logic.brokenLines(trendTitles.leftTitle, ", ")
                    }
                    ValueAxis {
                        id: trendRight
                        min: 30
                        max: 80
                        tickCount: 6
                        labelFormat: "%d"
                        titleVisible: !trendTitles.visible
                        titleText: trendTitles.rightTitle
                    }
                    SplineSeries {
                        id: energyTrend
                        name: qsTr("Energy [kJ]")
                        axisX: trendAxis
                        axisY: trendLeft
                        pointsVisible: true
                    }
                    SplineSeries {
                        id: distanceTrend
                        name: qsTr("Distance [m]")
                        axisX: trendAxis
                        axisY: trendLeft
                        pointsVisible: true
                    }
                    SplineSeries {
                        id: hrMinTrend
                        name: qsTr("HR Min [bpm]")
                        axisX: trendAxis
                        axisYRight: trendRight
                        pointsVisible: true
                    }
                }
                ChartLegend {
                    id: trendLegend
                    objectName: "trendLegend"
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    series: [energyTrend, distanceTrend, hrMinTrend]
                }
            }

            DashboardCard {
                objectName: "hourlyCard"
                width: cards.cardWidth
                title: qsTr("Hourly Statistics") + " " + dashboard.rangeText

                FontMetrics {
                    id: hourLabel
                    font: hourAxis.labelsFont
                }

                AxisTitles {
                    id: hourlyTitles
                    objectName: "hourlyAxisTitles"
                    visible: cards.narrowCharts
                    anchors { left: parent.left; right: parent.right; top: parent.top }
                    leftTitle: qsTr("Distance [m]")
                    rightTitle: qsTr("Ratio")
                }
                ChartView {
                    id: hourlyView
                    objectName: "hourlyChart"
                    anchors { left: parent.left; right: parent.right; bottom: hourlyLegend.top }
                    anchors.top: hourlyTitles.visible ? hourlyTitles.bottom : parent.top
                    antialiasing: true
                    legend.visible: false
                    margins { top: 0; bottom: 0; left: 0; right: 0 }

                    // Every hour of the day, the last one (23:00) included; labelled every hour,
                    // or every few hours where the plot is too narrow for 24 labels.
                    ValueAxis {
                        id: hourAxis
                        objectName: "hourAxis"
                        min: 0
                        max: 23
                        tickType: ValueAxis.TicksDynamic
                        tickAnchor: 0
                        tickInterval: Logic.hourStep(hourlyView.plotArea.width, hourLabel.height + dp(10))
                        labelFormat: "%02d:00"
                        labelsAngle: -90
                        labelsFont.pixelSize: dp(10)
                    }
                    LogValueAxis {
                        id: distanceAxis
                        min: 1
                        max: 10000
                        base: 10
                        labelFormat: "%d"
                        titleVisible: !hourlyTitles.visible
                        titleText: hourlyTitles.leftTitle
                    }
                    ValueAxis {
                        id: ratioAxis
                        min: 0
                        max: 1
                        tickCount: 6
                        titleVisible: !hourlyTitles.visible
                        titleText: hourlyTitles.rightTitle
                    }
                    LineSeries {
                        id: distanceSeries
                        name: qsTr("Distance [m]")
                        axisX: hourAxis
                        axisY: distanceAxis
                        pointsVisible: true
                    }
                    LineSeries {
                        id: hrValidSeries
                        name: qsTr("HR Valid Ratio")
                        color: "DeepSkyBlue"
                        axisX: hourAxis
                        axisYRight: ratioAxis
                        pointsVisible: true
                    }
                    LineSeries {
                        id: activeSeries
                        name: qsTr("Active Ratio")
                        color: "OrangeRed"
                        axisX: hourAxis
                        axisYRight: ratioAxis
                        pointsVisible: true
                    }
                }
                ChartLegend {
                    id: hourlyLegend
                    objectName: "hourlyLegend"
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    series: [distanceSeries, hrValidSeries, activeSeries]
                }
            }

            DashboardCard {
                objectName: "activitiesCard"
                width: cards.cardWidth
                title: qsTr("Activities") + " " + dashboard.rangeText

                Label {
                    id: classProbe
                    visible: false
                    style: "caption"
                }
                FontMetrics {
                    id: classMetrics
                    font: classProbe.font
                }

                Row {
                    id: activitiesRow
                    anchors.fill: parent
                    // Beside the pies the legend is at least dp(280) wide, wider where a class's
                    // name needs it beside the time and energy columns (dp(156) with the colour).
                    readonly property real legendWidth: {
                        var labels = dashboard.classLegend.map(function(entry) { return entry.label })
                        var widest = Logic.widest(labels, function(label) { return classMetrics.advanceWidth(label) })
                        return Math.max(dp(280), Math.ceil(widest) + dp(158))
                    }
                    // A narrow card shows the legend alone, at its full width: it holds the
                    // pies' values as text.
                    readonly property bool piesShown: width - legendWidth >= dp(160)
                    readonly property real pieWidth: piesShown ? (width - legendList.width) / 2 : 0

                    ChartView {
                        visible: parent.piesShown
                        width: parent.pieWidth
                        height: parent.height
                        title: qsTr("By Time")
                        legend.visible: false
                        antialiasing: true
                        margins { top: 0; bottom: 0; left: 0; right: 0 }
                        PieSeries {
                            id: byTimePie
                            property real targetSize: 0
                            size: targetSize
                            Behavior on size { NumberAnimation { duration: 200 } }
                        }
                        // An empty pie draws nothing at all: it says so.
                        Label {
                            objectName: "byTimePieEmpty"
                            visible: byTimePie.targetSize === 0
                            anchors.centerIn: parent
                            width: parent.width - dp(8)
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            style: "caption"
                            text: qsTr("No activity time in this range yet")
                        }
                    }
                    ChartView {
                        visible: parent.piesShown
                        width: parent.pieWidth
                        height: parent.height
                        title: qsTr("By PAEE")
                        legend.visible: false
                        antialiasing: true
                        margins { top: 0; bottom: 0; left: 0; right: 0 }
                        PieSeries {
                            id: byEnergyPie
                            property real targetSize: 0
                            size: targetSize
                            Behavior on size { NumberAnimation { duration: 200 } }
                        }
                        // An empty pie draws nothing at all: it says so.
                        Label {
                            objectName: "byEnergyPieEmpty"
                            visible: byEnergyPie.targetSize === 0
                            anchors.centerIn: parent
                            width: parent.width - dp(8)
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            style: "caption"
                            text: qsTr("No activity energy in this range yet")
                        }
                    }
                    ListView {
                        id: legendList
                        objectName: "classLegend"
                        width: activitiesRow.piesShown ? activitiesRow.legendWidth : activitiesRow.width
                        height: parent.height
                        clip: true
                        model: dashboard.classLegend
                        delegate: Rectangle {
                            objectName: "classLegendRow"
                            width: legendList.width
                            height: dp(24)
                            color: modelData.activityClass === dashboard.chosenClass ? Qt.lighter(Theme.accentColor, 2.2) : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: dp(6)
                                Rectangle {
                                    width: dp(14); height: dp(14)
                                    color: modelData.color
                                    border.color: Theme.light.dividerColor
                                }
                                Label { objectName: "classLabel"; width: Math.max(dp(60), legendList.width - dp(156)); text: modelData.label; elide: Text.ElideRight; style: "caption" }
                                Label { objectName: "classTime"; width: dp(60); text: modelData.time; style: "caption" }
                                Label { objectName: "classEnergy"; width: dp(60); text: modelData.energy; style: "caption" }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.pullClass(modelData.activityClass)
                            }
                        }
                    }
                }
            }

            DashboardCard {
                id: hrCard
                objectName: "hrAnalysisCard"
                width: cards.cardWidth
                title: qsTr("HR Analysis") + " " + dashboard.rangeText
                infoVisible: true
                // A narrow card puts the histogram over the zones: side by side the histogram
                // needs about dp(280) for its ticks and titles and the pie dp(150), or their texts
                // are cut and the pie shrinks to a dot.
                readonly property bool stacked: hrBody.chartWidth < dp(430)
                readonly property real zonesHeight: dp(180)
                height: stacked ? dp(330) + zonesHeight + dp(8) : dp(330)
                onInfoClicked: dashboard.showHrExplanation()

                Item {
                    id: hrBody
                    anchors.fill: parent
                    readonly property real chartWidth: Math.max(0, width - zoneList.width)

                    ChartView {
                        id: histogramView
                        objectName: "hrHistogram"
                        width: hrCard.stacked ? parent.width : parent.chartWidth * 0.65
                        height: hrCard.stacked ? parent.height - zonesView.height - dp(8) : parent.height
                        title: qsTr("Histogram")
                        legend.visible: false
                        antialiasing: true
                        margins { top: 0; bottom: 0; left: 0; right: 0 }
                        ValueAxis {
                            id: histogramX
                            min: 40
                            max: 200
                            tickCount: 9
                            minorTickCount: 1
                            labelFormat: "%d"
                            labelsFont.pixelSize: dp(9)
                            titleText: qsTr("Heart Rate [bpm]")
                        }
                        ValueAxis {
                            id: histogramY
                            min: 0
                            max: 1
                            labelFormat: "%.2f"
                            titleText: qsTr("Distribution")
                        }
                        AreaSeries {
                            name: qsTr("Histogram")
                            axisX: histogramX
                            axisY: histogramY
                            color: "#708090BB"
                            borderColor: "darkslategray"
                            borderWidth: dp(2)
                            upperSeries: LineSeries { id: histogramLine }
                        }
                    }
                    ChartView {
                        id: zonesView
                        objectName: "zonesChart"
                        x: hrCard.stacked ? 0 : histogramView.width
                        y: hrCard.stacked ? parent.height - height : 0
                        width: hrCard.stacked ? parent.chartWidth : parent.chartWidth * 0.35
                        height: hrCard.stacked ? hrCard.zonesHeight : parent.height
                        title: qsTr("Training Zones")
                        legend.visible: false
                        antialiasing: true
                        margins { top: 0; bottom: 0; left: 0; right: 0 }
                        PieSeries {
                            id: zonesPie
                            property real targetSize: 0
                            size: targetSize
                            Behavior on size { NumberAnimation { duration: 200 } }
                        }
                    }
                    ListView {
                        id: zoneList
                        objectName: "zoneLegend"
                        x: parent.width - width
                        y: zonesView.y
                        width: dp(170)
                        height: zonesView.height
                        clip: true
                        model: 6
                        delegate: Rectangle {
                            objectName: "zoneLegendRow"
                            width: dp(170)
                            height: dp(24)
                            color: index === dashboard.chosenZone ? Qt.lighter(Theme.accentColor, 2.2) : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: dp(6)
                                Rectangle {
                                    width: dp(14); height: dp(14)
                                    color: Logic.zoneColors[index]
                                    border.color: Theme.light.dividerColor
                                }
                                Label { width: dp(80); text: helper.hrZoneString(index); elide: Text.ElideRight; style: "caption" }
                                Label {
                                    objectName: "zoneTime"
                                    text: dashboardScripts.secsToHMString(2 * dashboard.zoneCounts[index], 2)
                                    style: "caption"
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: dashboard.pullZone(index)
                            }
                        }
                    }
                }
            }
        }
    }
}
