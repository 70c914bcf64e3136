import QtQuick 2.15
import "../../Components"

// The settings dialog's block of this edition.
EditionSettingRow {
    caption: qsTr("Auto Connect Bluetooth")
    settingKey: "Interfaces/AutoConnectBluetooth"
}
