import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// One number of a date or time picker: a caption over a spin box that also takes typed digits.
// The number is shown plainly (a year is 2026, not "2,026"); a typed number outside from..to
// is taken as the nearest bound.
Column {
    id: box

    property string caption
    property alias from: spin.from
    property alias to: spin.to
    property alias value: spin.value
    // Digits shown at least, with leading zeros (minutes and seconds as "05").
    property int digits: 1

    // The text's number within the bounds; the value as it is when the text holds no number.
    function bounded(text) {
        var number = parseInt(text, 10)
        if (isNaN(number))
            return spin.value
        return Math.max(spin.from, Math.min(spin.to, number))
    }

    // Takes what is typed in the box even before Enter or a change of focus.
    function commit() {
        spin.value = bounded(spin.contentItem.text)
    }

    spacing: dp(2)

    Label {
        text: box.caption
        style: "caption"
    }

    QQC2.SpinBox {
        id: spin
        objectName: box.objectName + "Spin"
        editable: true
        validator: RegularExpressionValidator { regularExpression: /[0-9]{0,4}/ }
        textFromValue: function(value, locale) {
            var text = String(value)
            while (text.length < box.digits)
                text = "0" + text
            return text
        }
        valueFromText: function(text, locale) { return box.bounded(text) }
        Accessible.name: box.caption
    }
}
