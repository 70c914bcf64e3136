import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QtDialogs
import Material 0.3
import UpdaterStatesEnum 1.0

// Updates of the program itself and of the sensors' firmware. The host software block, shown
// while updates are switched on, follows the host updater's run: what was found, where the run
// stands, and the one step the user takes in it. The firmware block asks the firmware updater
// for the newest firmware while the dialog is open, shows how many sensors could take it and
// follows an update to its end; an update that fails leaves the dialog closable.
Dialog {
    id: softwareUpdater

    // Read at each opening: the setting may change while the program runs.
    property bool showHostUpdate: false
    property string hostVersionText
    readonly property int hostState: hostUpdater ? hostUpdater.updaterState : UpdaterStates.Idle
    // Why the last check failed; the run is back in Idle and may check again.
    readonly property string hostCheckFailure: hostUpdater ? hostUpdater.checkFailure : ""

    function hostStatusText(state, checkFailure) {
        switch (state) {
        case UpdaterStates.Idle:
            return checkFailure ? qsTr("Update check failed: ") + checkFailure : qsTr("Idle")
        case UpdaterStates.CheckingForUpdate: return qsTr("Checking for updates...")
        case UpdaterStates.WaitingToDownload: return qsTr("Ready to download")
        case UpdaterStates.Downloading: return qsTr("Downloading update...")
        case UpdaterStates.Extracting: return qsTr("Extracting update...")
        case UpdaterStates.StartingUpdater: return qsTr("Waiting for updater...")
        case UpdaterStates.UpdaterConnected: return qsTr("Ready to install")
        }
        return ""
    }

    function hostButtonText(state, checkFailure) {
        if (state === UpdaterStates.Idle && checkFailure)
            return qsTr("Check again")
        if (state === UpdaterStates.WaitingToDownload)
            return qsTr("Download")
        if (state === UpdaterStates.UpdaterConnected)
            return qsTr("Start Update")
        return qsTr("Update")
    }

    // "Update available" only for a published build known to be newer than this one (build
    // stamps "yyyy-MM-dd_hh:mm:ss" sort as text).
    function versionTextFor(ownBuild, newestBuild) {
        var newest = newestBuild ? String(newestBuild) : ""
        if (newest.length > 0 && newest > String(ownBuild))
            return qsTr("Update available: ") + newest
        return qsTr("You are running the current version")
    }

    function versionText() {
        return versionTextFor(helper.buildDateHostSoftware(), hostUpdater ? hostUpdater.newestBuild : "")
    }

    // --- Sensor firmware ---

    property bool showOrvaniteUpdate: true
    // Expert mode offers a firmware file of the user's choice.
    property bool expertMode: false
    // An update runs: the buttons wait for its end.
    property bool fwRunning: false
    // The progress circle is shown while something is under way.
    property bool fwCircleShown: true
    // Why the newest firmware could not be fetched at this opening ("" while it comes or came).
    property string fwFetchError: ""

    // The firmware block for the number of sensors that could take the newest firmware and
    // its revision ("0": the newest firmware could not be fetched, "NONE": no firmware for this
    // kind of sensor), with the reason the fetch failed, if it did.
    function fwStatusFor(count, revision, fetchError) {
        if (count > 0)
            return { status: qsTr("Update available") + " (" + revision + ")", updatable: true }
        if (revision === "0" && fetchError)
            return { status: qsTr("No update found") + ": " + fetchError, updatable: false }
        if (revision === "0")
            return { status: qsTr("No update found"), updatable: false }
        if (revision === "NONE")
            return { status: qsTr("Unsupported device type"), updatable: false }
        return { status: qsTr("Up-to-date"), updatable: false }
    }

    // What the block shows for a progress report of a running update: progress rounded to two
    // decimals, 1 done, 0.99 the sensors start up again, below 0 failed (the text says why).
    function fwProgressFor(text, progress) {
        var rounded = Math.round(progress * 100) / 100
        if (progress < 0)
            return { state: "failed", status: text, percentage: "", value: 0 }
        if (rounded === 1)
            return { state: "done", status: qsTr("Successfully updated."), percentage: "", value: 1 }
        if (rounded === 0.99)
            return { state: "starting", status: qsTr("Starting up. Please wait..."), percentage: "", value: 1 }
        return { state: "updating", status: qsTr("Updating. Please wait..."),
                 percentage: Math.round(progress * 100) + "%", value: progress }
    }

    function fwOpened() {
        fwRunning = false
        fwCircleShown = true
        fwCircle.indeterminate = true
        fwCircle.value = 0
        fwPercentage.text = ""
        fwStatus.text = qsTr("Checking for updates...")
        fwFetchError = ""
        fwCount.text = "0"
        fwUpdateButton.enabled = false
        positiveButtonText = qsTr("Close")
        positiveButton.enabled = true
        if (fwUpdater) {
            fwUpdater.setEnabled(true)
            // Returns at once; the fetch's end comes as latestFirmwareFetched.
            fwUpdater.downloadLatestFirmware()
        }
    }

    // The fetch of the newest firmware ended; the check that follows shows what it found.
    function fwFetched(ready, why) {
        fwFetchError = ready ? "" : String(why)
        if (!ready && !fwRunning)
            fwDevicesFound(0, "0")
    }

    function fwDevicesFound(count, revision) {
        if (fwRunning)
            return
        var shown = fwStatusFor(count, String(revision), fwFetchError)
        fwCount.text = String(count)
        fwCircleShown = false
        fwStatus.text = shown.status
        fwUpdateButton.enabled = shown.updatable
    }

    function fwStarted() {
        fwRunning = true
        fwStatus.text = qsTr("Entering update mode...")
        fwUpdateButton.enabled = false
        manualButton.enabled = false
        positiveButton.enabled = false
        fwCircleShown = true
        fwCircle.indeterminate = true
    }

    function fwProgress(text, progress) {
        var shown = fwProgressFor(text, progress)
        fwStatus.text = shown.status
        fwPercentage.text = shown.percentage
        if (shown.state === "done" || shown.state === "failed") {
            fwRunning = false
            fwCircleShown = false
            positiveButton.enabled = true
            positiveButtonText = qsTr("Done")
            manualButton.enabled = true
            return
        }
        fwCircleShown = true
        fwCircle.indeterminate = shown.state === "starting"
        fwCircle.value = shown.value
    }

    function startFwUpdate() {
        if (!fwUpdater)
            return
        fwUpdater.setAutomatic(true)
        fwUpdater.start()
        fwStarted()
    }

    // The file the user chose for a manual update; a file the updater refuses changes nothing.
    function manualFileChosen(fileUrl) {
        if (!fwUpdater || !fwUpdater.setManualUpdateFile(String(fileUrl)))
            return false
        fwUpdater.setAutomatic(false)
        fwUpdater.start()
        fwStarted()
        return true
    }

    function hostButtonClicked() {
        if (!hostUpdater)
            return
        if (hostState === UpdaterStates.Idle && hostCheckFailure)
            hostUpdater.checkForUpdate()
        else if (hostState === UpdaterStates.WaitingToDownload)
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
        fwOpened()
    }
    onClosed: {
        if (fwUpdater)
            fwUpdater.setEnabled(false)
    }

    Connections {
        target: notificationHub
        function onUpdatableDevices(numberOfDevices, newFirmware) {
            softwareUpdater.fwDevicesFound(numberOfDevices, newFirmware)
        }
        function onProgressFwUpdate(text, progress, devices) {
            softwareUpdater.fwProgress(text, progress)
        }
    }

    Connections {
        target: fwUpdater
        ignoreUnknownSignals: true
        function onLatestFirmwareFetched(ready, why) {
            softwareUpdater.fwFetched(ready, why)
        }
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
                width: hostBlock.width - x
                wrapMode: Text.Wrap
                text: softwareUpdater.hostStatusText(softwareUpdater.hostState,
                                                     softwareUpdater.hostCheckFailure)
            }
        }

        Button {
            objectName: "hostUpdateButton"
            text: softwareUpdater.hostButtonText(softwareUpdater.hostState,
                                                 softwareUpdater.hostCheckFailure)
            enabled: softwareUpdater.hostState === UpdaterStates.WaitingToDownload
                     || softwareUpdater.hostState === UpdaterStates.UpdaterConnected
                     || (softwareUpdater.hostState === UpdaterStates.Idle
                         && softwareUpdater.hostCheckFailure !== "")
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

    Column {
        id: firmwareBlock
        objectName: "firmwareBlock"
        width: parent.width
        spacing: dp(8)
        visible: softwareUpdater.showOrvaniteUpdate

        Label {
            text: qsTr("Orvani Sensor Firmware")
            style: "subheading"
            color: Theme.accentColor
        }

        Row {
            spacing: dp(16)
            width: parent.width

            ProgressCircle {
                id: fwCircle
                objectName: "fwCircle"
                visible: softwareUpdater.fwCircleShown
                anchors.verticalCenter: parent.verticalCenter
                width: dp(40)
                height: dp(40)
                Label {
                    id: fwPercentage
                    objectName: "fwPercentage"
                    style: "caption"
                }
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (fwCircle.visible ? fwCircle.width + parent.spacing : 0)
                spacing: dp(4)
                Label {
                    id: fwStatus
                    objectName: "fwStatus"
                    width: parent.width
                    wrapMode: Text.Wrap
                }
                Row {
                    spacing: dp(4)
                    Label {
                        text: qsTr("Updatable Sensors: ")
                    }
                    Label {
                        id: fwCount
                        objectName: "fwCount"
                        text: "0"
                    }
                }
            }
        }

        Row {
            spacing: dp(8)
            Button {
                id: fwUpdateButton
                objectName: "fwUpdateButton"
                text: qsTr("Update")
                enabled: false
                onClicked: softwareUpdater.startFwUpdate()
            }
            Button {
                id: manualButton
                objectName: "fwManualButton"
                visible: softwareUpdater.expertMode
                text: qsTr("Manual update")
                onClicked: manualChooser.active = true
            }
        }
    }

    // The system's file chooser, made when the user asks for it.
    Loader {
        id: manualChooser
        active: false
        sourceComponent: QtDialogs.FileDialog {
            title: qsTr("Choose Firmware update file")
            // The setting holds the folder's local path.
            folder: {
                var path = helper.getLastManualFirmwarePath()
                return path.length > 0 ? "file://" + path : ""
            }
            nameFilters: [qsTr("Orvani firmware files (*.bin)"), qsTr("All files (*)")]
            Component.onCompleted: open()
            onAccepted: {
                softwareUpdater.manualFileChosen(fileUrl)
                manualChooser.active = false
            }
            onRejected: manualChooser.active = false
        }
    }
}
