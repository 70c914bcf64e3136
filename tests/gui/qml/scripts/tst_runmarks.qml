import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/Screens/RILKO"

// The marks of a run: their samples, time texts, increments, the run time of the list and the
// rewriting of an older run's marks.
TestCase {
    id: testCase
    name: "RunMarks"

    RunMarks { id: marks }

    function test_markSample_data() {
        return [
            { tag: "at the start", now: 1000, start: 1000, rate: 1000, sample: 0 },
            { tag: "1.5 s in at 1000 Hz", now: 2500, start: 1000, rate: 1000, sample: 1500 },
            { tag: "rounded at 100 Hz", now: 1016, start: 1000, rate: 100, sample: 2 },
            { tag: "rounded down at 100 Hz", now: 1014, start: 1000, rate: 100, sample: 1 },
        ]
    }
    function test_markSample(row) {
        compare(marks.markSample(row.now, row.start, row.rate), row.sample)
    }

    function test_timeText_data() {
        return [
            { tag: "zero", ms: 0, text: "00:00.00" },
            { tag: "hundredths cut, not rounded", ms: 1509, text: "00:01.50" },
            { tag: "a minute and more", ms: 61234, text: "01:01.23" },
            { tag: "over an hour in minutes", ms: 3723450, text: "62:03.45" },
            { tag: "negative as zero", ms: -20, text: "00:00.00" },
        ]
    }
    function test_timeText(row) {
        compare(marks.timeText(row.ms), row.text)
    }

    function test_increments_data() {
        var three = [{ sampleNumber: 200 }, { sampleNumber: 1700 }, { sampleNumber: 63700 }]
        return [
            { tag: "first has none", marks: three, index: 0, text: "" },
            { tag: "split 1.5 s after the start", marks: three, index: 1, text: " (+00:01.50)" },
            { tag: "a minute later", marks: three, index: 2, text: " (+01:02.00)" },
            { tag: "outside the list", marks: three, index: 3, text: "" },
            // 3.119 s and 5.568 s are shown cut as 00:03.11 and 00:05.56: the list adds up with
            // +00:02.45, where the samples alone (2449 ms) would give +00:02.44.
            { tag: "difference of the shown times", index: 1, text: " (+00:02.45)",
              marks: [{ sampleNumber: 3119, time: "00:03.11" }, { sampleNumber: 5568, time: "00:05.56" }] },
            { tag: "over a minute shown", index: 1, text: " (+01:00.01)",
              marks: [{ sampleNumber: 59999, time: "00:59.99" }, { sampleNumber: 120000, time: "02:00.00" }] },
        ]
    }
    function test_increments(row) {
        compare(marks.incrementText(row.marks, row.index), row.text)
    }

    function test_runTime_data() {
        var start = new Date(2026, 11, 15, 10, 0, 0, 0)
        var later = new Date(2026, 11, 15, 10, 2, 3, 450)
        var runStart = new Date(2026, 11, 15, 10, 0, 10, 0)
        var runStop = new Date(2026, 11, 15, 10, 1, 10, 500)
        var none = new Date(NaN)
        return [
            { tag: "the run's own times", runStart: runStart, runStop: runStop, start: start, stop: later, text: "01:00.50" },
            { tag: "no run times: the recording's", runStart: none, runStop: none, start: start, stop: later, text: "02:03.45" },
            { tag: "only a run start: the recording's", runStart: runStart, runStop: undefined, start: start, stop: later, text: "02:03.45" },
            { tag: "stop not after start", runStart: none, runStop: none, start: start, stop: start, text: "Running..." },
            { tag: "run stop before run start", runStart: runStop, runStop: runStart, start: start, stop: later, text: "Running..." },
            { tag: "nothing known", runStart: undefined, runStop: undefined, start: undefined, stop: undefined, text: "Running..." },
        ]
    }
    function test_runTime(row) {
        compare(marks.runTimeText(row.runStart, row.runStop, row.start, row.stop), row.text)
    }

    function test_olderRunMarks_data() {
        return [
            { tag: "old split texts numbered",
              marks: [{ sampleNumber: 10, text: "Start", time: "00:00.00" },
                      { sampleNumber: 1510, text: "Split 1", time: "00:01.50" },
                      { sampleNumber: 3010, text: "Split 2", time: "00:03.00" },
                      { sampleNumber: 5010, text: "End", time: "00:05.00" }],
              runTime: 5000,
              texts: ["Start", "1", "2", "End"], times: ["00:00.00", "00:01.50", "00:03.00", "00:05.00"],
              changed: [false, true, true, false] },
            { tag: "start and end rewritten",
              marks: [{ sampleNumber: 0, text: "Go", time: "00:00.10" },
                      { sampleNumber: 900, text: "1", time: "00:00.90" },
                      { sampleNumber: 2000, text: "Stop", time: "00:01.99" }],
              runTime: 2000,
              texts: ["Start", "1", "End"], times: ["00:00.00", "00:00.90", "00:02.00"],
              changed: [true, false, true] },
            { tag: "a lone mark is the start",
              marks: [{ sampleNumber: 5, text: "Start", time: "00:00.00" }],
              runTime: 100, texts: ["Start"], times: ["00:00.00"], changed: [false] },
            { tag: "no marks", marks: [], runTime: 0, texts: [], times: [], changed: [] },
        ]
    }
    function test_olderRunMarks(row) {
        var result = marks.normalizedMarks(row.marks, row.runTime)
        compare(result.length, row.texts.length)
        for (var i = 0; i < result.length; ++i) {
            compare(result[i].text, row.texts[i], "text " + i)
            compare(result[i].time, row.times[i], "time " + i)
            compare(result[i].changed, row.changed[i], "changed " + i)
            compare(result[i].sampleNumber, row.marks[i].sampleNumber, "sample " + i)
        }
    }
}
