import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import "../../"
import "../../Components"
import "../../Dialogs"

// Device testing: the event log and the tests, and the connection messages.
ApplicationWindow {
    id: mainWindow

    property bool expertMode: false
    property string language: "en"
    property real maxWidth: dp(1000)
    readonly property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2

    title: helper.nameHostSoftware()
    visible: true
    minimumWidth: Math.min(dp(1000), Screen.width - 100)
    minimumHeight: Math.min(dp(800), Screen.height - 100)
    width: minimumWidth
    height: minimumHeight
    theme.primaryColor: "blue"
    theme.accentColor: "red"
    theme.tabHighlightColor: "white"

    initialPage: EditionPage {
        objectName: "editionPage"
        title: helper.nameHostSoftware()
        sectionTitles: ["Event Log", "Tests"]
        basicComponents: ["qrc:/qml/Screens/Nyvok/EventLog.qml", "qrc:/qml/Screens/Nyvok/Tests.qml"]
        drawerEnabled: width < dp(500)
        // In a narrow window the drawer's area shows the chosen section, the first at the start.
        selectedComponent: basicComponents[0]
        onSectionChosen: selectedComponent = component
    }

    // The shared scripts and explanation dialog the device list's rows use.
    Scripts {
        id: commonScripts
        objectName: "commonScripts"
    }

    DialogFunctionExplanation {
        id: dialogExplanation
        objectName: "dialogExplanation"
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
    }

    ProgressHandlers {
        snackbar: snackbar
        followConnection: true
    }
}
