import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// Text in one of the type styles of the program.
QQC2.Label {
    // "headline", "title", "subheading", "dialog", "body2", "body1" (default) or "caption".
    property string style: "body1"

    readonly property var styles: ({
        "headline": { size: 24, weight: Font.Normal },
        "title": { size: 20, weight: Font.Medium },
        "subheading": { size: 16, weight: Font.Normal },
        "dialog": { size: 16, weight: Font.Normal },
        "body2": { size: 14, weight: Font.Medium },
        "body1": { size: 14, weight: Font.Normal },
        "caption": { size: 12, weight: Font.Normal }
    })
    readonly property var styleInfo: styles[style] !== undefined ? styles[style] : styles["body1"]

    font.pixelSize: dp(styleInfo.size)
    font.weight: styleInfo.weight
    color: Theme.light.textColor
}
