import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3
import StateStatusEnum 1.0

// One step of a measurement's state strip (set up, record, upload, process...): a rounded
// button with the step's icon, a bar that shows its progress and a hint above it. A step can be
// chosen only when the step before it has begun, nothing of it is running, and it is not done
// yet (unless it may be repeated).
Rectangle {
    id: step

    property string iconName
    property int stateStatus: StateStatus.STATUS_NONE
    property var prevState: null
    // The step may be chosen again once complete.
    property bool actionEnable: false
    // The step may never be chosen.
    property bool actionDisable: false
    property string hoverText
    property real progress: 0.0
    readonly property bool hovered: mouseArea.containsMouse
    readonly property bool active: isActive(actionDisable, progress, prevState ? prevState.stateStatus : undefined,
                                            stateStatus, actionEnable)
    property int colorAnimationDuration: 200

    signal selected()

    // The rules of the strip; previousStatus is undefined for the first step.
    function isActive(disabled, currentProgress, previousStatus, status, repeatable) {
        if (disabled || currentProgress !== 0)
            return false
        if (previousStatus !== undefined && previousStatus === StateStatus.STATUS_NONE)
            return false
        return status !== StateStatus.STATUS_COMPLETELY || repeatable
    }

    function fillColor(status, currentProgress, isActive, isHovered) {
        if (currentProgress > 0)
            return Theme.backgroundColor
        if (isActive && isHovered)
            return "#ceed8b"
        if (status === StateStatus.STATUS_COMPLETELY)
            return "yellowgreen"
        if (status === StateStatus.STATUS_PARTLY)
            return "yellow"
        return Theme.backgroundColor
    }

    function borderColor(isActive, isHovered) {
        if (!isActive)
            return "transparent"
        return isHovered ? "gray" : "dimgray"
    }

    implicitWidth: dp(64)
    implicitHeight: dp(48)
    radius: dp(8)
    clip: true
    color: fillColor(stateStatus, progress, active, hovered)
    border.width: active ? dp(2) : 0
    border.color: borderColor(active, hovered)

    Behavior on color { ColorAnimation { duration: step.colorAnimationDuration } }
    Behavior on border.color { ColorAnimation { duration: step.colorAnimationDuration } }

    Rectangle {
        objectName: "progressBar"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: parent.width * Math.max(0, Math.min(1, step.progress))
        color: "yellowgreen"
        opacity: 0.4
        radius: step.radius
    }

    Icon {
        anchors.centerIn: parent
        name: step.iconName
        opacity: step.active || step.stateStatus !== StateStatus.STATUS_NONE ? 1.0 : 0.4
    }

    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: step.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: {
            if (step.active)
                step.selected()
        }
    }

    QQC2.ToolTip {
        visible: step.hovered && step.hoverText.length > 0
        text: step.hoverText
        y: -height - dp(4)
    }
}
