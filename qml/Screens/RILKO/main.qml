import QtQuick 2.15
import Material 0.3
import "../../Components"
import "../../Dialogs"

// Running analysis.
EditionWindow {
    id: mainWindow

    maxWidth: Device.isMobile ? dp(4000) : dp(1000)
    theme.primaryColor: "#FD0B17"
    theme.accentColor: "#1e697c"
    drawerEnabled: Device.isMobile
    maxActionsWithDrawer: 3
    // A narrow window keeps the tabs, but its bar has only the room the drawer's bar has.
    maxActions: width < dp(500) ? maxActionsWithDrawer : 4
    readsCloudSetting: true
    followIO: true
    followUpload: true
    followProcessing: true

    actionBarContent: Label {
        objectName: "editionTitle"
        anchors.verticalCenter: parent.verticalCenter
        width: parent ? parent.width : implicitWidth
        elide: Text.ElideRight
        leftPadding: dp(8)
        text: helper.nameHostSoftware()
        style: "headline"
        color: "white"
    }

    pageActions: [
        Action {
            objectName: "synchronizationAction"
            name: qsTr("Synchronization")
            iconName: cloudSync !== null && cloudSync.online ? "file/cloud_queue" : "file/cloud_off"
            visible: mainWindow.useCloud
            enabled: true
            hoverAnimation: true
            onTriggered: synchronizationDialog.show()
        },
        Action {
            objectName: "profileAction"
            name: qsTr("Profile")
            iconName: "account/settings"
            hoverAnimation: true
            onTriggered: profileDialog.show()
        },
        Action {
            objectName: "settingsAction"
            name: qsTr("Settings")
            iconName: "action/settings"
            hoverAnimation: true
            onTriggered: settingsDialog.show()
        },
        Action {
            name: qsTr("Version Info")
            iconName: "action/info_outline"
            hoverAnimation: true
            onTriggered: versionDialog.show()
        },
        Action {
            name: qsTr("Updates")
            iconName: "notification/system_update"
            hoverAnimation: true
            onTriggered: updatesDialog.show()
        }
    ]

    // Runs and athletes; the devices in expert mode.
    function sectionsFor(expert) {
        var titles = [qsTr("Runs"), qsTr("Athletes")]
        var screens = ["qrc:/qml/Screens/RILKO/Runs.qml", "qrc:/qml/Screens/RILKO/Athletes.qml"]
        if (expert) {
            titles.push(qsTr("Devices"))
            screens.push("qrc:/qml/Screens/DevicesListModifyable.qml")
        }
        return [titles, screens]
    }

    onStarted: {
        if (!helper.isBasePathWritable()) {
            explanationDialog.title = qsTr("Error")
            explanationDialog.explanationText = qsTr("Storage path not writable: ") + helper.getBasePath()
            explanationDialog.show()
        }
    }

    DialogSynchronization {
        id: synchronizationDialog
        objectName: "synchronizationDialog"
    }
}
