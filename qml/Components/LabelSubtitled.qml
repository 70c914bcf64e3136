import QtQuick 2.15
import Material 0.3

// A setting's caption with a grey line below that says what it does or when it applies.
Column {
    property alias text: main.text
    property alias subText: sub.text

    spacing: dp(2)

    Label {
        id: main
        style: "dialog"
    }

    Label {
        id: sub
        style: "caption"
        color: "#AAAAAA"
    }
}
