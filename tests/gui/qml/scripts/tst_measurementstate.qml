import QtQuick 2.15
import QtTest 1.2
import StateStatusEnum 1.0
import "qrc:/qml/Components"

// The step button of the measurement strip: when it may be chosen, how it looks, and that only
// a step that may be chosen reports a click.
Item {
    id: root
    width: 400
    height: 200

    MeasurementState {
        id: previous
        x: 10
        y: 10
        iconName: "action/settings"
    }

    MeasurementState {
        id: step
        x: 100
        y: 10
        iconName: "action/info_outline"
        prevState: previous
        colorAnimationDuration: 0
    }

    SignalSpy {
        id: selectedSpy
        target: step
        signalName: "selected"
    }

TestCase {
    id: testCase
    name: "MeasurementState"
    when: windowShown

    readonly property int none: StateStatus.STATUS_NONE
    readonly property int partly: StateStatus.STATUS_PARTLY
    readonly property int complete: StateStatus.STATUS_COMPLETELY

    function init() {
        previous.stateStatus = none
        step.stateStatus = StateStatus.STATUS_NONE
        step.actionEnable = false
        step.actionDisable = false
        step.progress = 0
        step.prevState = previous
        selectedSpy.clear()
        // Away from the steps; the window skips a hover update to where the pointer last moved.
        mouseMove(root, 5, 150)
        mouseMove(root, 6, 151)
    }

    function test_defaults() {
        var fresh = createTemporaryObject(Qt.createComponent("qrc:/qml/Components/MeasurementState.qml"), root)
        verify(fresh)
        // STATUS_COMPLETELY is 0: a step that starts at 0 would count as done.
        compare(fresh.stateStatus, none)
        compare(fresh.prevState, null)
        compare(fresh.progress, 0)
        verify(fresh.active)
    }

    function test_active_data() {
        return [
            { tag: "first step, nothing done", prev: undefined, status: none, progress: 0, enable: false, disable: false, active: true },
            { tag: "first step, partly done", prev: undefined, status: partly, progress: 0, enable: false, disable: false, active: true },
            { tag: "first step, done", prev: undefined, status: complete, progress: 0, enable: false, disable: false, active: false },
            { tag: "first step, done, repeatable", prev: undefined, status: complete, progress: 0, enable: true, disable: false, active: true },
            { tag: "previous not begun", prev: none, status: none, progress: 0, enable: false, disable: false, active: false },
            { tag: "previous not begun, repeatable", prev: none, status: complete, progress: 0, enable: true, disable: false, active: false },
            { tag: "previous partly done", prev: partly, status: none, progress: 0, enable: false, disable: false, active: true },
            { tag: "previous done", prev: complete, status: none, progress: 0, enable: false, disable: false, active: true },
            { tag: "previous done, this one done", prev: complete, status: complete, progress: 0, enable: false, disable: false, active: false },
            { tag: "running", prev: complete, status: partly, progress: 0.5, enable: false, disable: false, active: false },
            { tag: "running, repeatable", prev: complete, status: complete, progress: 0.01, enable: true, disable: false, active: false },
            { tag: "disabled", prev: complete, status: none, progress: 0, enable: false, disable: true, active: false },
            { tag: "disabled though repeatable", prev: complete, status: complete, progress: 0, enable: true, disable: true, active: false }
        ]
    }

    function test_active(data) {
        if (data.prev === undefined)
            step.prevState = null
        else
            previous.stateStatus = data.prev
        step.stateStatus = data.status
        step.progress = data.progress
        step.actionEnable = data.enable
        step.actionDisable = data.disable
        compare(step.active, data.active)
        compare(step.border.width > 0, data.active)

        mouseClick(step)
        compare(selectedSpy.count, data.active ? 1 : 0)
    }

    function test_colors_data() {
        return [
            { tag: "nothing done", status: none, progress: 0, hovered: false, color: "background", border: "dimgray" },
            { tag: "partly done", status: partly, progress: 0, hovered: false, color: "yellow", border: "dimgray" },
            { tag: "done", status: complete, progress: 0, hovered: false, color: "yellowgreen", border: "transparent" },
            { tag: "running", status: partly, progress: 0.3, hovered: false, color: "background", border: "transparent" },
            { tag: "under the mouse", status: partly, progress: 0, hovered: true, color: "#ceed8b", border: "gray" },
            { tag: "done, under the mouse", status: complete, progress: 0, hovered: true, color: "yellowgreen", border: "transparent" }
        ]
    }

    function test_colors(data) {
        previous.stateStatus = complete
        step.stateStatus = data.status
        step.progress = data.progress
        var expected = data.color === "background" ? step.fillColor(none, 0, false, false) : data.color
        var fill = step.fillColor(step.stateStatus, step.progress, step.active, data.hovered)
        var border = step.borderColor(step.active, data.hovered)
        verify(Qt.colorEqual(fill, expected), "colour " + fill + ", expected " + expected)
        verify(Qt.colorEqual(border, data.border), "border " + border)
        if (data.hovered) {
            // The pointer over the step gives the same.
            mouseMove(step, step.width / 2, step.height / 2)
            tryCompare(step, "hovered", true)
            verify(Qt.colorEqual(step.color, expected), "shown colour " + step.color)
            verify(Qt.colorEqual(step.border.color, data.border), "shown border " + step.border.color)
        }
    }

    function test_progressBar() {
        step.progress = 0.25
        var bar = findChild(step, "progressBar")
        verify(bar)
        compare(bar.width, step.width * 0.25)
        step.progress = 1.5
        compare(bar.width, step.width)
    }
}
}
