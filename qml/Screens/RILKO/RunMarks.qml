import QtQml 2.15

// The arithmetic of a run's marks: the sample of a mark, the texts of times and increments, the
// run time shown in the list, and bringing the marks of an older run to the current form
// ("Start" at 00:00.00, numbered splits, "End" with the run time). A running recording has
// 1000 samples per second, so differences of sample numbers are milliseconds.
QtObject {
    // The sample of a mark taken at nowMs in a recording started at startMs.
    function markSample(nowMs, startMs, samplingRate) {
        return Math.round((nowMs - startMs) * samplingRate / 1000)
    }

    function pad(number) {
        return number < 10 ? "0" + number : String(number)
    }

    // minutes:seconds.hundredths
    function timeText(ms) {
        var total = Math.max(0, Math.floor(Number(ms)))
        return pad(Math.floor(total / 60000)) + ":" + pad(Math.floor(total / 1000) % 60) + "." + pad(Math.floor(total / 10) % 100)
    }

    function isTime(value) {
        return value !== undefined && value !== null && value instanceof Date && !isNaN(value.getTime())
    }

    // The run's own start and stop when both exist, else the measurement's; "Running..." while
    // that stop does not lie after that start.
    function runTimeText(runStart, runStop, start, stop) {
        var from = isTime(runStart) && isTime(runStop) ? runStart : start
        var to = isTime(runStart) && isTime(runStop) ? runStop : stop
        if (!isTime(from) || !isTime(to) || to.getTime() <= from.getTime())
            return qsTr("Running...")
        return timeText(to.getTime() - from.getTime())
    }

    // The milliseconds a "mm:ss.hh" text stands for; NaN for anything else.
    function textMs(text) {
        var parts = /^(\d+):(\d\d)\.(\d\d)$/.exec(String(text))
        return parts ? (Number(parts[1]) * 60 + Number(parts[2])) * 1000 + Number(parts[3]) * 10 : NaN
    }

    // " (+mm:ss.hh)" since the previous mark, nothing for the first. The list shows each mark's
    // time cut to hundredths, so the increment is the difference of the times shown (the sample
    // numbers' difference, cut on its own, could be a hundredth off and the list would not add
    // up); marks without a time text fall back to their samples.
    function incrementText(marks, index) {
        if (index <= 0 || index >= marks.length)
            return ""
        var shown = textMs(marks[index].time) - textMs(marks[index - 1].time)
        return " (+" + timeText(isNaN(shown) ? marks[index].sampleNumber - marks[index - 1].sampleNumber : shown) + ")"
    }

    // The marks of an old finished run in the current form; each entry says whether it changed.
    function normalizedMarks(marks, runTimeMs) {
        var result = []
        for (var i = 0; i < marks.length; ++i) {
            var mark = { "sampleNumber": marks[i].sampleNumber, "text": String(marks[i].text),
                         "time": String(marks[i].time), "changed": false }
            var last = i === marks.length - 1 && i > 0
            if (i === 0) {
                if (mark.text !== "Start" || mark.time !== "00:00.00") {
                    mark.text = "Start"
                    mark.time = "00:00.00"
                    mark.changed = true
                }
            } else if (last) {
                var runTime = timeText(runTimeMs)
                if (mark.text !== "End" || mark.time !== runTime) {
                    mark.text = "End"
                    mark.time = runTime
                    mark.changed = true
                }
            } else if (mark.text.indexOf("Split") >= 0) {
                mark.text = String(i)
                mark.changed = true
            }
            result.push(mark)
        }
        return result
    }
}
