import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml"
import "qrc:/qml/Dialogs"

// The settings dialog against the program's settings store.
Item {
    id: root
    width: 900
    height: 1000

    // The edition window's properties that the cloud switches follow.
    QtObject {
        id: editionWindow
        property bool useCloud: false
        property bool useHTTPS: false
        property string language: "en"
    }

    Scripts {
        id: commonScripts
    }

    DialogSettings {
        id: dialog
        window: editionWindow
    }

    TestCase {
        name: "SettingsDialog"
        when: windowShown

        function setStored(values) {
            for (var key in values)
                helper.setSetting(key, values[key])
        }

        function cleanup() {
            dialog.close()
            tryCompare(dialog, "visible", false)
            testSupport.drainWorkers()
        }

        function switchNamed(name) {
            var found = findChild(dialog, name)
            verify(found, name)
            return found
        }

        // What the user does: flip a switch as a click would.
        function flip(name) {
            var control = switchNamed(name)
            control.toggle()
            control.toggled()
        }

        // Close stores only what this edition shows and the user changed; a cloud setting the
        // edition has no switch for keeps its value, whatever the window's property says.
        function test_closeStoresOnlyShownAndChanged_data() {
            return [
                { tag: "no cloud switches, nothing changed", cloud: false, https: false, flips: [],
                  enabled: "true", secure: "true" },
                { tag: "cloud switch only, switched off", cloud: true, https: false, flips: ["cloudSwitch"],
                  enabled: "false", secure: "true" },
                { tag: "both switches, secure connection off", cloud: true, https: true, flips: ["httpsSwitch"],
                  enabled: "true", secure: "false" },
                { tag: "both switches, nothing changed", cloud: true, https: true, flips: [],
                  enabled: "true", secure: "true" }
            ]
        }

        function test_closeStoresOnlyShownAndChanged(data) {
            setStored({ "CloudSync/Enabled": "true", "CloudSync/UseHTTPS": "true" })
            editionWindow.useCloud = false
            editionWindow.useHTTPS = false
            dialog.cloudSwitchShown = data.cloud
            dialog.httpsSwitchShown = data.https
            dialog.show()
            tryCompare(dialog, "opened", true)
            for (var i = 0; i < data.flips.length; ++i)
                flip(data.flips[i])
            dialog.accept()
            compare(String(helper.getSetting("CloudSync/Enabled")), data.enabled)
            compare(String(helper.getSetting("CloudSync/UseHTTPS")), data.secure)
        }

        // A setting written elsewhere while the dialog is open (the welcome dialog's "Show on
        // next start") is not overwritten with the value the dialog read at its opening.
        function test_closeKeepsWhatOthersWrote() {
            setStored({ "Gui/GuiShowWelcomeScreen": "true", "Gui/GuiShowSplashScreen": "true" })
            dialog.splashSwitchShown = true
            dialog.show()
            tryCompare(dialog, "opened", true)
            helper.setSetting("Gui/GuiShowWelcomeScreen", "false")
            flip("splashSwitch")
            dialog.accept()
            compare(String(helper.getSetting("Gui/GuiShowWelcomeScreen")), "false")
            compare(String(helper.getSetting("Gui/GuiShowSplashScreen")), "false")
            dialog.splashSwitchShown = Qt.binding(function() { return !Device.isMobile })
        }

        // Each opening reads the settings: a switch is on unless its setting is "false".
        function test_openingReadsSettings_data() {
            return [
                { tag: "stored true", stored: "true", on: true },
                { tag: "stored false", stored: "false", on: false },
                { tag: "anything else", stored: "maybe", on: true }
            ]
        }

        function test_openingReadsSettings(data) {
            setStored({ "Gui/GuiShowWelcomeScreen": data.stored, "Gui/GuiScalingFactor": 0.8,
                        "CloudSync/Enabled": data.stored })
            dialog.cloudSwitchShown = true
            dialog.show()
            tryCompare(dialog, "opened", true)
            compare(switchNamed("welcomeSwitch").checked, data.on)
            compare(editionWindow.useCloud, data.on)
            compare(switchNamed("scaleSlider").value, 80)
        }

        function test_scaleAppliedAndStored() {
            setStored({ "Gui/GuiScalingFactor": 1.0 })
            dialog.show()
            tryCompare(dialog, "opened", true)
            switchNamed("scaleSlider").value = 120
            dialog.applyScale()
            compare(Units.multiplier, 1.2 * commonScripts.getDeviceDpiMul())
            // "Apply" alone stores nothing.
            compare(Number(helper.getSetting("Gui/GuiScalingFactor")), 1.0)
            dialog.accept()
            compare(Number(helper.getSetting("Gui/GuiScalingFactor")), 1.2)
            Units.setMultiplier(1.0)
        }

        function test_menusStoreWhenChosen_data() {
            return [
                { tag: "English", menu: "language", index: 0, keys: { "Gui/GuiLanguage": "en" } },
                { tag: "Deutsch", menu: "language", index: 1, keys: { "Gui/GuiLanguage": "ge" } },
                { tag: "day first", menu: "date", index: 0, keys: { "dateFormat": "dd.MM.yy", "timeFormat": "hh:mm:ss" } },
                { tag: "year first", menu: "date", index: 1, keys: { "dateFormat": "yy/MM/dd", "timeFormat": "hh:mm:ss AP" } }
            ]
        }

        function test_menusStoreWhenChosen(data) {
            var menu = switchNamed(data.menu === "language" ? "languageMenu" : "dateFormatMenu")
            menu.itemSelected(data.index)
            for (var key in data.keys)
                compare(String(helper.getSetting(key)), data.keys[key], key)
        }

        function settingRows(item, found) {
            for (var i = 0; i < item.children.length; ++i) {
                var child = item.children[i]
                if (child.hasOwnProperty("caption") && child.hasOwnProperty("subtitle"))
                    found.push(child)
                settingRows(child, found)
            }
            return found
        }

        // A caption or subtitle longer than the room its row leaves next to the control (the
        // scale slider with its tick marks is the widest) wraps instead of running under it.
        function test_captionsEndBeforeTheirControl() {
            dialog.cloudSwitchShown = true
            dialog.httpsSwitchShown = true
            dialog.show()
            tryCompare(dialog, "opened", true)
            var rows = settingRows(dialog.contentItem, [])
            verify(rows.length >= 5, "rows found: " + rows.length)
            for (var r = 0; r < rows.length; ++r) {
                if (!rows[r].visible)
                    continue
                var label = rows[r].children[0]
                var holder = rows[r].children[1]
                verify(label.x + label.width <= holder.x, rows[r].caption)
                for (var t = 0; t < label.children.length; ++t) {
                    var text = label.children[t]
                    verify(text.contentWidth <= label.width + 0.5,
                           rows[r].caption + ": '" + text.text + "' is " + text.contentWidth
                           + " wide in " + label.width)
                }
            }
        }

        // The edition's block (here the general-recording one) stores its switch at once.
        function test_editionBlock() {
            setStored({ "Interfaces/AutoConnectBluetooth": "false" })
            verify(dialog.editionBlock)
            flip("editionSwitch")
            compare(String(helper.getSetting("Interfaces/AutoConnectBluetooth")), "true")
        }
    }
}
