import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QtDialogs
import Material 0.3

// The videos that belong to the screen's measurement: each listed with its file name and a
// delete button; the add button takes one or more video files. Only local files are taken:
// the measurement keeps and later opens what is stored here.
Dialog {
    id: videoAssigner

    property QtObject activeMeasurement: null

    // Adds each chosen file to the measurement, one by one; anything but a local file is left
    // out. Answers how many were added.
    function addFiles(urls) {
        if (!activeMeasurement)
            return 0
        var added = 0
        for (var i = 0; i < urls.length; ++i) {
            var url = String(urls[i])
            if (url.indexOf("file:") !== 0 || helper.localFileFromUrl(url).length === 0) {
                console.debug("Not a local video file: " + url)
                continue
            }
            activeMeasurement.addVideoMapping(url)
            ++added
        }
        return added
    }

    function deleteMapping(index) {
        if (activeMeasurement)
            activeMeasurement.deleteVideoMapping(index)
    }

    title: qsTr("Video Mappings")
    minimumWidth: dp(400)
    hasActions: false
    dismissOnTap: false

    ListView {
        id: list
        objectName: "videoList"
        width: parent.width
        height: dp(200)
        clip: true
        model: videoAssigner.activeMeasurement ? videoAssigner.activeMeasurement.videoMappings : []
        delegate: Item {
            width: list.width
            height: dp(48)
            Label {
                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                width: parent.width - deleteButton.width
                elide: Text.ElideMiddle
                text: qsTr("File: ") + modelData.videoFileName
            }
            IconButton {
                id: deleteButton
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                iconName: "content/delete_sweep"
                onClicked: videoAssigner.deleteMapping(index)
            }
        }
    }

    Item {
        width: parent.width
        height: doneButton.height

        IconButton {
            objectName: "addVideoButton"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            iconName: "content/add"
            size: dp(20)
            onClicked: videoChooser.active = true
        }

        Shortcut {
            sequence: "Ctrl+N"
            enabled: videoAssigner.opened
            onActivated: videoChooser.active = true
        }

        Button {
            id: doneButton
            objectName: "videoDoneButton"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            text: qsTr("Done")
            onClicked: videoAssigner.close()
        }
    }

    // The system's file chooser, made when the user asks for it.
    Loader {
        id: videoChooser
        active: false
        sourceComponent: QtDialogs.FileDialog {
            title: qsTr("Choose Video")
            selectMultiple: true
            selectExisting: true
            Component.onCompleted: open()
            onAccepted: {
                videoAssigner.addFiles(fileUrls)
                videoChooser.active = false
            }
            onRejected: videoChooser.active = false
        }
    }
}
