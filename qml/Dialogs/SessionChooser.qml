import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QtDialogs
import Material 0.3

// The profile: cloud credentials and the session (the storage folder all records live in).
// Sessions are chosen, created and deleted here; a change of session takes effect with OK.
// The stored selection ("selectedSession") is an index into the session list, so a deletion
// moves it with the session it names, and the session in use cannot be deleted.
Dialog {
    id: sessionChooser

    property var sessions: []
    property var sessionNames: []
    property int selectedIndex: -1
    // The folder URL new sessions are made in.
    property string creationFolder: ""
    // Back from the creation dialog: the dialog keeps what the user entered and chose.
    property bool returningFromCreation: false
    // Why a session could not be made, or that the stored selection was not usable; shown
    // under the storage location.
    property string message: ""

    // The last part of a session path (split at "/" and "\"); the first session is the default.
    function namesOf(list) {
        var names = []
        for (var i = 0; i < list.length; ++i) {
            var parts = String(list[i]).split(/[\/\\]/)
            var name = parts[parts.length - 1]
            names.push(i === 0 ? name + " " + qsTr("(default)") : name)
        }
        return names
    }

    // The local folder that holds the session.
    function storageLocationOf(index) {
        if (index < 0 || index >= sessions.length)
            return ""
        var local = helper.localFileFromUrl(sessions[index])
        return local.substring(0, local.lastIndexOf("/"))
    }

    // When the stored selection names no usable session the program works in the default
    // session; the user is told where the records are now. The empty text otherwise.
    function fallbackNotice() {
        var reason = helper.sessionFallbackReason()
        if (reason.length === 0)
            return ""
        return qsTr("The stored session could not be used (%1). The default session is in use: %2")
               .arg(reason).arg(helper.getBasePath())
    }

    function storedSelection() {
        var stored = parseInt(helper.getSetting("selectedSession"))
        return isNaN(stored) ? 0 : stored
    }

    function readSessions() {
        sessions = helper.getSessionSetting()
        sessionNames = namesOf(sessions)
    }

    function load() {
        readSessions()
        var stored = storedSelection()
        selectedIndex = stored >= 0 && stored < sessions.length ? stored : -1
        message = fallbackNotice()
        userField.text = String(helper.getSetting("CloudSync/User"))
        passwordField.text = String(helper.getSetting("CloudSync/Password", true))
    }

    function select(index) {
        selectedIndex = index
    }

    // The default session and the session in use stay.
    function canDelete(index) {
        return index > 0 && index < sessions.length && index !== storedSelection()
    }

    // Why a session cannot be deleted; the empty text when it can (or none is chosen).
    function deleteHint(index) {
        if (index === 0)
            return qsTr("The default session cannot be deleted.")
        if (index > 0 && index < sessions.length && index === storedSelection())
            return qsTr("The session in use cannot be deleted: choose another one with OK first.")
        return ""
    }

    function withoutTrailingSlash(url) {
        var text = String(url)
        while (text.length > 0 && text.charAt(text.length - 1) === "/")
            text = text.substring(0, text.length - 1)
        return text
    }

    // The listed session that the folder (a URL) is, or lies in; the empty text when none.
    function sessionHolding(folderUrl) {
        var folder = withoutTrailingSlash(folderUrl)
        var list = helper.getSessionSetting()
        for (var i = 0; i < list.length; ++i) {
            var session = withoutTrailingSlash(list[i])
            if (session.length > 0 && (folder === session || folder.indexOf(session + "/") === 0))
                return session
        }
        return ""
    }

    // Where a new session is offered: the folder chosen last, unless that is a session or lies
    // in one (it would go with that session's data); then beside the default session.
    function offeredCreationFolder(storedUrl) {
        var folder = withoutTrailingSlash(storedUrl)
        if (folder.length > 0 && sessionHolding(folder).length === 0)
            return folder
        var first = withoutTrailingSlash(helper.getSessionSetting()[0] || "")
        return first.substring(0, first.lastIndexOf("/"))
    }

    function apply() {
        if (selectedIndex >= 0 && selectedIndex !== storedSelection()) {
            helper.setSetting("selectedSession", selectedIndex)
            helper.assureAllDirectoriesExist()
            if (measurementController)
                measurementController.reloadStorables()
            if (devManager)
                devManager.reloadStorables()
            if (hrBeltModel)
                hrBeltModel.reloadStorables()
            if (kitModel)
                kitModel.reloadStorables()
        }
        helper.setSetting("CloudSync/User", userField.text)
        helper.setSetting("CloudSync/Password", passwordField.text, true)
        if (cloudSync)
            cloudSync.checkStart()
    }

    // A session name: 1 to 20 letters, digits, "_" and "-", so it is one plain folder name.
    function isValidName(name) {
        return /^[A-Za-z0-9_-]{1,20}$/.test(name)
    }

    function folderChosen(folderUrl) {
        creationFolder = String(folderUrl)
        helper.setSetting("lastSessionPath", creationFolder)
    }

    // Makes the session folder below the chosen folder and lists it; true when it was added.
    // A folder that holds anything already is never made a session: deleting the session later
    // must not reach files that are not the program's. A refusal is shown in `message`.
    function createSession(folderUrl, name) {
        message = ""
        if (!isValidName(name)) {
            console.debug("Session name not allowed: " + name)
            return false
        }
        var folder = withoutTrailingSlash(folderUrl)
        var path = folder + "/" + name
        var list = helper.getSessionSetting()
        if (list.indexOf(path) >= 0) {
            console.debug("Session " + path + " already existing")
            message = qsTr("The session %1 exists already.").arg(name)
            return false
        }
        // Deleting the outer session with its data would take the inner one along.
        var holder = sessionHolding(path)
        if (holder.length > 0) {
            console.debug("Session " + path + " inside session " + holder)
            message = qsTr("A session cannot be made inside another session (%1).")
                      .arg(helper.localFileFromUrl(holder))
            return false
        }
        var local = helper.localFileFromUrl(path)
        if (local.length === 0) {
            console.debug("Could not create folder " + path)
            message = qsTr("Sessions can only be made in a local folder.")
            return false
        }
        var refusal = helper.newSessionFolderRefusal(local)
        if (refusal.length > 0) {
            console.debug("Session not created: " + refusal)
            message = refusal
            return false
        }
        list.push(path)
        helper.setSessionSetting(list)
        readSessions()
        selectedIndex = list.length - 1
        return true
    }

    // Takes the session off the list (and, when asked, deletes its folder with its data). The
    // stored selection keeps naming the session in use.
    function deleteSession(index, deleteData) {
        if (!canDelete(index))
            return false
        var list = helper.getSessionSetting()
        var path = list[index]
        var stored = storedSelection()
        // The folder is deleted while the session is still listed: only listed sessions are.
        if (deleteData)
            helper.deleteSession(path)
        list.splice(index, 1)
        helper.setSessionSetting(list)
        if (stored > index)
            helper.setSetting("selectedSession", stored - 1)
        else if (stored >= list.length)
            helper.setSetting("selectedSession", 0)
        readSessions()
        selectedIndex = 0
        return true
    }

    title: qsTr("Profile")
    minimumWidth: dp(400)
    dismissOnTap: false
    positiveButtonText: qsTr("OK")
    negativeButtonText: qsTr("Cancel")

    onAboutToShow: {
        if (returningFromCreation) {
            returningFromCreation = false
            return
        }
        load()
    }
    onAccepted: apply()

    Label {
        text: qsTr("Credentials")
        style: "subheading"
        color: Theme.accentColor
    }

    Row {
        width: parent.width
        spacing: dp(16)
        TextField {
            id: userField
            objectName: "userField"
            width: (parent.width - parent.spacing) / 2
            floatingLabel: true
            floatingText: qsTr("User name")
        }
        TextField {
            id: passwordField
            objectName: "passwordField"
            width: (parent.width - parent.spacing) / 2
            floatingLabel: true
            floatingText: qsTr("Password")
            echoMode: TextInput.Password
        }
    }

    Label {
        text: qsTr("Session")
        style: "subheading"
        color: Theme.accentColor
    }

    Row {
        width: parent.width
        spacing: dp(8)
        MenuField {
            id: sessionMenu
            objectName: "sessionMenu"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - deleteButton.width - parent.spacing
            model: sessionChooser.sessionNames
            currentIndex: sessionChooser.selectedIndex
            onItemSelected: sessionChooser.select(index)
        }
        IconButton {
            id: deleteButton
            objectName: "deleteSessionButton"
            anchors.verticalCenter: parent.verticalCenter
            iconName: "content/delete_sweep"
            enabled: sessionChooser.canDelete(sessionChooser.selectedIndex)
            onClicked: {
                deleteDialog.sessionIndex = sessionChooser.selectedIndex
                deleteDialog.show()
            }
        }
    }

    Label {
        objectName: "deleteHint"
        width: parent.width
        visible: text.length > 0
        wrapMode: Text.Wrap
        style: "caption"
        color: "#757575"
        text: sessionChooser.deleteHint(sessionChooser.selectedIndex)
    }

    Label {
        text: qsTr("Storage location")
        style: "subheading"
        color: Theme.accentColor
    }

    Label {
        objectName: "storageLocation"
        width: parent.width
        wrapMode: Text.WrapAnywhere
        text: sessionChooser.storageLocationOf(sessionChooser.selectedIndex)
    }

    Label {
        objectName: "sessionMessage"
        width: parent.width
        visible: sessionChooser.message.length > 0
        wrapMode: Text.Wrap
        color: "red"
        text: sessionChooser.message
    }

    Button {
        objectName: "createSessionButton"
        text: qsTr("Create Session")
        onClicked: {
            sessionChooser.close()
            createDialog.show()
        }
    }

    Dialog {
        id: createDialog
        objectName: "sessionCreateDialog"

        title: qsTr("Create Session")
        minimumWidth: dp(400)
        height: sessionChooser.height
        dismissOnTap: false
        positiveButtonText: qsTr("Create")
        negativeButtonText: qsTr("Cancel")

        onAboutToShow: {
            nameField.text = ""
            nameField.forceActiveFocus()
            sessionChooser.creationFolder = sessionChooser.offeredCreationFolder(helper.getSetting("lastSessionPath"))
        }
        onAccepted: sessionChooser.createSession(sessionChooser.creationFolder, nameField.text)
        onClosed: {
            sessionChooser.returningFromCreation = true
            sessionChooser.show()
        }

        Label {
            text: qsTr("Session name:")
        }

        TextField {
            id: nameField
            objectName: "sessionNameField"
            width: parent.width
            placeholderText: qsTr("New session name")
            validator: RegularExpressionValidator { regularExpression: /[A-Za-z0-9_-]{1,20}/ }
        }

        Label {
            text: qsTr("Storage location")
            style: "subheading"
            color: Theme.accentColor
        }

        Row {
            width: parent.width
            spacing: dp(8)
            Label {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - addButton.width - parent.spacing
                wrapMode: Text.WrapAnywhere
                text: helper.localFileFromUrl(sessionChooser.creationFolder)
            }
            IconButton {
                id: addButton
                anchors.verticalCenter: parent.verticalCenter
                iconName: "content/add"
                onClicked: folderChooser.active = true
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "sessionDeleteDialog"

        property int sessionIndex: -1

        title: qsTr("Delete Session")
        minimumWidth: dp(400)
        dismissOnTap: false
        positiveButtonText: qsTr("OK")
        negativeButtonText: qsTr("Cancel")

        onAccepted: sessionChooser.deleteSession(sessionIndex, deleteDataBox.checked)
        onClosed: deleteDataBox.checked = false

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Are you sure to delete the following session?")
        }

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            color: Theme.accentColor
            style: "subheading"
            text: deleteDialog.sessionIndex >= 0 && deleteDialog.sessionIndex < sessionChooser.sessionNames.length
                  ? sessionChooser.sessionNames[deleteDialog.sessionIndex] : ""
        }

        CheckBox {
            id: deleteDataBox
            objectName: "deleteSessionData"
            width: parent.width
            text: qsTr("Delete all session data? This can not be undone!")
        }
    }

    // The system's folder chooser, made when the user asks for it.
    Loader {
        id: folderChooser
        active: false
        sourceComponent: QtDialogs.FileDialog {
            title: qsTr("Choose session folder")
            selectFolder: true
            selectMultiple: false
            folder: sessionChooser.creationFolder
            Component.onCompleted: open()
            onAccepted: {
                sessionChooser.folderChosen(folder)
                folderChooser.active = false
            }
            onRejected: folderChooser.active = false
        }
    }
}
