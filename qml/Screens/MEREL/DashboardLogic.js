.pragma library

// The activity dashboard's arithmetic and texts, apart from the items so that tests can reach
// them: the colours of the classes and zones, the rounding of the shown values, the rows of the
// weekly table, the trend axis and the chart scales.

// Activity classes 0 to 8 (inactivity first) and heart-rate zones 0 to 5 (resting first).
var classColors = ["transparent", "lightsteelblue", "dodgerblue", "deepskyblue", "yellowgreen",
                   "darkorange", "mediumslateblue", "crimson", "red"]
var zoneColors = ["transparent", "cornflowerblue", "gold", "darkorange", "darkviolet", "firebrick"]

// Columns of the daily statistics (one vector per day).
var validCountMinutesColumn = 0
var validHrMinutesColumn = 1
var firstClassMinutesColumn = 2
var distanceColumn = 29
var activityEnergyColumn = 30
var totalEnergyColumn = 31
var inclinationColumn = 32
var declinationColumn = 33
// A class's summed activity energy lies this many columns after its minutes.
var summedEnergyOffset = 18

var secondsPerDay = 86400
var totalsKey = "totals"

function classOfColumn(column) {
    return ((column - firstClassMinutesColumn) % 9 + 9) % 9
}

function minutesColumn(activityClass) {
    return firstClassMinutesColumn + activityClass
}

function energyColumn(activityClass) {
    return minutesColumn(activityClass) + summedEnergyOffset
}

function number(value) {
    var n = Number(value)
    return isFinite(n) ? n : 0
}

function kilojoules(value) {
    return Math.round(number(value)) + " kJ"
}

// Minutes as whole hours and minutes; rounded to the minute first, so 59.6 minutes read "1h 0m".
function hoursMinutes(minutes) {
    var total = Math.max(0, Math.round(number(minutes)))
    return Math.floor(total / 60) + "h " + (total % 60) + "m"
}

function metres(value) {
    return Math.round(number(value)) + " m"
}

// Climb and descent in whole metres; the descent without its sign.
function altitudeText(inclination, declination) {
    return "↑" + Math.round(number(inclination)) + " / " + "↓" + Math.round(Math.abs(number(declination)))
}

// A heart rate of 0 means none was measured.
function bpm(value) {
    var rounded = Math.round(number(value))
    return rounded === 0 ? " - " : rounded + " bpm"
}

function restingEnergyText(value) {
    return number(value).toFixed(1) + " kJ/min"
}

// The column label of a class's summed energy names the class after a prefix.
function sliceLabel(label) {
    var prefix = "PAEE per Class "
    var text = String(label === undefined ? "" : label)
    return text.indexOf(prefix) === 0 ? text.substring(prefix.length) : text
}

// The keys of the summary's days in ascending order, "totals" last.
function rowKeys(data) {
    var days = []
    for (var key in data) {
        if (key !== totalsKey)
            days.push(key)
    }
    days.sort(function(a, b) { return Number(a) - Number(b) })
    if (data && data[totalsKey] !== undefined)
        days.push(totalsKey)
    return days
}

// Midnight (local time) of the day that holds the key's second.
function dayStart(key) {
    var date = new Date(Number(key) * 1000)
    date.setHours(0, 0, 0, 0)
    return date
}

// The columns of the weekly table that add up over the days, each with the rounding its cell
// shows (whole kJ, whole minutes, whole metres; the descent without its sign).
var summedColumns = [
    { column: totalEnergyColumn, shown: function(v) { return Math.round(v) } },
    { column: activityEnergyColumn, shown: function(v) { return Math.round(v) } },
    { column: validCountMinutesColumn, shown: function(v) { return Math.max(0, Math.round(v)) } },
    { column: validHrMinutesColumn, shown: function(v) { return Math.max(0, Math.round(v)) } },
    { column: distanceColumn, shown: function(v) { return Math.round(v) } },
    { column: inclinationColumn, shown: function(v) { return Math.round(v) } },
    { column: declinationColumn, shown: function(v) { return -Math.round(Math.abs(v)) } }
]

// The total row's values: every summed cell is the days' cells as shown, added up, so that the
// table adds up whatever its own rounding of the total would give. Other columns are the
// summary's totals; without any day the totals are shown as they are.
function shownTotals(data) {
    var totals = (data && data[totalsKey]) || {}
    var out = {}
    for (var column in totals)
        out[column] = totals[column]
    var days = rowKeys(data).filter(function(key) { return key !== totalsKey })
    if (days.length === 0)
        return out
    for (var i = 0; i < summedColumns.length; ++i) {
        var sum = 0
        for (var d = 0; d < days.length; ++d)
            sum += summedColumns[i].shown(number(data[days[d]][summedColumns[i].column]))
        out[summedColumns[i].column] = sum
    }
    return out
}

// The cells of one row of the weekly table, in the order of its columns; "Altitude Diff" only
// with air pressure data.
function rowCells(day, hrMinMax, withAltitude) {
    var d = day || {}
    var hr = hrMinMax || {}
    var cells = [kilojoules(d[totalEnergyColumn]), kilojoules(d[activityEnergyColumn]),
                 hoursMinutes(d[validCountMinutesColumn]), hoursMinutes(d[validHrMinutesColumn]),
                 metres(d[distanceColumn])]
    if (withAltitude)
        cells.push(altitudeText(d[inclinationColumn], d[declinationColumn]))
    cells.push(bpm(hr.min), bpm(hr.max))
    return cells
}

// The trend's date axis: one day spans the day before to the day after in three ticks; more
// days get a tick each and three hours on both sides.
function trendAxis(dayStarts) {
    if (dayStarts.length === 0)
        return null
    var first = dayStarts[0].getTime()
    var last = dayStarts[dayStarts.length - 1].getTime()
    if (dayStarts.length === 1)
        return { min: new Date(first - secondsPerDay * 1000), max: new Date(first + secondsPerDay * 1000), tickCount: 3 }
    var margin = 3 * 3600 * 1000
    return { min: new Date(first - margin), max: new Date(last + margin), tickCount: dayStarts.length }
}

// The hourly points of a day (or of all days): 24 values each, a missing hour as 0; distances
// rounded and at least 1, so that the logarithmic axis can show them.
function hourlyPoints(hours) {
    var h = hours || {}
    var out = { distances: [], hrValidRatio: [], activityRatio: [] }
    for (var hour = 0; hour < 24; ++hour) {
        var key = String(hour)
        out.distances.push(Math.max(1, Math.round(number(h.distances ? h.distances[key] : 0))))
        out.hrValidRatio.push(number(h.hrValidRatio ? h.hrValidRatio[key] : 0))
        out.activityRatio.push(number(h.activityRatio ? h.activityRatio[key] : 0))
    }
    return out
}

// The histogram's top: the largest share rounded up to a multiple of 0.2, given as that multiple
// exactly (3 x 0.2 would be 0.6000000000000001); null keeps the axis when all shares are 0.
function histogramTop(values) {
    var largest = 0
    for (var i = 0; i < values.length; ++i)
        largest = Math.max(largest, number(values[i]))
    if (largest <= 0)
        return null
    var steps = Math.ceil(largest / 0.2 - 1e-9)
    return Math.round(steps * 2) / 10
}

// A pie with nothing to show shrinks away.
function pieSize(values) {
    for (var i = 0; i < values.length; ++i) {
        if (number(values[i]) > 0)
            return 0.8
    }
    return 0
}

// The Detailed Data tab's activity markers: a minute's rectangle as wide as 4200 samples, but no
// taller than the row of its class (rowHeight): the markers are square, and over a short range
// a minute's square would cover the classes above and below it and the lines of the chart.
function markerSize(plotWidth, visibleLength, rowHeight) {
    return visibleLength > 0 ? Math.min(4200 * plotWidth / visibleLength, rowHeight) : 0
}

// Cards of the dashboard per row and their width.
function cardsPerRow(width, cardMinimum) {
    return Math.max(1, Math.floor(width / cardMinimum))
}

function cardWidth(width, perRow, spacing, widest) {
    return Math.min(widest, (width - spacing * (perRow + 1)) / perRow)
}

// The step between two labelled hours of the hourly chart: the smallest of 1, 2, 3, 4, 6 and 12
// hours at which each label of hours 0 to 23 has `labelRoom` across the plot's width. The chart
// cuts a label short that has less.
function hourStep(plotWidth, labelRoom) {
    var steps = [1, 2, 3, 4, 6, 12]
    for (var i = 0; i < steps.length; ++i) {
        if (plotWidth / (Math.floor(23 / steps[i]) + 1) >= labelRoom)
            return steps[i]
    }
    return 12
}

// A chart's text on lines of its own, broken where `separator` stands (kept at the line's end):
// a chart cuts a title or label longer than its room short, but draws the line breaks of its
// rich text.
function brokenLines(text, separator) {
    return text.split(separator).join(separator.replace(/\s+$/, "") + "<br>")
}

// A chart's text on as few lines as fit into `room` (measure(line) is a line's width), broken
// between words as its rich text; a word wider than the room stands on a line of its own.
function wrappedWords(text, room, measure) {
    var words = text.split(" ")
    var lines = []
    var line = ""
    for (var i = 0; i < words.length; ++i) {
        var longer = line.length > 0 ? line + " " + words[i] : words[i]
        if (line.length > 0 && measure(longer) > room) {
            lines.push(line)
            line = words[i]
        } else {
            line = longer
        }
    }
    lines.push(line)
    return lines.join("<br>")
}

// The widest of the texts by measure(text).
function widest(texts, measure) {
    var most = 0
    for (var i = 0; i < texts.length; ++i)
        most = Math.max(most, measure(texts[i]))
    return most
}
