import QtQuick 2.15
import Material 0.3
import "../../Components"

// General recording.
EditionWindow {
    id: mainWindow

    title: helper.nameHostSoftware()
    pageTitle: helper.nameHostSoftware()
    theme.primaryColor: "#008CA0"
    theme.accentColor: "#3f535c"
    maxActionsWithDrawer: 3
    maxActions: 4
    followConnection: true
    followIO: true
    followUpload: true
    followProcessing: true

    pageActions: [
        Action {
            objectName: "sessionAction"
            name: qsTr("Session")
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

    // Measurements and devices; the tests in expert mode.
    function sectionsFor(expert) {
        var titles = [qsTr("Measurements"), qsTr("Devices")]
        var screens = ["qrc:/qml/Screens/Measurements.qml", "qrc:/qml/Screens/DevicesListModifyable.qml"]
        if (expert) {
            titles.push(qsTr("Tests"))
            screens.push("qrc:/qml/Screens/Nyvok/Tests.qml")
        }
        return [titles, screens]
    }
}
