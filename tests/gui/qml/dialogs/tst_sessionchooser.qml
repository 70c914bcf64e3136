import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml/Dialogs"

// The profile dialog against the program's settings and session folders.
Item {
    id: root
    width: 900
    height: 1000

    SessionChooser {
        id: chooser
    }

    TestCase {
        name: "SessionChooser"
        when: windowShown

        property var paths: []

        // Four sessions in the temporary home; the third is in use.
        function init() {
            var base = testSupport.homeUrl() + "/sessions"
            paths = [base + "/default", base + "/first", base + "/active", base + "/last"]
            for (var i = 0; i < paths.length; ++i)
                verify(helper.assureDirectoryExists(helper.localFileFromUrl(paths[i])))
            helper.setSessionSetting(paths)
            helper.setSetting("selectedSession", 2)
            helper.setSetting("lastSessionPath", base)
            chooser.load()
        }

        function cleanup() {
            chooser.close()
            helper.setSessionSetting(paths.slice(0, 1))
            helper.setSetting("selectedSession", 0)
            testSupport.drainWorkers()
        }

        function test_names() {
            compare(chooser.namesOf(["file:///data/default", "file:///data/Run_2", "C:\\sessions\\hall"]),
                    ["default (default)", "Run_2", "hall"])
            compare(chooser.sessionNames[0], "default (default)")
            compare(chooser.selectedIndex, 2)
            compare(chooser.storageLocationOf(2), helper.localFileFromUrl(testSupport.homeUrl() + "/sessions"))
        }

        function test_canDelete_data() {
            return [
                { tag: "default", index: 0, allowed: false },
                { tag: "before the active one", index: 1, allowed: true },
                { tag: "active", index: 2, allowed: false },
                { tag: "after the active one", index: 3, allowed: true },
                { tag: "none", index: -1, allowed: false },
                { tag: "beyond the list", index: 4, allowed: false }
            ]
        }

        function test_canDelete(data) {
            compare(chooser.canDelete(data.index), data.allowed)
        }

        // A delete that is off says why.
        function test_deleteHint_data() {
            return [
                { tag: "default", index: 0, hint: "The default session cannot be deleted." },
                { tag: "in use", index: 2, hint: "The session in use cannot be deleted: choose another one with OK first." },
                { tag: "deletable", index: 3, hint: "" }
            ]
        }

        function test_deleteHint(data) {
            chooser.show()
            tryCompare(chooser, "opened", true)
            chooser.select(data.index)
            var hint = findChild(chooser, "deleteHint")
            verify(hint)
            compare(hint.text, data.hint)
            compare(hint.visible, data.hint.length > 0)
            compare(findChild(chooser, "deleteSessionButton").enabled, data.hint.length === 0)
        }

        // A new session is offered beside the default session when the folder chosen last is a
        // session or lies in one (the default folder chosen last is the default session itself).
        function test_offeredCreationFolder_data() {
            var base = testSupport.homeUrl() + "/sessions"
            return [
                { tag: "the default session", stored: base + "/default", offered: base },
                { tag: "inside a session", stored: base + "/first/more/", offered: base },
                { tag: "nothing chosen yet", stored: "", offered: base },
                { tag: "a folder of its own", stored: testSupport.homeUrl() + "/elsewhere/", offered: testSupport.homeUrl() + "/elsewhere" },
                { tag: "beside a session of similar name", stored: base + "/firstly", offered: base + "/firstly" }
            ]
        }

        function test_offeredCreationFolder(data) {
            helper.setSetting("lastSessionPath", data.stored)
            chooser.show()
            tryCompare(chooser, "opened", true)
            mouseClick(findChild(chooser, "createSessionButton"))
            var create = findChild(chooser, "sessionCreateDialog")
            tryCompare(create, "opened", true)
            compare(chooser.creationFolder, data.offered)
            create.reject()
            tryCompare(chooser, "opened", true)
        }

        // A session inside another would go with the other's data: it is not made.
        function test_noSessionInsideAnother() {
            var inner = paths[0] + "/Inner"
            chooser.show()
            tryCompare(chooser, "opened", true)
            verify(!chooser.createSession(paths[0], "Inner"))
            verify(!testSupport.folderExists(inner))
            compare(helper.getSessionSetting().length, 4)
            var message = findChild(chooser, "sessionMessage")
            verify(message.visible)
            verify(message.text.indexOf(helper.localFileFromUrl(paths[0])) >= 0, message.text)
            verify(!chooser.createSession(paths[1] + "/deeper/", "Inner"))
            verify(chooser.createSession(testSupport.homeUrl() + "/sessions", "Beside"))
        }

        // The stored selection keeps naming the session in use, wherever the deleted one stood.
        function test_deleteKeepsTheActiveSession_data() {
            return [
                { tag: "before the active one", index: 1, deleted: true },
                { tag: "after the active one", index: 3, deleted: true },
                { tag: "the active one", index: 2, deleted: false },
                { tag: "the default", index: 0, deleted: false }
            ]
        }

        function test_deleteKeepsTheActiveSession(data) {
            var basePath = helper.getBasePath()
            compare(chooser.deleteSession(data.index, false), data.deleted)
            var list = helper.getSessionSetting()
            compare(list.length, data.deleted ? 3 : 4)
            compare(list[Number(helper.getSetting("selectedSession"))], paths[2])
            compare(helper.getBasePath(), basePath)
            compare(list.indexOf(paths[data.index]) < 0, data.deleted)
            // The folder stays unless its deletion was asked for.
            verify(testSupport.folderExists(paths[data.index]))
            compare(chooser.sessionNames.length, list.length)
        }

        function test_deleteWithData() {
            // A session folder holds the program's folders once it has been used.
            helper.setSetting("selectedSession", 3)
            verify(helper.assureAllDirectoriesExist())
            helper.setSetting("selectedSession", 2)
            verify(chooser.deleteSession(3, true))
            verify(!testSupport.folderExists(paths[3]))
            compare(helper.getSessionSetting(), paths.slice(0, 3))
            compare(chooser.selectedIndex, 0)
        }

        function test_sessionNames_data() {
            return [
                { tag: "plain", name: "Hall_2-b", valid: true },
                { tag: "twenty characters", name: "abcdefghijklmnopqrst", valid: true },
                { tag: "twenty-one characters", name: "abcdefghijklmnopqrstu", valid: false },
                { tag: "empty", name: "", valid: false },
                { tag: "blank", name: "a b", valid: false },
                { tag: "dot", name: "a.b", valid: false },
                { tag: "parent folder", name: "..", valid: false },
                { tag: "folder separator", name: "a/b", valid: false }
            ]
        }

        function test_sessionNames(data) {
            compare(chooser.isValidName(data.name), data.valid)
            compare(chooser.createSession(testSupport.homeUrl() + "/sessions", data.name), data.valid)
            compare(helper.getSessionSetting().length, data.valid ? 5 : 4)
        }

        function test_create() {
            var folder = testSupport.homeUrl() + "/sessions/"
            verify(chooser.createSession(folder, "created"))
            var path = testSupport.homeUrl() + "/sessions/created"
            verify(testSupport.folderExists(path))
            compare(helper.getSessionSetting()[4], path)
            compare(chooser.selectedIndex, 4)
            // Not in use until OK.
            compare(Number(helper.getSetting("selectedSession")), 2)
            // The same path again, and a folder that is no local one, change nothing.
            verify(!chooser.createSession(folder, "created"))
            verify(!chooser.createSession("http://example.org/sessions", "remote"))
            compare(helper.getSessionSetting().length, 5)
        }

        // A folder that holds the user's files never becomes a session (deleting the session
        // would reach them); an empty one may. The refusal is shown under the storage location.
        function test_createRefusesFolderInUse_data() {
            return [
                { tag: "folder with the user's files", name: "Thesis", userFile: "Thesis/Chapters/one.tex", created: false },
                { tag: "existing empty folder", name: "Empty", userFile: "", created: true },
                { tag: "a file of the user's", name: "notes", userFile: "notes", created: false }
            ]
        }

        function test_createRefusesFolderInUse(data) {
            var folder = testSupport.homeUrl() + "/sessions"
            if (data.userFile.length > 0)
                verify(testSupport.writeFile(folder + "/" + data.userFile, "the user's"))
            else
                verify(helper.assureDirectoryExists(helper.localFileFromUrl(folder + "/" + data.name)))
            chooser.show()
            tryCompare(chooser, "opened", true)
            compare(chooser.createSession(folder, data.name), data.created)
            compare(helper.getSessionSetting().length, data.created ? 5 : 4)
            var message = findChild(chooser, "sessionMessage")
            compare(message.visible, !data.created)
            if (!data.created) {
                verify(message.text.indexOf(helper.localFileFromUrl(folder + "/" + data.name)) >= 0, message.text)
                compare(testSupport.readFile(folder + "/" + data.userFile), "the user's")
                compare(chooser.selectedIndex, 2)
            }
            // The next attempt starts without the old refusal.
            verify(chooser.createSession(folder, "Fresh" + data.name))
            compare(message.visible, false)
        }

        // A stored selection that names no session: the program works in the default session,
        // and the dialog says so.
        function test_unusableSelectionIsShown_data() {
            return [
                { tag: "index beyond the list", index: 99, shown: true },
                { tag: "negative index", index: -1, shown: true },
                { tag: "usable", index: 1, shown: false }
            ]
        }

        function test_unusableSelectionIsShown(data) {
            helper.setSetting("selectedSession", data.index)
            if (data.shown)
                testSupport.expectWarning("^Session selection not usable \\(the selection " + data.index
                                          + " names none of the 4 sessions\\); using the default session ")
            chooser.show()
            tryCompare(chooser, "opened", true)
            var message = findChild(chooser, "sessionMessage")
            compare(message.visible, data.shown)
            if (data.shown) {
                verify(helper.getBasePath().length > 0)
                verify(message.text.indexOf(helper.getBasePath()) >= 0, message.text)
                verify(message.text.indexOf(String(data.index)) >= 0, message.text)
            }
        }

        function test_okSwitchesSessionAndStoresCredentials() {
            chooser.show()
            tryCompare(chooser, "opened", true)
            chooser.select(1)
            findChild(chooser, "userField").text = "runner"
            findChild(chooser, "passwordField").text = "s3cret"
            chooser.accept()
            compare(Number(helper.getSetting("selectedSession")), 1)
            compare(String(helper.getSetting("CloudSync/User")), "runner")
            compare(String(helper.getSetting("CloudSync/Password", true)), "s3cret")
            verify(String(helper.getSetting("CloudSync/Password")) !== "s3cret")
        }

        function test_cancelKeepsEverything() {
            helper.setSetting("CloudSync/User", "before")
            chooser.show()
            tryCompare(chooser, "opened", true)
            chooser.select(3)
            findChild(chooser, "userField").text = "after"
            chooser.reject()
            compare(Number(helper.getSetting("selectedSession")), 2)
            compare(String(helper.getSetting("CloudSync/User")), "before")
        }

        function test_folderChosen() {
            chooser.folderChosen(testSupport.homeUrl() + "/elsewhere")
            compare(String(helper.getSetting("lastSessionPath")), testSupport.homeUrl() + "/elsewhere")
        }
    }
}
