import QtQuick 2.15
import "../../Components"

// The settings dialog's block of this edition.
EditionSettingRow {
    caption: qsTr("Enable Host Announcer")
    settingKey: "Network/HostAnnouncerActive"
}
