import QtQuick 2.15

// A shared dialog made from its file on first use and then kept. The file may not be part of
// this build yet: then show() opens nothing and says so in the debug log, and the window runs
// without it.
QtObject {
    id: optional

    property url source
    // Where the dialog is created; it shows itself over the whole window.
    property var parentItem: null
    // Set on the dialog when it is made, and again on every show().
    property var properties: ({})
    readonly property var item: dialogObject
    property var dialogObject: null

    signal created(var dialog)

    function create() {
        if (dialogObject)
            return dialogObject
        var component = Qt.createComponent(source)
        if (component.status !== Component.Ready) {
            console.debug("Dialog not available: " + source + " " + component.errorString())
            return null
        }
        dialogObject = component.createObject(parentItem, properties)
        if (dialogObject)
            created(dialogObject)
        return dialogObject
    }

    function show(extraProperties) {
        var dialog = create()
        if (!dialog)
            return null
        if (extraProperties) {
            for (var key in extraProperties)
                dialog[key] = extraProperties[key]
        }
        if (dialog.show)
            dialog.show()
        else if (dialog.open)
            dialog.open()
        return dialog
    }

    function close() {
        if (dialogObject && dialogObject.close)
            dialogObject.close()
    }
}
