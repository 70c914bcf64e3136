import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// A modal dialog centred in the window: a title, the content, and a button row with a
// negative and a positive button (each shown while its text is not empty). Either button
// closes the dialog, the positive one with accepted(), the negative one with rejected().
// actionHint, when set, stands beside the buttons (why the positive one is off, say): there it
// is seen however far the content is scrolled.
QQC2.Dialog {
    id: dialog

    property string positiveButtonText: qsTr("Ok")
    property string negativeButtonText: qsTr("Cancel")
    property bool hasActions: true
    property bool dismissOnTap: true
    property real minimumWidth: dp(280)
    property string actionHint: ""
    property alias positiveButton: positive
    property alias negativeButton: negative
    default property alias dialogContent: column.data

    function show() {
        open()
    }

    parent: QQC2.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: dismissOnTap ? QQC2.Popup.CloseOnEscape | QQC2.Popup.CloseOnPressOutside
                              : QQC2.Popup.NoAutoClose
    width: parent ? Math.min(parent.width - dp(32), Math.max(minimumWidth, column.implicitWidth + leftPadding + rightPadding))
                  : minimumWidth
    height: parent ? Math.min(parent.height - dp(32), implicitHeight) : implicitHeight
    padding: dp(24)
    topPadding: dp(16)

    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        style: "title"
        wrapMode: Text.Wrap
        padding: dp(24)
        bottomPadding: 0
    }

    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        QQC2.ScrollBar.vertical: QQC2.ScrollBar { policy: QQC2.ScrollBar.AsNeeded }

        Column {
            id: column
            width: parent.width
            spacing: dp(8)
        }
    }

    footer: Item {
        visible: dialog.hasActions
        implicitHeight: visible ? Math.max(buttons.implicitHeight, hint.visible ? hint.implicitHeight : 0) + dp(16) : 0

        Label {
            id: hint
            objectName: "actionHint"
            visible: text.length > 0
            anchors { left: parent.left; leftMargin: dp(24); right: buttons.left; rightMargin: dp(8); verticalCenter: parent.verticalCenter }
            wrapMode: Text.Wrap
            color: "#c62828"
            text: dialog.actionHint
        }

        Row {
            id: buttons
            anchors { right: parent.right; rightMargin: dp(8); verticalCenter: parent.verticalCenter }
            spacing: dp(8)

            Button {
                id: negative
                visible: text.length > 0
                text: dialog.negativeButtonText
                onClicked: dialog.reject()
            }

            Button {
                id: positive
                visible: text.length > 0
                text: dialog.positiveButtonText
                onClicked: dialog.accept()
            }
        }
    }
}
