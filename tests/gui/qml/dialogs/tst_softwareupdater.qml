import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml/Dialogs"

// The update dialog's texts and the firmware block's states (the dialog is not opened here: an
// opening asks the firmware server; the window test does that against a local server).
Item {
    id: root
    width: 900
    height: 1000

    SoftwareUpdater {
        id: updater
    }

    TestCase {
        name: "SoftwareUpdater"
        when: windowShown

        // What the row set going on the worker threads runs before the next row starts.
        function cleanup() {
            updater.fwFetchError = ""
            testSupport.drainWorkers()
        }

        // "Update available" only when the published build is known and newer.
        function test_versionText_data() {
            return [
                { tag: "newer", own: "2020-01-01_10:00:00", newest: "2021-05-01_08:00:00",
                  text: "Update available: 2021-05-01_08:00:00" },
                { tag: "same", own: "2020-01-01_10:00:00", newest: "2020-01-01_10:00:00",
                  text: "You are running the current version" },
                { tag: "older", own: "2020-01-01_10:00:00", newest: "2019-12-31_23:59:59",
                  text: "You are running the current version" },
                { tag: "not known yet", own: "2020-01-01_10:00:00", newest: "",
                  text: "You are running the current version" },
                { tag: "no updater", own: "2020-01-01_10:00:00", newest: undefined,
                  text: "You are running the current version" }
            ]
        }

        function test_versionText(data) {
            compare(updater.versionTextFor(data.own, data.newest), data.text)
        }

        // Without a host updater (not built into this program) the dialog says it is current.
        function test_versionTextWithoutUpdater() {
            compare(hostUpdater, null)
            compare(updater.versionText(), "You are running the current version")
        }

        function test_firmwareStatus_data() {
            return [
                { tag: "no firmware fetched", count: 0, revision: "0", status: "No update found", updatable: false },
                { tag: "fetch failed", count: 0, revision: "0", fetchError: "server 127.0.0.1: HTTP status 404",
                  status: "No update found: server 127.0.0.1: HTTP status 404", updatable: false },
                { tag: "unsupported sensor", count: 0, revision: "NONE", status: "Unsupported device type", updatable: false },
                { tag: "up to date", count: 0, revision: "201231153001", status: "Up-to-date", updatable: false },
                { tag: "two sensors", count: 2, revision: "201231153001",
                  status: "Update available (201231153001)", updatable: true }
            ]
        }

        function test_firmwareStatus(data) {
            updater.fwFetchError = data.fetchError || ""
            updater.fwDevicesFound(data.count, data.revision)
            compare(findChild(updater, "fwStatus").text, data.status)
            compare(findChild(updater, "fwCount").text, String(data.count))
            compare(findChild(updater, "fwUpdateButton").enabled, data.updatable)
            verify(!updater.fwCircleShown)
        }

        // Progress is rounded to two decimals: 0.99 is the sensors' restart, 1 the end; below
        // 0 the update failed and the text says why.
        function test_firmwareProgress_data() {
            return [
                { tag: "half", progress: 0.5, status: "Updating. Please wait...", percentage: "50%", closable: false, circle: true },
                { tag: "0.994 restarts", progress: 0.994, status: "Starting up. Please wait...", percentage: "", closable: false, circle: true },
                { tag: "0.996 is done", progress: 0.996, status: "Successfully updated.", percentage: "", closable: true, circle: false },
                { tag: "done", progress: 1, status: "Successfully updated.", percentage: "", closable: true, circle: false },
                { tag: "failed", progress: -1, status: "Update failed: 1a2b did not come back", percentage: "", closable: true, circle: false }
            ]
        }

        function test_firmwareProgress(data) {
            updater.fwStarted()
            compare(findChild(updater, "fwStatus").text, "Entering update mode...")
            verify(!updater.positiveButton.enabled)
            verify(!findChild(updater, "fwUpdateButton").enabled)
            updater.fwProgress(data.tag === "failed" ? data.status : "Update in progress", data.progress)
            compare(findChild(updater, "fwStatus").text, data.status)
            compare(findChild(updater, "fwPercentage").text, data.percentage)
            compare(updater.positiveButton.enabled, data.closable)
            compare(updater.positiveButtonText, data.closable ? "Done" : "Close")
            compare(updater.fwCircleShown, data.circle)
            compare(findChild(updater, "fwManualButton").enabled, data.closable)
            updater.positiveButtonText = "Close"
            updater.positiveButton.enabled = true
        }

        // A file the updater refuses (here: none exists) changes nothing.
        function test_refusedManualFile() {
            updater.fwDevicesFound(0, "0")
            verify(!updater.manualFileChosen("file:///no/such/firmware.bin"))
            compare(findChild(updater, "fwStatus").text, "No update found")
            verify(updater.positiveButton.enabled)
        }
    }
}
