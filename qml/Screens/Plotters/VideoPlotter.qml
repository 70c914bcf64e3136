import QtQuick 2.15
import QtMultimedia 5.15
import Material 0.3

// The measurement's first video beside its controls, kept in step with the page's cursor:
// offset = video position - data position (ms). With "Lock sync." the cursor moves the video
// and the playing video moves the cursor; without it, moving either sets a new offset.
ResizablePlotterItem {
    id: chart

    property QtObject mapping: measurementObject ? measurementObject.getVideoMapping(0) : null
    property real offset: mapping ? mapping.offset : 0
    property bool lockSync: true
    property bool ready: false
    // The data position (ms) last shown by the page.
    property real dataPositionMs: 0
    readonly property alias player: player

    // Where the video goes for a data position: {position, pause}. Before the video's start it
    // parks at 1 ms, beyond its end at the end; both pause.
    function videoTarget(dataMs, offsetMs, duration) {
        var target = dataMs + offsetMs
        if (target < 0)
            return { position: 1, pause: true }
        if (duration > 0 && target > duration)
            return { position: duration, pause: true }
        return { position: target, pause: false }
    }

    function followPage(seconds) {
        dataPositionMs = seconds * 1000
        if (!lockSync) {
            offset = player.position - dataPositionMs
            return
        }
        if (!ready)
            return
        var target = videoTarget(dataPositionMs, offset, player.duration)
        player.seek(target.position)
        if (target.pause)
            player.pause()
    }

    function positionReported(position) {
        if (!ready)
            return
        if (lockSync) {
            if (plotterController && player.playbackState === MediaPlayer.PlayingState)
                plotterController.setTime(position - offset)
        } else {
            offset = position - dataPositionMs
        }
    }

    function moveVideo(step) {
        player.seek(player.position + step)
        offset += step
    }

    function moveData(step) {
        offset -= step
        dataPositionMs = player.position - offset
        if (plotterController)
            plotterController.setTime(dataPositionMs)
    }

    function save() {
        if (mapping)
            mapping.offset = offset
    }

    function togglePlayback() {
        if (player.playbackState === MediaPlayer.PlayingState)
            player.pause()
        else
            player.play()
    }

    title: qsTr("VideoPlotter")

    Connections {
        target: chart.plotterController
        function onPlayerPosition(seconds) { chart.followPage(seconds) }
    }

    Row {
        width: chart.width
        height: dp(300)
        spacing: dp(8)

        Item {
            width: parent.width / 2
            height: parent.height

            MediaPlayer {
                id: player
                source: chart.mapping ? chart.mapping.getVideoUrl() : ""
                loops: MediaPlayer.Infinite
                notifyInterval: 100
                onDurationChanged: {
                    if (duration > 0 && !chart.ready) {
                        chart.ready = true
                        play()
                        seek(Math.max(chart.offset, 1))
                        pause()
                    }
                }
                onPositionChanged: chart.positionReported(position)
            }

            VideoOutput {
                anchors.fill: parent
                source: player
                visible: chart.ready
            }

            Label {
                objectName: "noVideoLabel"
                anchors.centerIn: parent
                visible: !chart.ready
                text: qsTr("no video available / video error")
            }

            MouseArea {
                anchors.fill: parent
                onClicked: chart.togglePlayback()
            }
            focus: true
            Keys.onSpacePressed: chart.togglePlayback()
        }

        Column {
            spacing: dp(4)
            width: parent.width / 2 - dp(8)

            Label { text: qsTr("Speed") }
            Row {
                Slider {
                    id: speed
                    from: 0.1
                    to: 5
                    value: 1
                    onMoved: player.playbackRate = value
                }
                Label { text: "x " + speed.value.toFixed(1) }
            }

            Label { text: qsTr("Position") }
            Row {
                Button { text: "-10"; onClicked: player.seek(player.position - 10) }
                IconButton {
                    iconName: player.playbackState === MediaPlayer.PlayingState ? "av/pause" : "av/play_arrow"
                    onClicked: chart.togglePlayback()
                }
                Button { text: "+10"; onClicked: player.seek(player.position + 10) }
            }
            Slider {
                width: parent.width
                from: 0
                to: Math.max(player.duration, 1)
                value: player.position
                onMoved: player.seek(value)
            }
            Label {
                text: Qt.formatTime(new Date(0, 0, 0, 0, 0, 0, player.position), "hh:mm:ss.zzz") + " (" + player.position + " ms)"
            }

            CheckBox {
                objectName: "lockSyncBox"
                text: qsTr("Lock sync.")
                checked: chart.lockSync
                onToggled: chart.lockSync = checked
            }

            Row {
                spacing: dp(4)
                Label { text: qsTr("Offset"); anchors.verticalCenter: parent.verticalCenter }
                TextField {
                    objectName: "offsetField"
                    width: dp(100)
                    text: String(Math.round(chart.offset))
                    validator: IntValidator {}
                    onAccepted: chart.offset = Number(text)
                }
            }

            Label { text: qsTr("Move data") }
            Row {
                Repeater {
                    model: [-10, -100, 100, 10]
                    Button { text: (modelData > 0 ? "+" : "") + modelData; onClicked: chart.moveData(modelData) }
                }
            }
            Label { text: qsTr("Move video") }
            Row {
                Repeater {
                    model: [-10, -100, 100, 10]
                    Button { text: (modelData > 0 ? "+" : "") + modelData; onClicked: chart.moveVideo(modelData) }
                }
            }
            Button { text: qsTr("Save"); onClicked: chart.save() }
        }
    }
}
