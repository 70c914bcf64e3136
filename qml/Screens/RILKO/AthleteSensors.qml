import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The foot sensors of each athlete: a picture per foot with a circle that tells the sensor's
// state (ready, battery low, connecting or recording, not assigned), and, while the sensor is
// online, its battery voltage and memory level with a delete button.
Column {
    id: view
    objectName: "athleteSensors"

    property var athletesModel: kitsFilteredModel
    property bool recording: false
    readonly property real lowBattery: 3.6

    signal configure(string kitId)

    // "ready", "battery", "waiting" or "unassigned".
    function sensorState(serial, online, voltage) {
        if (!serial || String(serial).length === 0)
            return "unassigned"
        if (!online)
            return "waiting"
        return Number(voltage) > lowBattery ? "ready" : "battery"
    }

    spacing: dp(8)

    Repeater {
        model: view.athletesModel
        delegate: RowLayout {
            id: athlete
            readonly property string kitId: String(KitID)
            width: view.width
            spacing: dp(16)

            Foot {
                objectName: "leftFoot"
                caption: qsTr("Left Foot Sensor")
                picture: "left"
                serial: KitLeftSerial !== undefined ? String(KitLeftSerial) : ""
                online: KitLeftOnline === true
                voltage: Number(KitLeftBattery)
                memory: Number(KitLeftMemory)
                onClicked: view.configure(athlete.kitId)
            }
            Foot {
                objectName: "rightFoot"
                caption: qsTr("Right Foot Sensor")
                picture: "right"
                serial: KitRightSerial !== undefined ? String(KitRightSerial) : ""
                online: KitRightOnline === true
                voltage: Number(KitRightBattery)
                memory: Number(KitRightMemory)
                onClicked: view.configure(athlete.kitId)
            }
        }
    }

    component Foot: Column {
        id: foot
        property string caption
        property string picture
        property string serial
        property bool online: false
        property real voltage: 0
        property real memory: 0
        readonly property string state: view.sensorState(serial, online, voltage)
        signal clicked()
        spacing: dp(4)

        Label { text: foot.caption; style: "body2" }
        Item {
            width: dp(120)
            height: dp(120)
            Image {
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                source: "qrc:/qml/Screens/RILKO/images/" + foot.picture + (foot.serial.length > 0 ? "_set.png" : "_unset.png")
            }
            Rectangle {
                objectName: "sensorCircle"
                anchors.centerIn: parent
                width: dp(48)
                height: dp(48)
                radius: dp(24)
                color: "#eeeeee"
                Icon {
                    objectName: "sensorStateIcon"
                    anchors.centerIn: parent
                    visible: foot.state !== "waiting"
                    name: foot.state === "ready" ? "action/check_circle" : (foot.state === "battery" ? "device/battery_alert" : "content/add_circle")
                    color: foot.state === "ready" ? "yellowgreen" : (foot.state === "battery" ? "red" : Theme.light.iconColor)
                }
                ProgressCircle {
                    anchors.fill: parent
                    visible: foot.state === "waiting" && !view.recording
                    indeterminate: true
                }
                Icon {
                    id: pulse
                    anchors.centerIn: parent
                    visible: foot.state === "waiting"
                    name: view.recording ? "av/play_circle_outline" : "device/bluetooth"
                    color: view.recording ? "red" : "dodgerblue"
                    SequentialAnimation on opacity {
                        running: pulse.visible
                        loops: Animation.Infinite
                        NumberAnimation { to: 0.2; duration: 700 }
                        NumberAnimation { to: 1.0; duration: 700 }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: foot.clicked()
                }
            }
        }
        Column {
            visible: foot.online
            Label { text: qsTr("Battery") + " " + foot.voltage.toFixed(2) + "V"; style: "caption" }
            Row {
                Label { text: qsTr("Memory") + " " + foot.memory + "%"; style: "caption"; anchors.verticalCenter: parent.verticalCenter }
                IconButton {
                    iconName: "action/delete"
                    size: dp(16)
                    onClicked: if (setupController) setupController.deleteMeasurementsOnDevice(foot.serial)
                }
            }
        }
    }
}
