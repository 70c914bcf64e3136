import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import "../"
import "../Dialogs"

// The main window of an edition with screens: theme, tabs or drawer, shared dialogs, progress
// reports and the start-up sequence. Each edition's main.qml sets what differs. Screens reach
// the window's objects by their ids (mainWindow is the id main.qml gives the window).
ApplicationWindow {
    id: editionWindow

    property bool expertMode: false
    property string language: "en"
    property bool useCloud: false
    property bool useHTTPS: false
    property var basicComponents: []
    property var sectionTitles: []
    property url selectedComponent: basicComponents.length > 0 ? basicComponents[0] : ""
    property real maxWidth: dp(1000)
    readonly property real dynamicMargin: width < maxWidth ? 0 : (width - maxWidth) / 2

    // What differs between the editions.
    property real editionHeight: dp(800)
    property string pageTitle
    property alias pageActions: page.actions
    // Shown in the action bar in place of the page title.
    property Item actionBarContent: null
    property bool drawerEnabled: page.width < dp(500)
    property alias maxActionsWithDrawer: page.maxActionsWithDrawer
    property alias maxActions: page.maxActions
    property alias followConnection: progressHandlers.followConnection
    property alias followIO: progressHandlers.followIO
    property alias followUpload: progressHandlers.followUpload
    property alias followProcessing: progressHandlers.followProcessing
    // For the edition's own start-up steps (main.qml does not see the ids of this file).
    readonly property alias explanationDialog: dialogExplanation
    readonly property alias updatesDialog: softwareUpdater
    readonly property alias versionDialog: versionInfo
    readonly property alias settingsDialog: dialogSettings
    readonly property alias profileDialog: sessionChooser

    // Editions with a cloud switch read it at start, and with it the secure connection switch.
    property bool readsCloudSetting: false
    property bool readsHTTPSSetting: false
    // The heart-rate belts are stored records of the activity-monitoring edition only.
    property bool reloadsBelts: false

    // The sections of the edition in the given expert mode: [titles, screen URLs]. Each edition
    // gives its own.
    function sectionsFor(expert) {
        return [[], []]
    }

    // The session's stored records; the scans run in the background and fill the models as they
    // come. An object the program does not build is null and skipped.
    function reloadStoredRecords() {
        if (measurementController)
            measurementController.reloadStorables()
        if (devManager)
            devManager.reloadStorables()
        if (reloadsBelts && hrBeltModel)
            hrBeltModel.reloadStorables()
        if (kitModel)
            kitModel.reloadStorables()
    }

    // The start-up sequence has run; edition extras follow from here.
    signal started()

    visible: true
    minimumWidth: Math.min(dp(1000), Screen.width - 100)
    minimumHeight: Math.min(editionHeight, Screen.height - 100)
    width: minimumWidth
    height: minimumHeight
    theme.tabHighlightColor: "white"

    initialPage: EditionPage {
        id: page
        objectName: "editionPage"
        title: editionWindow.pageTitle
        sectionTitles: editionWindow.sectionTitles
        basicComponents: editionWindow.basicComponents
        selectedComponent: editionWindow.selectedComponent
        drawerEnabled: editionWindow.drawerEnabled
        actionBar.customContent: editionWindow.actionBarContent
        onSectionChosen: editionWindow.selectedComponent = component
    }

    Scripts {
        id: commonScripts
        objectName: "commonScripts"
    }

    DialogActiveTask {
        id: dialogIO
        objectName: "dialogIO"
        showActions: false
    }

    Snackbar {
        id: snackbar
        objectName: "snackbar"
    }

    VersionInfo {
        id: versionInfo
        objectName: "versionInfo"
    }

    SoftwareUpdater {
        id: softwareUpdater
        objectName: "softwareUpdater"
        expertMode: editionWindow.expertMode
    }

    DialogSettings {
        id: dialogSettings
        objectName: "dialogSettings"
        window: editionWindow
        // The cloud switches of an edition that follows the cloud settings.
        cloudSwitchShown: editionWindow.readsCloudSetting
        httpsSwitchShown: editionWindow.readsHTTPSSetting
    }

    SessionChooser {
        id: sessionChooser
        objectName: "sessionChooser"
    }

    // Samples of a live stream whose save failed wait in memory for room on the disk: the
    // program's end would drop them, so a close asks first.
    property bool closeWithUnsavedLiveData: false
    onClosing: {
        if (closeWithUnsavedLiveData || typeof liveController === "undefined" || !liveController
                || !liveController.unsavedLiveData)
            return
        close.accepted = false
        unsavedLiveDataDialog.open()
    }

    Dialog {
        id: unsavedLiveDataDialog
        objectName: "unsavedLiveDataDialog"
        title: qsTr("Live data not saved")
        minimumWidth: dp(400)
        positiveButtonText: qsTr("Close anyway")
        negativeButtonText: qsTr("Cancel")

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Live data could not be saved yet (is the disk full?). It is saved as soon as there is room; closing the program now loses it.")
        }

        onAccepted: {
            editionWindow.closeWithUnsavedLiveData = true
            editionWindow.close()
        }
    }

    DialogFunctionExplanation {
        id: dialogExplanation
        objectName: "dialogExplanation"
    }

    ProgressHandlers {
        id: progressHandlers
        objectName: "progressHandlers"
        progressDialog: dialogIO
        snackbar: snackbar
        scripts: commonScripts
    }

    Component.onCompleted: {
        commonScripts.createSplashScreen(editionWindow)
        commonScripts.createVirtualKeyboard(editionWindow)
        Units.setMultiplier(Number(helper.getBoundedSetting("Gui/GuiScalingFactor")) * commonScripts.getDeviceDpiMul())
        expertMode = String(helper.getSetting("ExpertMode")) === "true"
        language = String(helper.getSetting("Gui/GuiLanguage"))
        if (readsCloudSetting)
            useCloud = String(helper.getSetting("CloudSync/Enabled")) !== "false"
        if (readsHTTPSSetting)
            useHTTPS = String(helper.getSetting("CloudSync/UseHTTPS")) !== "false"
        reloadStoredRecords()
        // With a stored session selection that names no usable session the records go to the
        // default session: the user learns where they are.
        var sessionNotice = sessionChooser.fallbackNotice()
        if (sessionNotice.length > 0) {
            dialogExplanation.title = qsTr("Session")
            dialogExplanation.explanationText = sessionNotice
            dialogExplanation.show()
        }
        var sections = sectionsFor(expertMode)
        sectionTitles = sections[0]
        basicComponents = sections[1]
        started()
    }
}
