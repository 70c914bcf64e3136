import QtQuick 2.15
import Material 0.3

// The edition block of the settings dialog: one switch that stores its setting as soon as it is
// switched ("true"/"false"); loadGUI sets it from the setting, once, when the block is made.
SettingRow {
    id: row

    property string settingKey

    function loadGUI() {
        toggle.checked = String(helper.getSetting(settingKey)) === "true"
    }

    subtitle: qsTr("Applied on next application start")

    Switch {
        id: toggle
        objectName: "editionSwitch"
        onToggled: helper.setSetting(row.settingKey, checked ? "true" : "false")
    }
}
