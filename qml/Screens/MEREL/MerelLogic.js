.pragma library

// The arithmetic and texts of the activity-monitoring screens, kept apart from the items so
// that they can be checked case by case.

// Recording samples per second.
var samplesPerSecond = 64

// Kit states (MerelKit::KitState).
var STATE_CONFIGURED = 0
var STATE_UPLOADED = 4
var STATE_PROCESSED = 5

// The whole numbers each field of the person dialog takes: [min, max].
var personRanges = {
    "age": [10, 120],
    "weight": [10, 200],
    "size": [100, 250],
    "restingHR": [0, 250],
    "maxHR": [0, 250]
}

// Whole seconds from one time to another (milliseconds or dates).
function secondsBetween(from, to) {
    return Math.round((Number(to) - Number(from)) / 1000)
}

// "ago" for a time that has passed, the future word otherwise.
function distanceWord(time, now, futureWord) {
    return Number(time) <= Number(now) ? qsTr("ago") : futureWord
}

// The share of the work done (0 to 1) that the processing bar shows: the kits already processed
// and the percentages of those in work, over the kits of the measurement. A measurement without
// kits has nothing to process: 0, never a division by zero.
function processingShare(kitsProcessed, states, kitCount) {
    var count = Number(kitCount)
    if (!(count > 0))
        return 0
    var sum = Number(kitsProcessed) * 100
    if (states) {
        for (var i = 0; i < states.length; ++i) {
            var percent = Number(states[i] && states[i].KitProcess !== undefined ? states[i].KitProcess : 0)
            if (isFinite(percent))
                sum += percent
        }
    }
    return Math.max(0, Math.min(1, sum / (100 * count)))
}

// A share (0 to 1) as the rounded percentage.
function roundedPercent(share) {
    var value = Number(share)
    return isFinite(value) ? Math.round(value * 100) : 0
}

// What the initialise dialog shows: a start in the past is now; the seconds until the start
// and the planned duration from there.
function initializeTimes(start, stop, now) {
    var effectiveStart = Math.max(Number(start), Number(now))
    return {
        effectiveStart: effectiveStart,
        startIn: secondsBetween(now, effectiveStart),
        duration: secondsBetween(effectiveStart, stop)
    }
}

// Low memory asks for a clean-up: the fullest kit above 70 percent.
function memoryIsLow(fullestLevel) {
    return Number(fullestLevel) > 70
}

function availableMemoryText(fullestLevel) {
    return (100 - Number(fullestLevel)) + "% " + qsTr("avaliable")
}

function kitsWord(count) {
    return count === 1 ? qsTr(" Kit") : qsTr(" Kits")
}

function kitsInMeasurementText(count) {
    return qsTr("Kits in measurement (") + count + (count === 1 ? qsTr(" Kit)") : qsTr(" Kits)"))
}

function readyText(ready) {
    if (ready <= 0)
        return qsTr("No Kit is ready to be started.")
    return ready + (ready === 1 ? qsTr(" Kit is ") : qsTr(" Kits are ")) + qsTr("ready to be started.")
}

function stopOthersText(count) {
    return qsTr("Stop ") + count + kitsWord(count)
}

// The "Stop" step: nothing while the planned stop lies ahead; afterwards how far the kits have
// stopped, and at least partly once the stop time has passed.
function stopStepStatus(stopInFuture, stoppedStatus, none, partly) {
    if (stopInFuture)
        return none
    return stoppedStatus === none ? partly : stoppedStatus
}

// --- Kit rows ---

// A state's place in a kit's life: uploading (6) comes before uploaded, processing (7) before
// processed, so the numbers alone do not order them.
var lifeCycleRank = { 0: 0, 1: 1, 2: 2, 3: 3, 6: 4, 4: 5, 7: 6, 5: 7 }

function rankOf(state) {
    var rank = lifeCycleRank[Number(state)]
    return rank === undefined ? -1 : rank
}

// From uploaded on.
function eyeShown(state) {
    return rankOf(state) >= rankOf(STATE_UPLOADED)
}

// From processed on.
function eyeEnabled(state) {
    return rankOf(state) >= rankOf(STATE_PROCESSED)
}

// Outside a measurement a kit can always be deleted; inside only while it is still configured.
function kitDeletable(inMeasurement, state) {
    return !inMeasurement || state === STATE_CONFIGURED
}

// --- Person values ---

function valueSourceText(source) {
    switch (Number(source)) {
    case 0:
        return qsTr("user value")
    case 1:
        return qsTr("system value")
    case 2:
        return qsTr("default value")
    }
    return qsTr("unknown source")
}

// Whether the text is a whole number the field takes (an empty text leaves the stored value).
function acceptsPersonValue(field, text) {
    var range = personRanges[field]
    if (!range || !/^[0-9]+$/.test(String(text)))
        return false
    var value = parseInt(text, 10)
    return value >= range[0] && value <= range[1]
}

// --- Sports lessons ---

// The slider's last sample: the planned recording in samples.
function lessonSliderMaximum(start, stop) {
    return Math.max(0, (Number(stop) - Number(start)) * samplesPerSecond / 1000)
}

// A handle moved by delta samples, kept within the slider.
function movedHandle(value, delta, from, to) {
    return Math.max(from, Math.min(to, value + delta))
}

// Whether a move by delta still changes the handle.
function canMoveHandle(value, delta, from, to) {
    return delta < 0 ? value > from : value < to
}

// The lesson the editor describes.
function lessonFromEditor(first, second, title, kitIds) {
    var start = Math.round(first)
    return {
        sampleNumber: start,
        title: String(title).substring(0, 30),
        tagID: 0,
        duration: Math.round(second) - start,
        kitIDs: kitIds.slice()
    }
}

// The lessons after "Save": the lesson being modified (by its start sample) takes the editor's
// values, or the editor's lesson is added when none is being modified. In start order.
function lessonsAfterSave(lessons, modifiedStart, edited) {
    var result = []
    var replaced = false
    for (var i = 0; i < lessons.length; ++i) {
        if (modifiedStart !== null && modifiedStart !== undefined && !replaced
                && Number(lessons[i].sampleNumber) === Number(modifiedStart)) {
            result.push(edited)
            replaced = true
        } else {
            result.push(lessons[i])
        }
    }
    if (!replaced)
        result.push(edited)
    // Two lessons cannot start at the same sample: the later entry wins.
    var bySample = {}
    for (var j = 0; j < result.length; ++j)
        bySample[Number(result[j].sampleNumber)] = result[j]
    var ordered = Object.keys(bySample).map(Number).sort(function (a, b) { return a - b })
    return ordered.map(function (key) { return bySample[key] })
}

// Every kit named in any lesson, once.
function kitsOfLessons(lessons) {
    var seen = {}
    var kits = []
    for (var i = 0; i < lessons.length; ++i) {
        var ids = lessons[i].kitIDs || []
        for (var j = 0; j < ids.length; ++j) {
            var id = String(ids[j])
            if (!seen[id]) {
                seen[id] = true
                kits.push(id)
            }
        }
    }
    return kits
}
