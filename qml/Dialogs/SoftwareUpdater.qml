import QtQuick 2.15
import Material 0.3
import UpdaterStatesEnum 1.0

// Updates of the program itself, shown while updates are switched on. The host software block follows the host updater's run: what was found, where the run stands,
// and the one step the user takes in it.
Dialog {
    id: softwareUpdater

    // Read at each opening: the setting may change while the program runs.
    property bool showHostUpdate: false
    property string hostVersionText
    readonly property int hostState: hostUpdater ? hostUpdater.updaterState : UpdaterStates.Idle

    function hostStatusText(state) {
        switch (state) {
        case UpdaterStates.Idle: return qsTr("Idle")
        case UpdaterStates.CheckingForUpdate: return qsTr("Checking for updates...")
        case UpdaterStates.WaitingToDownload: return qsTr("Ready to download")
        case UpdaterStates.Downloading: return qsTr("Downloading update...")
        case UpdaterStates.Extracting: return qsTr("Extracting update...")
        case UpdaterStates.StartingUpdater: return qsTr("Waiting for updater...")
        case UpdaterStates.UpdaterConnected: return qsTr("Ready to install")
        }
        return ""
    }

    function hostButtonText(state) {
        if (state === UpdaterStates.WaitingToDownload)
            return qsTr("Download")
        if (state === UpdaterStates.UpdaterConnected)
            return qsTr("Start Update")
        return qsTr("Update")
    }

    // "Update available" only for a published build known to be newer than this one.
    function versionText() {
        if (hostUpdater && hostUpdater.isOutdated && hostUpdater.newestBuild.length > 0)
            return qsTr("Update available: ") + hostUpdater.newestBuild
        return qsTr("You are running the current version")
    }

    function hostButtonClicked() {
        if (!hostUpdater)
            return
        if (hostState === UpdaterStates.WaitingToDownload)
            hostUpdater.startDownloadUpdate()
        else if (hostState === UpdaterStates.UpdaterConnected)
            hostUpdater.launchUpdate()
    }

    function releases() {
        if (!hostUpdater)
            return []
        try {
            var list = JSON.parse(hostUpdater.getSoftwareVersionsString())
            return Array.isArray(list) ? list : []
        } catch (e) {
            return []
        }
    }

    title: qsTr("Software Updater")
    minimumWidth: dp(350)
    dismissOnTap: false
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    onAboutToShow: {
        showHostUpdate = String(helper.getSetting("Updater/UpdaterActive")) === "true"
        hostVersionText = versionText()
        releaseList.model = releases()
    }

    Connections {
        target: hostUpdater
        ignoreUnknownSignals: true
        function onSoftwareVersionsChanged() {
            softwareUpdater.hostVersionText = softwareUpdater.versionText()
            releaseList.model = softwareUpdater.releases()
        }
        // The comparison with the running build follows the index.
        function onIsOutdatedChanged() {
            softwareUpdater.hostVersionText = softwareUpdater.versionText()
        }
    }

    Column {
        id: hostBlock
        objectName: "hostBlock"
        width: parent.width
        spacing: dp(8)
        visible: softwareUpdater.showHostUpdate && hostUpdater !== null

        Label {
            text: helper.nameHostSoftware()
            style: "subheading"
            color: Theme.accentColor
        }

        Label {
            objectName: "hostVersionLabel"
            width: parent.width
            text: softwareUpdater.hostVersionText
            wrapMode: Text.Wrap
        }

        Row {
            spacing: dp(8)
            Label {
                text: qsTr("Status:")
            }
            Label {
                objectName: "hostStatusLabel"
                text: softwareUpdater.hostStatusText(softwareUpdater.hostState)
            }
        }

        Button {
            objectName: "hostUpdateButton"
            text: softwareUpdater.hostButtonText(softwareUpdater.hostState)
            enabled: softwareUpdater.hostState === UpdaterStates.WaitingToDownload
                     || softwareUpdater.hostState === UpdaterStates.UpdaterConnected
            onClicked: softwareUpdater.hostButtonClicked()
        }

        // The published builds with their notes; kept for the support staff, not shown.
        Column {
            width: parent.width
            visible: false
            Repeater {
                id: releaseList
                objectName: "hostReleaseList"
                delegate: Label {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: (modelData.BuildDate || "") + ": " + (modelData.ReleaseNotes || "")
                }
            }
        }
    }
}
