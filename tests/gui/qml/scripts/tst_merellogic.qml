import QtQuick 2.15
import QtTest 1.2
import "qrc:/qml/Screens/MEREL/MerelLogic.js" as Logic

// The arithmetic and texts of the activity-monitoring screens: the processing share of the
// bottom sheet, the initialise dialog's times and memory hint, the kit row rules, the stop step,
// the person values and the sports lessons' editing.
TestCase {
    id: testCase
    name: "MerelLogic"

    function test_processingShare_data() {
        var half = [{ KitName: "a", KitProcess: 50 }]
        return [
            { tag: "no kits: nothing, never a division by zero", done: 0, states: [], kits: 0, share: 0 },
            { tag: "no kits but a report", done: 1, states: half, kits: 0, share: 0 },
            { tag: "kit count unknown", done: 0, states: half, kits: undefined, share: 0 },
            { tag: "nothing done yet", done: 0, states: [], kits: 4, share: 0 },
            { tag: "one of two done, the other half", done: 1, states: half, kits: 2, share: 0.75 },
            { tag: "two in work", done: 0, states: [{ KitProcess: 20 }, { KitProcess: 40 }], kits: 4, share: 0.15 },
            { tag: "all done", done: 3, states: [], kits: 3, share: 1 },
            { tag: "more reported than kits: full", done: 3, states: half, kits: 3, share: 1 },
            { tag: "no states given", done: 1, states: null, kits: 4, share: 0.25 },
        ]
    }
    function test_processingShare(row) {
        var share = Logic.processingShare(row.done, row.states, row.kits)
        verify(isFinite(share))
        compare(share, row.share)
    }

    function test_roundedPercent_data() {
        return [
            { tag: "zero", share: 0, percent: 0 },
            { tag: "rounded up", share: 0.125, percent: 13 },
            { tag: "rounded down", share: 0.994, percent: 99 },
            { tag: "full", share: 1, percent: 100 },
            { tag: "not a number", share: NaN, percent: 0 },
        ]
    }
    function test_roundedPercent(row) {
        compare(Logic.roundedPercent(row.share), row.percent)
    }

    function test_initializeTimes_data() {
        var now = Date.UTC(2026, 0, 10, 12, 0, 0)
        return [
            { tag: "start ahead", start: now + 3600000, stop: now + 7200000, now: now, startIn: 3600, duration: 3600 },
            { tag: "start passed: now", start: now - 3600000, stop: now + 7200000, now: now, startIn: 0, duration: 7200 },
            { tag: "stop before start", start: now + 7200000, stop: now + 3600000, now: now, startIn: 7200, duration: -3600 },
            { tag: "stop passed", start: now - 7200000, stop: now - 3600000, now: now, startIn: 0, duration: -3600 },
        ]
    }
    function test_initializeTimes(row) {
        var times = Logic.initializeTimes(row.start, row.stop, row.now)
        compare(times.startIn, row.startIn)
        compare(times.duration, row.duration)
        compare(times.effectiveStart, Math.max(row.start, row.now))
    }

    function test_memory_data() {
        return [
            { tag: "empty", level: 0, low: false, text: "100% avaliable" },
            { tag: "exactly 70: no hint", level: 70, low: false, text: "30% avaliable" },
            { tag: "71: hint", level: 71, low: true, text: "29% avaliable" },
            { tag: "full", level: 100, low: true, text: "0% avaliable" },
        ]
    }
    function test_memory(row) {
        compare(Logic.memoryIsLow(row.level), row.low)
        compare(Logic.availableMemoryText(row.level), row.text)
    }

    function test_kitTexts_data() {
        return [
            { tag: "none", n: 0, header: "Kits in measurement (0 Kits)", ready: "No Kit is ready to be started.", stop: "Stop 0 Kits" },
            { tag: "one", n: 1, header: "Kits in measurement (1 Kit)", ready: "1 Kit is ready to be started.", stop: "Stop 1 Kit" },
            { tag: "several", n: 3, header: "Kits in measurement (3 Kits)", ready: "3 Kits are ready to be started.", stop: "Stop 3 Kits" },
        ]
    }
    function test_kitTexts(row) {
        compare(Logic.kitsInMeasurementText(row.n), row.header)
        compare(Logic.readyText(row.n), row.ready)
        compare(Logic.stopOthersText(row.n), row.stop)
    }

    // StateStatus: 0 completely, 1 partly, 2 none.
    function test_stopStep_data() {
        return [
            { tag: "stop ahead, nothing stopped", ahead: true, stopped: 2, status: 2 },
            { tag: "stop ahead, kits stopped early", ahead: true, stopped: 0, status: 2 },
            { tag: "stop passed, none stopped yet: partly", ahead: false, stopped: 2, status: 1 },
            { tag: "stop passed, some stopped", ahead: false, stopped: 1, status: 1 },
            { tag: "stop passed, all stopped", ahead: false, stopped: 0, status: 0 },
        ]
    }
    function test_stopStep(row) {
        compare(Logic.stopStepStatus(row.ahead, row.stopped, 2, 1), row.status)
    }

    function test_kitRow_data() {
        return [
            { tag: "configured, outside", inside: false, state: 0, eye: false, eyeOn: false, del: true },
            { tag: "running, outside", inside: false, state: 2, eye: false, eyeOn: false, del: true },
            { tag: "configured, inside", inside: true, state: 0, eye: false, eyeOn: false, del: true },
            { tag: "initialized, inside", inside: true, state: 1, eye: false, eyeOn: false, del: false },
            { tag: "stopped", inside: true, state: 3, eye: false, eyeOn: false, del: false },
            { tag: "uploaded: eye shown, not enabled", inside: true, state: 4, eye: true, eyeOn: false, del: false },
            { tag: "processed: eye enabled", inside: true, state: 5, eye: true, eyeOn: true, del: false },
            { tag: "uploading: not yet", inside: true, state: 6, eye: false, eyeOn: false, del: false },
            { tag: "processing: shown, not enabled", inside: true, state: 7, eye: true, eyeOn: false, del: false },
            { tag: "unknown state", inside: true, state: 9, eye: false, eyeOn: false, del: false },
        ]
    }
    function test_kitRow(row) {
        compare(Logic.eyeShown(row.state), row.eye)
        compare(Logic.eyeEnabled(row.state), row.eyeOn)
        compare(Logic.kitDeletable(row.inside, row.state), row.del)
    }

    function test_valueSource_data() {
        return [
            { tag: "user", source: 0, text: "user value" },
            { tag: "system", source: 1, text: "system value" },
            { tag: "default", source: 2, text: "default value" },
            { tag: "other", source: 7, text: "unknown source" },
            { tag: "none", source: -1, text: "unknown source" },
        ]
    }
    function test_valueSource(row) {
        compare(Logic.valueSourceText(row.source), row.text)
    }

    function test_personValue_data() {
        return [
            { tag: "age inside", field: "age", text: "35", ok: true },
            { tag: "age lowest", field: "age", text: "10", ok: true },
            { tag: "age too young", field: "age", text: "9", ok: false },
            { tag: "age too old", field: "age", text: "121", ok: false },
            { tag: "weight highest", field: "weight", text: "200", ok: true },
            { tag: "weight over", field: "weight", text: "201", ok: false },
            { tag: "size under", field: "size", text: "99", ok: false },
            { tag: "size highest", field: "size", text: "250", ok: true },
            { tag: "resting zero", field: "restingHR", text: "0", ok: true },
            { tag: "maximum over", field: "maxHR", text: "251", ok: false },
            { tag: "empty", field: "age", text: "", ok: false },
            { tag: "decimal", field: "weight", text: "70.5", ok: false },
            { tag: "negative", field: "restingHR", text: "-1", ok: false },
        ]
    }
    function test_personValue(row) {
        compare(Logic.acceptsPersonValue(row.field, row.text), row.ok)
    }

    function test_handles_data() {
        return [
            { tag: "minute back inside", value: 10000, delta: -3840, moved: 6160, can: true },
            { tag: "minute back clamped", value: 1000, delta: -3840, moved: 0, can: true },
            { tag: "at the start", value: 0, delta: -64, moved: 0, can: false },
            { tag: "second forward", value: 100, delta: 64, moved: 164, can: true },
            { tag: "forward clamped", value: 20000, delta: 3840, moved: 23040, can: true },
            { tag: "at the end", value: 23040, delta: 64, moved: 23040, can: false },
        ]
    }
    function test_handles(row) {
        compare(Logic.movedHandle(row.value, row.delta, 0, 23040), row.moved)
        compare(Logic.canMoveHandle(row.value, row.delta, 0, 23040), row.can)
    }

    function test_sliderMaximum() {
        var start = Date.UTC(2026, 0, 10, 8, 0, 0)
        compare(Logic.lessonSliderMaximum(start, start + 6 * 60000), 23040)
        compare(Logic.lessonSliderMaximum(start, start - 1000), 0)
    }

    function test_lessonFromEditor() {
        var kits = ["a1"]
        var lesson = Logic.lessonFromEditor(640.4, 1280.6, "A title far longer than thirty characters", kits)
        compare(lesson.sampleNumber, 640)
        compare(lesson.duration, 641)
        compare(lesson.title, "A title far longer than thirty")
        compare(lesson.tagID, 0)
        compare(lesson.kitIDs, ["a1"])
        kits.push("b2")
        compare(lesson.kitIDs.length, 1)
    }

    function test_lessonsAfterSave_data() {
        var a = { sampleNumber: 64, title: "a" }
        var b = { sampleNumber: 640, title: "b" }
        return [
            { tag: "first lesson", lessons: [], modified: null, edited: { sampleNumber: 10, title: "n" }, titles: ["n"] },
            { tag: "added in start order", lessons: [a, b], modified: null, edited: { sampleNumber: 100, title: "n" }, titles: ["a", "n", "b"] },
            { tag: "modified keeps the others", lessons: [a, b], modified: 640, edited: { sampleNumber: 640, title: "b2" }, titles: ["a", "b2"] },
            { tag: "modified and moved", lessons: [a, b], modified: 64, edited: { sampleNumber: 700, title: "a2" }, titles: ["b", "a2"] },
            { tag: "modified lesson gone meanwhile: added", lessons: [a], modified: 640, edited: { sampleNumber: 640, title: "b2" }, titles: ["a", "b2"] },
            { tag: "same start as another: the edited wins", lessons: [a, b], modified: null, edited: { sampleNumber: 64, title: "n" }, titles: ["n", "b"] },
        ]
    }
    function test_lessonsAfterSave(row) {
        var result = Logic.lessonsAfterSave(row.lessons, row.modified, row.edited)
        compare(result.map(function (l) { return l.title }), row.titles)
    }

    function test_kitsOfLessons_data() {
        return [
            { tag: "no lessons: no kit", lessons: [], kits: [] },
            { tag: "lesson without kits", lessons: [{ kitIDs: [] }], kits: [] },
            { tag: "each kit once", lessons: [{ kitIDs: ["a", "b"] }, { kitIDs: ["b", "c"] }], kits: ["a", "b", "c"] },
            { tag: "missing list", lessons: [{ title: "x" }, { kitIDs: ["a"] }], kits: ["a"] },
        ]
    }
    function test_kitsOfLessons(row) {
        compare(Logic.kitsOfLessons(row.lessons), row.kits)
    }
}
