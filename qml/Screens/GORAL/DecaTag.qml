import QtQuick 2.15
import Material 0.3

// A player on the pitch: a small box with a circle in the team's colour, the number, the ball
// possession value and the name; a click opens it to show the coordinates. A touch of the ball
// (possession above 0) flashes a black halo that fades away.
Item {
    id: tag

    property string team: "1"
    property string number
    property string name
    property real ballPossession: 0
    property vector3d location: Qt.vector3d(0, 0, 0)
    property bool expanded: false
    property real halo: 0

    width: expanded ? dp(90) : dp(20)
    height: expanded ? dp(40) : dp(20)
    opacity: 0.8
    Behavior on width { NumberAnimation { duration: 200 } }
    Behavior on height { NumberAnimation { duration: 200 } }

    onBallPossessionChanged: {
        if (ballPossession > 0) {
            halo = 1
            fade.start()
        }
    }

    Timer {
        id: fade
        interval: 1
        repeat: true
        onTriggered: {
            tag.halo = Math.max(0, tag.halo - 0.05)
            if (tag.halo <= 0)
                stop()
        }
    }

    Rectangle {
        anchors.centerIn: circle
        width: circle.width + dp(10)
        height: width
        radius: width / 2
        color: "black"
        opacity: tag.halo
    }

    Rectangle {
        id: circle
        objectName: "tagCircle"
        width: dp(20)
        height: dp(20)
        radius: dp(10)
        color: tag.team === "1" ? Theme.accentColor : "dodgerblue"
        Label {
            anchors.centerIn: parent
            text: tag.number
            color: "white"
            style: "caption"
        }
    }

    Column {
        anchors { left: circle.right; leftMargin: dp(2); top: parent.top }
        Label { text: tag.name + (tag.ballPossession > 0 ? " (" + tag.ballPossession + ")" : ""); style: "caption" }
        Label {
            objectName: "tagX"
            visible: tag.expanded
            text: "X: " + tag.location.x.toFixed(2) + "m"
            style: "caption"
        }
        Label {
            objectName: "tagY"
            visible: tag.expanded
            text: "Y: " + tag.location.y.toFixed(2) + "m"
            style: "caption"
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: tag.expanded = !tag.expanded
    }
}
