import QtQuick 2.15
import Material 0.3
import "../../Components"
import "../../Dialogs"

// Activity monitoring.
EditionWindow {
    id: mainWindow

    theme.primaryColor: "#424756"
    theme.accentColor: "#4d784e"
    maxActionsWithDrawer: 1
    maxActions: 5
    readsCloudSetting: true
    readsHTTPSSetting: true
    reloadsBelts: true
    followConnection: true
    // On a first start the progress reports wait until the welcome is done.
    followIO: !isFirstStart

    actionBarContent: Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: dp(8)
        leftPadding: dp(8)

        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/qml/images/imagelogo_100.png"
            width: dp(30)
            height: dp(30)
            sourceSize: Qt.size(100, 100)
        }

        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: helper.nameHostSoftware()
            style: "headline"
            color: "white"
        }
    }

    pageActions: [
        Action {
            objectName: "synchronizationAction"
            name: qsTr("Synchronization")
            iconName: cloudSync !== null && cloudSync.online ? "file/cloud_queue" : "file/cloud_off"
            visible: mainWindow.useCloud
            enabled: cloudSync !== null && cloudSync.online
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

    // Measurements, kits and heart-rate belts; devices and tests in expert mode.
    function sectionsFor(expert) {
        var titles = [qsTr("Measurements"), qsTr("Kits"), qsTr("Heart Rate Belts")]
        var screens = ["qrc:/qml/Screens/MEREL/Measurements.qml", "qrc:/qml/Screens/MEREL/KitsTab.qml",
                       "qrc:/qml/Screens/MEREL/HeartRateBelts.qml"]
        if (expert) {
            titles.push(qsTr("Devices"), qsTr("Tests"))
            screens.push("qrc:/qml/Screens/DevicesListModifyable.qml", "qrc:/qml/Screens/Nyvok/Tests.qml")
        }
        return [titles, screens]
    }

    // The plot window of a processed kit (dashboard and detailed data); the kit list's eye
    // button opens it through openPlotterWindow.
    property alias plotterWindowComponent: plotterWindowComponent

    function openPlotterWindow(measurement, kitId) {
        if (!measurement || !kitId)
            return null
        return plotterWindowComponent.createObject(mainWindow, { measurementObj: measurement, selectedKitID: String(kitId) })
    }

    Component {
        id: plotterWindowComponent
        PlotterWindow {
            // Each window goes with its last close.
            onClosing: destroy()
        }
    }

    FirstStart {
        id: welcome
        objectName: "welcome"
        onClosed: mainWindow.followIO = true
        // The import reports on the IO channel at once when it cannot start.
        onImportRequested: {
            mainWindow.followIO = true
            if (measurementController && typeof measurementController.loadSampleData === "function")
                measurementController.loadSampleData()
        }
    }

    onStarted: {
        if (isFirstStart)
            welcome.show()
    }

    DialogSynchronization {
        id: synchronizationDialog
        objectName: "synchronizationDialog"
    }
}
