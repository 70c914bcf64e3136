import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/Screens/MEREL/DashboardLogic.js" as Logic

// The dashboard's arithmetic: the rounding of every shown value, the order of the rows, the
// trend axis, the hourly points, the histogram's top, the card layout and the charts' labels.
TestCase {
    name: "DashboardLogic"

    // What the row set going on the worker threads runs before the next row starts.
    function cleanup() {
        testSupport.drainWorkers()
    }

    function test_shownValues_data() {
        return [
            { tag: "energy rounded", text: Logic.kilojoules(1234.5), expected: "1235 kJ" },
            { tag: "energy below half", text: Logic.kilojoules(99.49), expected: "99 kJ" },
            { tag: "no energy", text: Logic.kilojoules(undefined), expected: "0 kJ" },
            { tag: "minutes", text: Logic.hoursMinutes(125), expected: "2h 5m" },
            { tag: "minutes rounded before split", text: Logic.hoursMinutes(59.6), expected: "1h 0m" },
            { tag: "a whole day", text: Logic.hoursMinutes(1439.5), expected: "24h 0m" },
            { tag: "no minutes", text: Logic.hoursMinutes(0), expected: "0h 0m" },
            { tag: "distance", text: Logic.metres(1234.49), expected: "1234 m" },
            { tag: "altitude", text: Logic.altitudeText(12.6, -3.4), expected: "↑13 / ↓3" },
            { tag: "descent without sign", text: Logic.altitudeText(0, -250.5), expected: "↑0 / ↓251" },
            { tag: "heart rate", text: Logic.bpm(71.5), expected: "72 bpm" },
            { tag: "heart rate as text", text: Logic.bpm("95.2"), expected: "95 bpm" },
            { tag: "no heart rate", text: Logic.bpm(0), expected: " - " },
            { tag: "no heart rate as text", text: Logic.bpm("0"), expected: " - " },
            { tag: "resting energy one decimal", text: Logic.restingEnergyText(4), expected: "4.0 kJ/min" },
            { tag: "resting energy rounded", text: Logic.restingEnergyText(4.26), expected: "4.3 kJ/min" },
            { tag: "slice label", text: Logic.sliceLabel("PAEE per Class Walking"), expected: "Walking" },
            { tag: "slice label without prefix", text: Logic.sliceLabel("Walking"), expected: "Walking" }
        ]
    }

    function test_shownValues(data) {
        compare(data.text, data.expected)
    }

    function test_histogramTop_data() {
        return [
            { tag: "small share", values: [0.05, 0.01], expected: 0.2 },
            { tag: "exactly a step", values: [0.2], expected: 0.2 },
            { tag: "just above a step", values: [0.21], expected: 0.4 },
            { tag: "0.6 stays", values: [0.6], expected: 0.6 },
            { tag: "0.8 stays", values: [0.1, 0.8], expected: 0.8 },
            { tag: "largest counts", values: [0.35, 0.7, 0.1], expected: 0.8 },
            { tag: "everything", values: [1], expected: 1 },
            { tag: "all zero keeps the axis", values: [0, 0, 0], expected: null }
        ]
    }

    // Exactly the multiple of 0.2 (compare() would forgive 0.6000000000000001).
    function test_histogramTop(data) {
        var top = Logic.histogramTop(data.values)
        verify(top === data.expected, "top " + top + ", expected " + data.expected)
    }

    function test_rowsInDayOrderTotalLast() {
        var data = { "totals": {}, "1000000000": {}, "200000000": {}, "999999999": {} }
        compare(Logic.rowKeys(data), ["200000000", "999999999", "1000000000", "totals"])
        compare(Logic.rowKeys({}), [])
    }

    function test_rowCells_data() {
        var day = {}
        day[Logic.validCountMinutesColumn] = 90.2
        day[Logic.validHrMinutesColumn] = 61
        day[Logic.distanceColumn] = 5230.7
        day[Logic.activityEnergyColumn] = 812.5
        day[Logic.totalEnergyColumn] = 4120.4
        day[Logic.inclinationColumn] = 40.4
        day[Logic.declinationColumn] = -12.6
        return [
            { tag: "with air pressure", day: day, hr: { min: "55.4", max: "150.6" }, altitude: true,
              expected: ["4120 kJ", "813 kJ", "1h 30m", "1h 1m", "5231 m", "↑40 / ↓13", "55 bpm", "151 bpm"] },
            { tag: "without air pressure", day: day, hr: { min: 0, max: 0 }, altitude: false,
              expected: ["4120 kJ", "813 kJ", "1h 30m", "1h 1m", "5231 m", " - ", " - "] },
            { tag: "empty day", day: {}, hr: undefined, altitude: false,
              expected: ["0 kJ", "0 kJ", "0h 0m", "0h 0m", "0 m", " - ", " - "] }
        ]
    }

    function test_rowCells(data) {
        compare(Logic.rowCells(data.day, data.hr, data.altitude), data.expected)
    }

    // A summary of days (each {column: value}) with its own totals (the unrounded sums).
    function summaryOf(days) {
        var data = {}
        var totals = {}
        for (var i = 0; i < days.length; ++i) {
            data[String(1600000000 + i * 86400)] = days[i]
            for (var column in days[i])
                totals[column] = (totals[column] || 0) + days[i][column]
        }
        data[Logic.totalsKey] = totals
        return data
    }

    function day(column, value) {
        var d = {}
        d[column] = value
        return d
    }

    // Every summed cell of the total row is the days' cells as shown, added up: two days of
    // 5230.6 m and 10.6 m show 5231 m and 11 m, so the total shows 5242 m, not its own 5241.2 m
    // rounded. Cell index: 0 energy, 1 activity energy, 2 active time, 3 heart-rate time,
    // 4 distance, 5 altitude.
    function test_totalsAddUpAsShown_data() {
        return [
            { tag: "distance", days: [day(Logic.distanceColumn, 5230.6), day(Logic.distanceColumn, 10.6)],
              cell: 4, dayCells: ["5231 m", "11 m"], total: "5242 m" },
            { tag: "distance of a single day", days: [day(Logic.distanceColumn, 5933.4)],
              cell: 4, dayCells: ["5933 m"], total: "5933 m" },
            { tag: "energy", days: [day(Logic.totalEnergyColumn, 100.5), day(Logic.totalEnergyColumn, 200.5)],
              cell: 0, dayCells: ["101 kJ", "201 kJ"], total: "302 kJ" },
            { tag: "activity energy", days: [day(Logic.activityEnergyColumn, 0.6), day(Logic.activityEnergyColumn, 0.6),
                                             day(Logic.activityEnergyColumn, 0.6)],
              cell: 1, dayCells: ["1 kJ", "1 kJ", "1 kJ"], total: "3 kJ" },
            { tag: "active time", days: [day(Logic.validCountMinutesColumn, 59.6), day(Logic.validCountMinutesColumn, 59.6)],
              cell: 2, dayCells: ["1h 0m", "1h 0m"], total: "2h 0m" },
            { tag: "heart-rate time", days: [day(Logic.validHrMinutesColumn, 30.4), day(Logic.validHrMinutesColumn, 30.4)],
              cell: 3, dayCells: ["0h 30m", "0h 30m"], total: "1h 0m" },
            { tag: "climb and descent", days: [{ 32: 10.5, 33: -3.5 }, { 32: 10.5, 33: -3.5 }],
              cell: 5, dayCells: ["↑11 / ↓4", "↑11 / ↓4"], total: "↑22 / ↓8" }
        ]
    }

    function test_totalsAddUpAsShown(data) {
        var summary = summaryOf(data.days)
        var keys = Logic.rowKeys(summary)
        var shown = keys.slice(0, -1).map(function(key) { return Logic.rowCells(summary[key], undefined, true)[data.cell] })
        compare(shown, data.dayCells)
        compare(Logic.rowCells(Logic.shownTotals(summary), undefined, true)[data.cell], data.total)
    }

    // Without any day the total row shows the summary's totals; the heart rates are never summed.
    function test_totalsOfNoDays() {
        var summary = {}
        summary[Logic.totalsKey] = day(Logic.distanceColumn, 12.6)
        compare(Logic.rowCells(Logic.shownTotals(summary), { min: 50, max: 180 }, false),
                ["0 kJ", "0 kJ", "0h 0m", "0h 0m", "13 m", "50 bpm", "180 bpm"])
        compare(Logic.rowCells(Logic.shownTotals({}), undefined, false),
                ["0 kJ", "0 kJ", "0h 0m", "0h 0m", "0 m", " - ", " - "])
    }

    function test_classColumns_data() {
        return [
            { tag: "inactivity minutes", column: 2, activityClass: 0 },
            { tag: "intense minutes", column: 10, activityClass: 8 },
            { tag: "average energy of inactivity", column: 11, activityClass: 0 },
            { tag: "summed energy of walking", column: 22, activityClass: 2 }
        ]
    }

    function test_classColumns(data) {
        compare(Logic.classOfColumn(data.column), data.activityClass)
    }

    function test_energyLiesEighteenAfterMinutes() {
        for (var c = 0; c <= 8; ++c) {
            compare(Logic.energyColumn(c) - Logic.minutesColumn(c), 18)
            compare(Logic.classOfColumn(Logic.energyColumn(c)), c)
        }
    }

    function test_trendAxis() {
        var first = new Date(2026, 5, 10)
        var one = Logic.trendAxis([first])
        compare(one.tickCount, 3)
        compare(one.min.getTime(), new Date(2026, 5, 9).getTime())
        compare(one.max.getTime(), new Date(2026, 5, 11).getTime())

        var days = [first, new Date(2026, 5, 11), new Date(2026, 5, 12), new Date(2026, 5, 13)]
        var four = Logic.trendAxis(days)
        compare(four.tickCount, 4)
        compare(four.min.getTime(), new Date(2026, 5, 9, 21).getTime())
        compare(four.max.getTime(), new Date(2026, 5, 13, 3).getTime())
        compare(Logic.trendAxis([]), null)
    }

    function test_dayStartIsLocalMidnight() {
        var noon = new Date(2026, 5, 10, 12).getTime() / 1000
        compare(Logic.dayStart(String(noon)).getTime(), new Date(2026, 5, 10).getTime())
    }

    function test_hourlyPoints() {
        var points = Logic.hourlyPoints({ distances: { "0": 0.4, "5": 1234.6, "23": 980.2 },
                                          hrValidRatio: { "23": 0.5 }, activityRatio: { "0": 1 } })
        compare(points.distances.length, 24)
        compare(points.distances[0], 1)     // an hour without distance sits on the log axis at 1 m
        compare(points.distances[1], 1)     // a missing hour too
        compare(points.distances[5], 1235)
        compare(points.distances[23], 980)
        compare(points.hrValidRatio[23], 0.5)
        compare(points.activityRatio[0], 1)
        compare(points.activityRatio[23], 0)
    }

    function test_pieSize() {
        compare(Logic.pieSize([0, 0, 0]), 0)
        compare(Logic.pieSize([0, 3, 0]), 0.8)
    }

    // A minute's marker is 4200 samples wide, but never taller than its class's row: over a
    // short recording a minute spans hundreds of pixels.
    function test_markerSize_data() {
        return [
            { tag: "a long range: a minute's width", plotWidth: 1000, length: 4200000, rowHeight: 40, size: 1 },
            { tag: "ten minutes", plotWidth: 1000, length: 42000, rowHeight: 40, size: 40 },
            { tag: "a short recording: its class's row", plotWidth: 800, length: 8400, rowHeight: 40, size: 40 },
            { tag: "one minute in a low chart", plotWidth: 800, length: 4200, rowHeight: 12, size: 12 },
            { tag: "nothing visible", plotWidth: 1000, length: 0, rowHeight: 40, size: 0 }
        ]
    }

    function test_markerSize(data) {
        compare(Logic.markerSize(data.plotWidth, data.length, data.rowHeight), data.size)
    }

    function test_cardLayout_data() {
        return [
            { tag: "narrow: one card", width: 500, perRow: 1, cardWidth: 480 },
            { tag: "one wide card is capped", width: 1100, perRow: 1, cardWidth: 800 },
            { tag: "two cards", width: 1300, perRow: 2, cardWidth: 635 }
        ]
    }

    function test_cardLayout(data) {
        var perRow = Logic.cardsPerRow(data.width, 600)
        compare(perRow, data.perRow)
        compare(Logic.cardWidth(data.width, perRow, 10, 800), data.cardWidth)
    }

    // The hourly chart labels every hour where 24 labels have room, else every few hours: the
    // least step whose labels have room.
    function test_hourStep_data() {
        return [
            { tag: "wide: every hour", plotWidth: 600, room: 20, step: 1 },
            { tag: "exactly 24 labels' room", plotWidth: 480, room: 20, step: 1 },
            { tag: "a little less: every other hour", plotWidth: 479, room: 20, step: 2 },
            { tag: "narrow: every third hour", plotWidth: 190, room: 22, step: 3 },
            { tag: "very narrow: every sixth hour", plotWidth: 100, room: 22, step: 6 },
            { tag: "no room: the day's halves", plotWidth: 10, room: 22, step: 12 }
        ]
    }

    function test_hourStep(data) {
        compare(Logic.hourStep(data.plotWidth, data.room), data.step)
    }

    // A label takes as few lines as fit into its room, broken between words, as rich text.
    function test_wrappedWords_data() {
        return [
            { tag: "fits on one line", text: "March with Backpack", room: 190, lines: "March with Backpack" },
            { tag: "two lines", text: "March with Backpack", room: 100, lines: "March with<br>Backpack" },
            { tag: "a line per word", text: "March with Backpack", room: 80, lines: "March<br>with<br>Backpack" },
            { tag: "a word wider than the room alone", text: "Low Activity", room: 50, lines: "Low<br>Activity" },
            { tag: "one word", text: "Inactivity", room: 50, lines: "Inactivity" }
        ]
    }

    function test_wrappedWords(data) {
        // Ten pixels a letter.
        var measure = function(text) { return 10 * text.length }
        compare(Logic.wrappedWords(data.text, data.room, measure), data.lines)
        compare(Logic.widest(["Sport", data.text], measure), 10 * data.text.length)
    }

    function test_brokenLines() {
        compare(Logic.brokenLines("Energy [kJ], Distance [m]", ", "), "Energy [kJ],<br>Distance [m]")
        compare(Logic.brokenLines("Ratio", ", "), "Ratio")
    }
}
