import QtQuick 2.15
import Material 0.3
import "../Components"

// The program's settings: language and date format (stored when chosen), the start-up screens,
// the cloud switches and the interface scale (stored on Close), and below them the edition's
// own block (Screens/<edition>/AppSettings.qml) when the edition has one. Close stores only what
// the edition shows and the user changed: a setting without a switch here keeps its value.
Dialog {
    id: dialogSettings

    // The edition window whose properties the cloud switches follow (useCloud, useHTTPS).
    property QtObject window: null
    // An edition shows a cloud switch only when its window follows that setting.
    property bool cloudSwitchShown: false
    property bool httpsSwitchShown: false
    property bool splashSwitchShown: !Device.isMobile
    // The edition's block, when it has one.
    property Item editionBlock: null
    // The values the controls had when the dialog opened, to tell the user's changes.
    property var loadedValues: ({})

    // Switches are on unless their setting is the text "false".
    function switchValue(key) {
        return String(helper.getSetting(key)) !== "false"
    }

    function load() {
        scaleSlider.value = Number(helper.getBoundedSetting("Gui/GuiScalingFactor")) * 100
        splashSwitch.checked = switchValue("Gui/GuiShowSplashScreen")
        welcomeSwitch.checked = switchValue("Gui/GuiShowWelcomeScreen")
        if (window && cloudSwitchShown)
            window.useCloud = switchValue("CloudSync/Enabled")
        if (window && httpsSwitchShown)
            window.useHTTPS = switchValue("CloudSync/UseHTTPS")
        var language = window ? window.language : String(helper.getSetting("Gui/GuiLanguage"))
        languageMenu.selectedIndex = language === "en" ? 0 : language === "ge" ? 1 : -1
        dateFormatMenu.selectedIndex = String(helper.getSetting("dateFormat")) === "dd.MM.yy" ? 0 : 1
        loadedValues = currentValues()
    }

    // The settings this edition's dialog shows and stores on Close, with the controls' values.
    function currentValues() {
        var values = {
            "Gui/GuiScalingFactor": scaleSlider.value / 100,
            "Gui/GuiShowWelcomeScreen": welcomeSwitch.checked ? "true" : "false"
        }
        if (splashSwitchShown)
            values["Gui/GuiShowSplashScreen"] = splashSwitch.checked ? "true" : "false"
        if (cloudSwitchShown && window)
            values["CloudSync/Enabled"] = window.useCloud ? "true" : "false"
        if (httpsSwitchShown && window)
            values["CloudSync/UseHTTPS"] = window.useHTTPS ? "true" : "false"
        return values
    }

    // What Close stores: the shown settings whose control the user changed since the opening.
    function changedSettings() {
        var now = currentValues()
        var changed = {}
        for (var key in now) {
            if (loadedValues[key] !== now[key])
                changed[key] = now[key]
        }
        return changed
    }

    function applyScale() {
        Units.setMultiplier(scaleSlider.value * commonScripts.getDeviceDpiMul() / 100)
    }

    function storeAndApply() {
        var changed = changedSettings()
        for (var key in changed)
            helper.setSetting(key, changed[key])
        applyScale()
        if (cloudSync && changed["CloudSync/Enabled"] !== undefined)
            cloudSync.setEnabled(window.useCloud)
        loadedValues = currentValues()
    }

    function chooseLanguage(index) {
        helper.setSetting("Gui/GuiLanguage", index === 1 ? "ge" : "en")
    }

    function chooseDateFormat(index) {
        helper.setSetting("dateFormat", index === 0 ? "dd.MM.yy" : "yy/MM/dd")
        helper.setSetting("timeFormat", index === 0 ? "hh:mm:ss" : "hh:mm:ss AP")
    }

    title: helper.nameHostSoftware() + qsTr(" Settings")
    minimumWidth: dp(450)
    dismissOnTap: false
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    onAboutToShow: load()
    onAccepted: storeAndApply()

    Component.onCompleted: {
        var component = Qt.createComponent("qrc:/qml/Screens/" + helper.getAppCodeName() + "/AppSettings.qml")
        // An edition without a block of its own (no file) shows the general block alone.
        if (component.status !== Component.Ready)
            return
        editionBlock = component.createObject(editionHolder)
        if (!editionBlock)
            return
        editionBlock.width = Qt.binding(function() { return editionHolder.width })
        editionBlock.loadGUI()
    }

    Label {
        text: qsTr("General Settings")
        style: "subheading"
        color: Theme.accentColor
    }

    SettingRow {
        caption: qsTr("Language")
        subtitle: qsTr("Applied on next application start")
        MenuField {
            id: languageMenu
            objectName: "languageMenu"
            model: [qsTr("English"), qsTr("Deutsch")]
            onItemSelected: dialogSettings.chooseLanguage(index)
        }
    }

    SettingRow {
        caption: qsTr("Date and time format")
        subtitle: qsTr("Applied on next application start")
        MenuField {
            id: dateFormatMenu
            objectName: "dateFormatMenu"
            model: ["31.12.17 15:30:01", "17/12/31 03:30:01 PM"]
            onItemSelected: dialogSettings.chooseDateFormat(index)
        }
    }

    SettingRow {
        visible: dialogSettings.splashSwitchShown
        caption: qsTr("Show Splash Screen")
        subtitle: qsTr("Applied on next application start")
        Switch {
            id: splashSwitch
            objectName: "splashSwitch"
        }
    }

    SettingRow {
        caption: qsTr("Show Welcome Screen")
        subtitle: qsTr("Applied on next application start")
        Switch {
            id: welcomeSwitch
            objectName: "welcomeSwitch"
        }
    }

    SettingRow {
        visible: dialogSettings.cloudSwitchShown
        caption: qsTr("Enable Cloud Storage")
        subtitle: qsTr("Use Orvani Cloud to mirror application data")
        Switch {
            id: cloudSwitch
            objectName: "cloudSwitch"
            checked: dialogSettings.window !== null && dialogSettings.window.useCloud
            onToggled: dialogSettings.window.useCloud = checked
        }
    }

    SettingRow {
        visible: dialogSettings.httpsSwitchShown
        caption: qsTr("Use Secure Connection")
        subtitle: qsTr("HTTPS connection for Orvani Cloud ")
        Switch {
            id: httpsSwitch
            objectName: "httpsSwitch"
            enabled: cloudSwitch.checked
            checked: dialogSettings.window !== null && dialogSettings.window.useHTTPS
            onToggled: dialogSettings.window.useHTTPS = checked
        }
    }

    SettingRow {
        caption: qsTr("Interface Scaling")
        subtitle: qsTr("Overall size of program elements")
        Row {
            spacing: dp(8)
            Slider {
                id: scaleSlider
                objectName: "scaleSlider"
                anchors.verticalCenter: parent.verticalCenter
                from: 60
                to: 140
                stepSize: 10
                tickmarksEnabled: true
                numericValueLabel: true
                valueSuffix: "%"
            }
            Button {
                objectName: "applyScaleButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Apply")
                onClicked: dialogSettings.applyScale()
            }
        }
    }

    Item {
        id: editionHolder
        objectName: "editionSettings"
        width: parent.width
        height: childrenRect.height
        visible: dialogSettings.editionBlock !== null
    }
}
