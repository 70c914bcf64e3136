import QtQuick 2.15
import "../../Components"

// The settings dialog's block of this edition.
EditionSettingRow {
    caption: qsTr("Automatic Mode")
    settingKey: "MEREL/AutomaticMode"
}
