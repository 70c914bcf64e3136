import QtQuick 2.15
import Material 0.3

// A setting's caption with a grey line below that says what it does or when it applies. Both
// wrap within the width the row leaves them, so a wide control never covers their ends.
Column {
    property alias text: main.text
    property alias subText: sub.text

    spacing: dp(2)

    Label {
        id: main
        width: parent.width
        wrapMode: Text.Wrap
        style: "dialog"
    }

    Label {
        id: sub
        width: parent.width
        wrapMode: Text.Wrap
        style: "caption"
        color: "#AAAAAA"
    }
}
