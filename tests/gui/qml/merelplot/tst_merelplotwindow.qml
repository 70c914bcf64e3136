import QtQuick 2.15
import QtTest 1.2
import TrackEnum 1.0

// The plot window of a kit that the activity processor processed (tests/gui/tst_merelplotwindow
// writes its raw recording over midnight): the numbers the dashboard and the detailed data show
// are checked against the processed tracks, and the window's screenshots are saved when the
// runner names a folder.
TestCase {
    id: testCase
    name: "MerelPlotWindow"
    when: windowShown

    // What the row set going on the worker threads runs before the next row starts.
    function cleanup() {
        testSupport.drainWorkers()
    }

    // Measures a label of the detailed data's time axis.
    TextMetrics { id: timeLabel }
    // Measures the texts of the heart-rate card's charts.
    TextMetrics { id: chartText }

    property QtObject measurement: null
    property var plotWindow: null
    property string measurementId: ""
    property var daily: []

    // Every item below `item` for which `accepts` holds, in the order of the tree.
    function collect(item, accepts, out) {
        if (!item)
            return out
        if (accepts(item))
            out.push(item)
        var kids = item.children
        for (var i = 0; i < kids.length; ++i)
            collect(kids[i], accepts, out)
        return out
    }

    function findAll(item, name, out) {
        return collect(item, function(candidate) { return candidate.objectName === name }, out)
    }

    // The first item below `item` for which `accepts` holds, or null.
    function findWhere(item, accepts) {
        return collect(item, accepts, [])[0] || null
    }

    function textWidth(text, font) {
        chartText.font = font
        chartText.text = text
        return chartText.width
    }

    // The faults of the heart-rate card's layout: a tick label or a title that its chart would
    // cut short, a pie too small to read, parts overlapping or outside the card.
    function hrCardFaults(dashboard) {
        var card = findAll(dashboard, "hrAnalysisCard", [])[0]
        var histogram = findWhere(card, function(item) { return item.title === "Histogram" })
        var zones = findWhere(card, function(item) { return item.title === "Training Zones" })
        var legend = findAll(card, "zoneLegend", [])[0]
        var faults = []
        var axis = histogram.axisX(histogram.series(0))
        var room = histogram.plotArea.width / (axis.tickCount - 1)
        if (room < textWidth("200", axis.labelsFont))
            faults.push("a tick label of " + textWidth("200", axis.labelsFont) + " px, " + room + " px between ticks")
        if (histogram.plotArea.width < textWidth(axis.titleText, axis.titleFont))
            faults.push("the axis title is cut in " + histogram.plotArea.width + " px")
        var charts = [histogram, zones]
        for (var c = 0; c < charts.length; ++c) {
            if (charts[c].width < textWidth(charts[c].title, charts[c].titleFont))
                faults.push(charts[c].title + " is cut in " + charts[c].width + " px")
        }
        var pie = Math.min(zones.plotArea.width, zones.plotArea.height)
        if (pie < 100)
            faults.push("the pie's area is " + pie + " px")
        var parts = [histogram, zones, legend]
        var rects = parts.map(function(part) {
            var at = part.mapToItem(card, 0, 0)
            return { left: at.x, top: at.y, right: at.x + part.width, bottom: at.y + part.height, name: part.title || part.objectName }
        })
        for (var i = 0; i < rects.length; ++i) {
            var r = rects[i]
            if (r.left < -0.5 || r.top < -0.5 || r.right > card.width + 0.5 || r.bottom > card.height + 0.5)
                faults.push(r.name + " spans " + r.left + ".." + r.right + ", " + r.top + ".." + r.bottom + " of " + card.width + " x " + card.height)
            for (var j = i + 1; j < rects.length; ++j) {
                var o = rects[j]
                if (Math.min(r.right, o.right) - Math.max(r.left, o.left) > 0.5 && Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top) > 0.5)
                    faults.push(r.name + " overlaps " + o.name)
            }
        }
        return faults
    }

    // The texts under root that are shown cut short: a visible label elided, or a chart's title,
    // axis text or legend entry that the chart ended with "..." for want of room (a rotated tick
    // label so cut reads as a vertical ellipsis).
    function cutTexts(root) {
        var cut = []
        var charts = testSupport.chartTexts(root)
        for (var c = 0; c < charts.length; ++c) {
            for (var t = 0; t < charts[c].texts.length; ++t) {
                if (charts[c].texts[t].indexOf("...") >= 0)
                    cut.push(charts[c].chart + ": " + charts[c].texts[t])
            }
        }
        collect(root, function(item) { return item.truncated === true && item.visible }, [])
            .forEach(function(label) { cut.push(label.text + " is elided in " + label.width + " px") })
        return cut
    }

    // The texts a chart under root shows, each on one line.
    function chartShows(root, chart) {
        var charts = testSupport.chartTexts(root).filter(function(entry) { return entry.chart === chart })
        return charts.length === 1 ? charts[0].texts.map(function(text) { return text.replace(/\s+/g, " ") }) : []
    }

    function shownTexts(item, name) {
        return findAll(item, name, []).map(function(label) { return label.text })
    }

    function hoursMinutes(minutes) {
        var total = Math.round(minutes)
        return Math.floor(total / 60) + "h " + (total % 60) + "m"
    }

    function save(name) {
        var dir = testSupport.screenshotDir()
        if (dir.length === 0)
            return
        wait(600)
        grabImage(plotWindow.contentItem).save(dir + "/" + name + ".png")
    }

    function summaryRowItems() {
        return findAll(plotWindow.dashboard, "summaryRow", [])
    }

    function initTestCase() {
        measurementId = testSupport.makeProcessedKit()
        verify(measurementId.length > 0, "the kit was processed")
        measurement = measurementsModel.getByIdString(measurementId)
        verify(measurement)
        // The statistics lie at the end of each day; the vector at the first sample opens the
        // recording and holds nothing.
        var stats = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_DAILY_STAT)
        verify(stats.length > 0 && stats[0].n === 0)
        for (var c = 0; c < stats[0].v.length; ++c)
            compare(stats[0].v[c], 0)
        daily = stats.slice(1)
        compare(daily.length, 2, "the recording spans two days")
        var component = Qt.createComponent("qrc:/qml/Screens/MEREL/PlotterWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        plotWindow = component.createObject(null, { measurementObj: measurement, selectedKitID: testSupport.kitId() })
        verify(plotWindow)
        // Wide enough for two cards a row: every card shows in the screenshots.
        plotWindow.width = 1600
        plotWindow.height = 1400
        tryVerify(function() { return plotWindow.dashboard.rows.length === 3 }, 20000)
    }

    function cleanupTestCase() {
        if (plotWindow)
            plotWindow.destroy()
        wait(50)
    }

    function test_a_windowTakesTheKit() {
        compare(plotWindow.deviceSerial, testSupport.hipSerial())
        compare(plotWindow.plotterControllers.length, 2)
        compare(plotWindow.dashboard.measurementObj, measurement)
        compare(plotWindow.detailDataPlot.deviceSerial, testSupport.hipSerial())
        compare(plotWindow.dashboard.kitName, "Ana")
        verify(plotWindow.title.indexOf("Visualization") > 0)
    }

    // Each day's row and the total against the processed daily statistics, as shown.
    function test_b_weeklySummaryShowsTheDailyStatistics() {
        var dashboard = plotWindow.dashboard
        verify(dashboard.hasPressure)
        compare(dashboard.tableHeaders, ["Range", "Energy", "PAEE", "Active", "HR Time", "Distance",
                                         "Altitude Diff", "HR Min", "HR Max"])
        var rows = summaryRowItems()
        compare(rows.length, 3)
        // The total row adds up the days' cells as shown: each column of each day rounded as its
        // cell shows it, then summed.
        var totals = []
        for (var c = 0; c < 34; ++c) {
            var shown = function(v) { return c === 33 ? -Math.round(Math.abs(v)) : Math.round(v) }
            totals.push(shown(daily[0].v[c]) + shown(daily[1].v[c]))
        }
        var expectedDays = [daily[0].v, daily[1].v, totals]
        for (var r = 0; r < 3; ++r) {
            var v = expectedDays[r]
            var cells = shownTexts(rows[r], "summaryCell")
            compare(cells.slice(0, 6), [Math.round(v[31]) + " kJ", Math.round(v[30]) + " kJ",
                                        hoursMinutes(v[0]), hoursMinutes(v[1]), Math.round(v[29]) + " m",
                                        "↑" + Math.round(v[32]) + " / ↓" + Math.round(Math.abs(v[33]))],
                    "row " + r)
        }
        verify(totals[31] > 0 && totals[29] > 0, "energy and distance were computed")
        compare(rows[0].entry.label, Qt.formatDate(new Date(2026, 5, 10), helper.getDateFormat()))
        compare(rows[1].entry.label, Qt.formatDate(new Date(2026, 5, 11), helper.getDateFormat()))
        compare(rows[2].entry.label, "Total")

        // The highest heart rate of the whole recording is the 2-second average's highest.
        var hr = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_HEARTRATE_AVG_2s)
        var highest = 0
        for (var i = 0; i < hr.length; ++i)
            highest = Math.max(highest, hr[i].v)
        verify(highest > 90)
        compare(shownTexts(rows[2], "summaryCell")[7], Math.round(highest) + " bpm")
    }

    // The recording starts at 23:00: on its first day only the last hour of the day holds
    // distance, and the hourly chart shows it at 23:00.
    function test_c_hourlyChartShowsHour23() {
        var dashboard = plotWindow.dashboard
        var rows = summaryRowItems()
        mouseClick(rows[0])
        compare(dashboard.selectedRow, 0)
        compare(dashboard.rangeText, Qt.formatDate(new Date(2026, 5, 10), helper.getDateFormat()))
        var series = dashboard.distanceSeries
        compare(series.count, 24)
        var last = series.at(23)
        compare(last.x, 23)
        // Hour samples are numbered from 1 (0:00 to 1:00): the first day's hour 23 is sample 24.
        var hours = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_DISTANCE_PER_HOUR)
        var hour23 = hours.filter(function(h) { return h.n === 24 })
        compare(hour23.length, 1)
        compare(last.y, Math.max(1, Math.round(hour23[0].v)))
        verify(last.y > 0.95 * daily[0].v[29], "the day's distance lies in its last hour")
        for (var hour = 0; hour < 23; ++hour)
            compare(series.at(hour).y, 1, "hour " + hour + " without distance sits at 1 m")
        // The point lies inside the plot area, not beyond the axis.
        verify(dashboard.hourAxis.min <= 0 && dashboard.hourAxis.max >= 23)
        var chart = dashboard.hourlyChart
        var position = chart.mapToPosition(Qt.point(23, last.y), series)
        verify(position.x <= chart.plotArea.x + chart.plotArea.width + 0.5, "hour 23 is drawn")
        verify(position.x > chart.plotArea.x + chart.plotArea.width * 0.9)
        save("dashboard-first-day")
    }

    // The pies and the class legend show the chosen range's minutes and energies per class; the
    // zone pie the 2-second epochs per zone of the processed zones.
    function test_d_activitiesAndZonesOfTheRange() {
        var dashboard = plotWindow.dashboard
        var rows = summaryRowItems()
        mouseClick(rows[1])
        compare(dashboard.selectedRow, 1)
        var day = daily[1].v
        for (var c = 1; c <= 8; ++c) {
            compare(dashboard.byTimePie.at(c - 1).value, day[2 + c], "minutes of class " + c)
            compare(dashboard.byEnergyPie.at(c - 1).value, day[20 + c], "energy of class " + c)
        }
        // The classes are named by their minutes columns' labels.
        var names = shownTexts(plotWindow.dashboard, "classLabel")
        compare(names.length, 9)
        compare(names[0], "Inactivity")
        compare(names[2], "Walking")
        compare(dashboard.byTimePie.at(1).label, names[2])
        var legendEnergies = shownTexts(plotWindow.dashboard, "classEnergy")
        compare(legendEnergies.length, 9)
        for (var k = 0; k <= 8; ++k)
            compare(legendEnergies[k], Math.round(day[20 + k]) + " kJ")

        mouseClick(rows[2])
        var zones = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_HR_ZONES)
        var counts = [0, 0, 0, 0, 0, 0]
        for (var i = 0; i < zones.length; ++i)
            counts[Math.floor(zones[i].v)] += 1
        compare(dashboard.zoneCounts, counts)
        for (var z = 1; z <= 5; ++z)
            compare(dashboard.zonesPie.at(z - 1).value, counts[z])
        verify(counts[2] + counts[3] > 0, "the march reached the training zones")
        tryCompare(dashboard.zonesPie, "size", 0.8)

        // The histogram holds one share per 5-bpm bin from 40 to 200; its axis ends on the next
        // multiple of 0.2 above the largest share.
        compare(dashboard.histogramLine.count, 33)
        var largest = 0
        var sum = 0
        for (var b = 0; b < 33; ++b) {
            largest = Math.max(largest, dashboard.histogramLine.at(b).y)
            sum += dashboard.histogramLine.at(b).y
        }
        verify(largest > 0 && sum <= 1.0000001)
        verify(dashboard.histogramYAxis.max >= largest && dashboard.histogramYAxis.max - largest < 0.2 + 1e-9)
    }

    // A chosen class stands out of both activity pies, a chosen zone out of the zone pie;
    // the info button explains the zones.
    function test_da_choosingPullsSlicesOut() {
        var dashboard = plotWindow.dashboard
        mouseClick(findAll(dashboard, "classLegendRow", [])[3])
        for (var s = 0; s < 8; ++s) {
            compare(dashboard.byTimePie.at(s).exploded, s === 2, "time slice " + s)
            compare(dashboard.byEnergyPie.at(s).exploded, s === 2, "energy slice " + s)
        }
        mouseClick(findAll(dashboard, "zoneLegendRow", [])[3])
        for (var z = 0; z < 5; ++z)
            compare(dashboard.zonesPie.at(z).exploded, z === 2, "zone slice " + z)
        var info = findAll(dashboard, "hrAnalysisCard", [])[0]
        mouseClick(findAll(info, "cardInfoButton", [])[0])
        var dialog = plotWindow.explanationDialog
        tryCompare(dialog, "visible", true)
        compare(dialog.title, "Heart Rate Analysis")
        verify(dialog.explanationText.indexOf("Moderate:\t70-80%") > 0)
        dialog.close()
        tryCompare(dialog, "visible", false)
    }

    function test_e_soldierInformation() {
        var values = shownTexts(plotWindow.dashboard, "soldierValue")
        compare(values.length, 7)
        compare(values.slice(0, 4), ["Female", "31 years", "75 kg", "180 cm"])
        verify(/^\d+ bpm$/.test(values[4]), values[4])
        verify(/^\d+ bpm$/.test(values[5]), values[5])
        verify(/^\d+\.\d kJ\/min$/.test(values[6]), values[6])
        compare(plotWindow.dashboard.sidebarAnnotations.title, "Soldier Information")
    }

    function test_f_trendHasOnePointPerDay() {
        var dashboard = plotWindow.dashboard
        compare(dashboard.energyTrend.count, 2)
        compare(dashboard.energyTrend.at(0).y, daily[0].v[31])
        compare(dashboard.distanceTrend.at(1).y, daily[1].v[29])
        compare(dashboard.trendAxis.tickCount, 2)
        mouseClick(summaryRowItems()[2])
        save("dashboard-total")
    }

    // The detailed data: the total energy line and the activity markers hold the processed
    // tracks' values over the whole recording.
    function test_g_detailedData() {
        plotWindow.tabbedPage.selectedTabIndex = 1
        var detail = plotWindow.detailDataPlot
        compare(detail.detailRangeLength, measurement.MaxSample - measurement.MinSample)
        compare(plotWindow.plotterDetailLength, detail.detailRangeLength)
        var energy = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_TOTAL_EE)
        var classes = testSupport.samplesOf(measurementId, testSupport.hipSerial(), TrackIDs.DSP_MEREL_CLASS_60s)
        verify(energy.length > 0 && classes.length > 0)
        var line = detail.activityChart.plotter.series("Total Energy")
        compare(line.name, "Total Energy")
        tryVerify(function() { return line.count >= energy.length }, 20000)
        tryVerify(function() { return detail.activitySeries.count >= classes.length }, 20000)
        var high = -Infinity
        var trackHigh = -Infinity
        for (var i = 0; i < line.count; ++i)
            high = Math.max(high, line.at(i).y)
        for (var j = 0; j < energy.length; ++j)
            trackHigh = Math.max(trackHigh, energy[j].v)
        compare(high, trackHigh)
        var shownClasses = {}
        for (var a = 0; a < detail.activitySeries.count; ++a)
            shownClasses[detail.activitySeries.at(a).y] = true
        var trackClasses = {}
        for (var t = 0; t < classes.length; ++t)
            trackClasses[classes[t].v] = true
        compare(Object.keys(shownClasses).sort(), Object.keys(trackClasses).sort())
        save("detailed-data")

        // Zoomed in to a few minutes, as a short recording shows, a marker stays within its
        // class's row instead of covering the chart.
        var chart = detail.activityChart.plotter
        var rowHeight = chart.plotArea.height / 9
        detail.detailRangeLength = 3 * 4200
        tryVerify(function() { return detail.activitySeries.markerSize > 0 })
        verify(detail.activitySeries.markerSize <= rowHeight + 0.5,
               "a marker of " + detail.activitySeries.markerSize + " px in rows of " + rowHeight + " px")
        detail.detailRangeLength = measurement.MaxSample - measurement.MinSample
    }

    // In a narrow window the weekly table scrolls sideways with every cell whole, and the
    // detailed data's range shows its start and end whole inside the bar.
    function test_i_narrowWindow_data() {
        return [
            { tag: "normal", width: 1600 },
            { tag: "narrow", width: 420 }
        ]
    }

    function test_i_narrowWindow(data) {
        plotWindow.minimumWidth = 0
        plotWindow.width = data.width
        plotWindow.tabbedPage.selectedTabIndex = 0
        var dashboard = plotWindow.dashboard
        tryVerify(function() { return Math.abs(dashboard.width - dashboard.parent.width) < 1 && dashboard.width <= data.width })
        var cells = findAll(dashboard, "summaryCell", [])
        verify(cells.length > 0)
        waitForItemPolished(cells[0].parent)
        for (var i = 0; i < cells.length; ++i)
            verify(!cells[i].truncated, "cell " + cells[i].text + " is cut in " + cells[i].width)
        var table = findAll(dashboard, "weeklyTable", [])[0]
        verify(table)
        if (data.width < 600)
            verify(table.contentWidth > table.width, "the table scrolls: " + table.contentWidth + " in " + table.width)
        var card = findAll(dashboard, "hrAnalysisCard", [])[0]
        tryVerify(function() { return card.width > 0 && card.width <= data.width })
        // The charts lay their plot areas out after their own resize: the faults are read again
        // until they are gone, and the last ones are the failure's text.
        var probe = { get faults() { return hrCardFaults(dashboard).join("; ") } }
        tryCompare(probe, "faults", "", 5000)
        // No card cuts a text short: not the charts' ticks, axis titles and legends, nor the
        // legends' and tables' labels.
        var cardList = findAll(dashboard, "dashboardCards", [])[0]
        var cutProbe = { get cut() { return cutTexts(cardList).join("; ") } }
        tryCompare(cutProbe, "cut", "", 5000)
        var hours = chartShows(cardList, "hourlyChart").filter(function(text) { return /^\d\d:00$/.test(text) })
        verify(hours.length >= 6, "the hours shown: " + hours.join(", "))
        // The charts' axis titles beside their axes, or in a narrow card over the plot.
        var axisTitles = [
            { chart: "trendChart", titles: "trendAxisTitles", left: "Energy [kJ], Distance [m]", right: "Heart Rate [bpm]" },
            { chart: "hourlyChart", titles: "hourlyAxisTitles", left: "Distance [m]", right: "Ratio" }
        ]
        for (var a = 0; a < axisTitles.length; ++a) {
            var expected = axisTitles[a]
            var titles = findAll(cardList, expected.titles, [])[0]
            var shown = titles.visible ? [findAll(titles, "leftAxisTitle", [])[0].text, findAll(titles, "rightAxisTitle", [])[0].text]
                                       : chartShows(cardList, expected.chart)
            verify(shown.indexOf(expected.left) >= 0 && shown.indexOf(expected.right) >= 0,
                   expected.chart + " shows " + shown.join(", "))
        }
        save("dashboard-" + data.tag)
        cardList.contentY = Math.max(0, cardList.contentHeight - cardList.height)
        save("dashboard-hr-" + data.tag)
        cardList.contentY = 0

        plotWindow.tabbedPage.selectedTabIndex = 1
        var bar = plotWindow.detailDataPlot.plotterBar
        tryVerify(function() { return bar.width > 0 && bar.width <= data.width })
        waitForItemPolished(findAll(bar, "offlineView", [])[0])
        var labels = [findAll(bar, "startLabel", [])[0], findAll(bar, "endLabel", [])[0]]
        for (var l = 0; l < labels.length; ++l) {
            var label = labels[l]
            verify(label.contentWidth <= label.width + 0.5, label.objectName + " " + label.contentWidth + " in " + label.width)
            var right = label.mapToItem(bar, label.width, 0).x
            verify(right <= bar.width + 0.5, label.objectName + " ends at " + right + " of " + bar.width)
        }
        // The chart shortens a time label to the room between two ticks: each must fit whole.
        var chart = plotWindow.detailDataPlot.activityChart.plotter
        var axis = chart.timeAxis
        tryVerify(function() { return chart.plotArea.width > 0 && chart.plotArea.width < data.width })
        timeLabel.font = axis.labelsFont
        timeLabel.text = Qt.formatDateTime(axis.max, axis.format)
        var room = chart.plotArea.width / (axis.tickCount - 1)
        verify(room >= timeLabel.width, "a time label of " + timeLabel.width + " px, " + room
            + " px between " + axis.tickCount + " ticks")
        // The activity classes' names whole beside the chart.
        var classProbe = { get cut() { return cutTexts(chart).join("; ") } }
        tryCompare(classProbe, "cut", "", 5000)
        var shown = chartShows(chart, chart.objectName)
        verify(shown.indexOf("March with Backpack") >= 0 && shown.indexOf("Intense Activity") >= 0,
               "the chart shows " + shown.join(", "))
        save("detailed-data-" + data.tag)
        plotWindow.width = 1600
    }

    // A window made without a measurement registers no page until it gets one.
    function test_h_pagesWaitForTheMeasurement() {
        var component = Qt.createComponent("qrc:/qml/Screens/MEREL/PlotterWindow.qml")
        var empty = component.createObject(null, { selectedKitID: testSupport.kitId() })
        verify(empty)
        wait(50)
        compare(empty.plotterControllers.length, 0)
        compare(empty.dashboard.measurementObj, null)
        empty.measurementObj = measurement
        compare(empty.plotterControllers.length, 2)
        tryCompare(empty.dashboard, "measurementObj", measurement)
        tryVerify(function() { return empty.dashboard.rows.length === 3 }, 20000)
        compare(empty.deviceSerial, testSupport.hipSerial())
        empty.destroy()
        wait(50)
    }
}
