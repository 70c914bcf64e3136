import QtQuick 2.15
import Material 0.3
import "../../Components"

// Football with radio localisation.
EditionWindow {
    id: mainWindow

    title: helper.nameHostSoftware()
    pageTitle: helper.nameHostSoftware()
    theme.primaryColor: "blue"
    theme.accentColor: "red"
    editionHeight: dp(900)
    maxWidth: dp(800)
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

    // The same sections in every mode; their titles are not translated.
    function sectionsFor(expert) {
        return [["Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"],
                ["qrc:/qml/Screens/Measurements.qml", "qrc:/qml/Screens/GORAL/tesso.qml",
                 "qrc:/qml/Screens/DevicesListModifyable.qml", "qrc:/qml/Screens/GORAL/Players.qml",
                 "qrc:/qml/Screens/GORAL/KitsTab.qml", "qrc:/qml/Screens/Nyvok/Tests.qml",
                 "qrc:/qml/Screens/Nyvok/EventLog.qml"]]
    }
}
