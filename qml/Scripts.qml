import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3
import TrackEnum 1.0

// Functions the screens share; instantiated as commonScripts by the main window and again by
// screens that need the form helpers. Apart from those helpers it keeps no state.
Item {
    id: scripts

    // The screen whose start and stop fields the form helpers fill: an object with the
    // properties measurementLabelField (a text field), startDateTime and stopDateTime (dates)
    // and, for the selections, datePicker and timePicker (each with field, selectedDate or
    // selectedTime, and show()).
    property var form: null

    // How long a sensor or belt may stay silent before its last report counts as stale.
    readonly property int staleAfterSeconds: 120

    // The splash image of the edition, when the user wants it.
    function createSplashScreen(window) {
        if (String(helper.getSetting("Gui/GuiShowSplashScreen")) !== "true")
            return null
        var component = Qt.createComponent("Dialogs/SplashScreen.qml")
        if (component.status !== Component.Ready) {
            console.debug("Error creating splash screen: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    // The on-screen keyboard for touch screens, when the user switched it on.
    function createVirtualKeyboard(window) {
        if (String(helper.getSetting("Gui/GuiVirtualKeyboard")) !== "true")
            return null
        var component = Qt.createComponent("VirtualKeyboard.qml")
        if (component.status !== Component.Ready) {
            console.debug("Error creating keyboard component: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    // Interface scale of this screen: its pixel density against the density the layouts were
    // drawn for, weighted by how far away such a device is held.
    function getDeviceDpiMul() {
        return Screen.pixelDensity / 3.705 * formFactorWeight(Device.formFactor)
    }

    function formFactorWeight(formFactor) {
        var factors = { "phone": 0.3, "phablet": 0.4, "tablet": 0.7, "desktop": 1.0, "tv": 1.2 }
        return factors[formFactor] !== undefined ? factors[formFactor] : 1.0
    }

    // --- Battery and signal ---

    // A sensor that is not charging reports no useful level (its voltage sags under load), so it
    // shows a full battery coloured by voltage; while charging the voltage tells the level.
    function getBatteryLevelIcon(voltage, charging) {
        if (!charging)
            return "device/battery_full"
        var steps = [[4.1, "device/battery_charging_full"], [4.0, "device/battery_charging_90"],
                     [3.9, "device/battery_charging_80"], [3.8, "device/battery_charging_60"],
                     [3.78, "device/battery_charging_50"], [3.70, "device/battery_charging_30"]]
        for (var i = 0; i < steps.length; ++i) {
            if (voltage >= steps[i][0])
                return steps[i][1]
        }
        return "device/battery_charging_20"
    }

    function getBatteryLevelColor(voltage) {
        if (voltage >= 4.0)
            return "#8bc34a"
        if (voltage >= 3.7)
            return "#ffeb3b"
        if (voltage >= 3.5)
            return "#ff5722"
        return "#f44336"
    }

    function getSignalStrengthIcon(secondsSinceUpdate, rssi) {
        if (secondsSinceUpdate > staleAfterSeconds)
            return "device/signal_cellular_0_bar"
        var steps = [[-60, "device/signal_cellular_4_bar"], [-65, "device/signal_cellular_3_bar"],
                     [-70, "device/signal_cellular_2_bar"], [-80, "device/signal_cellular_1_bar"]]
        for (var i = 0; i < steps.length; ++i) {
            if (rssi >= steps[i][0])
                return steps[i][1]
        }
        return "device/signal_cellular_0_bar"
    }

    function btleStatusText(secondsSinceUpdate, lastUpdate, rssi) {
        if (secondsSinceUpdate <= staleAfterSeconds)
            return qsTr("Last update: ") + secondsSinceUpdate + qsTr(" seconds ago. Signal: ") + rssi
        return qsTr("Last update: ") + Qt.formatDateTime(lastUpdate, "dd.MM.yyyy hh:mm:ss") + qsTr(" Signal: ?")
    }

    // --- Tracks ---

    function getTrackIdIcon(trackId) {
        var id = Number(trackId)
        switch (id) {
        case TrackIDs.MPU9250_ACC_X_RAW:
        case TrackIDs.MPU9250_ACC_Y_RAW:
        case TrackIDs.MPU9250_ACC_Z_RAW:
        case TrackIDs.MPU9250_ACC_XYZ_RAW:
        case TrackIDs.ACC_X_EARTH_REF:
        case TrackIDs.ACC_Y_EARTH_REF:
        case TrackIDs.ACC_Z_EARTH_REF:
            return "sensor/accelerometer"
        case TrackIDs.MPU9250_GYR_X_RAW:
        case TrackIDs.MPU9250_GYR_Y_RAW:
        case TrackIDs.MPU9250_GYR_Z_RAW:
        case TrackIDs.MPU9250_GYR_XYZ_RAW:
        case TrackIDs.GYR_X_EARTH_REF:
        case TrackIDs.GYR_Y_EARTH_REF:
        case TrackIDs.GYR_Z_EARTH_REF:
            return "sensor/gyro"
        case TrackIDs.MPU9250_MAG_X_RAW:
        case TrackIDs.MPU9250_MAG_Y_RAW:
        case TrackIDs.MPU9250_MAG_Z_RAW:
        case TrackIDs.MPU9250_MAG_XYZ_RAW:
        case TrackIDs.MAG_X_EARTH_REF:
        case TrackIDs.MAG_Y_EARTH_REF:
        case TrackIDs.MAG_Z_EARTH_REF:
            return "sensor/compass"
        case TrackIDs.MPU9250_FUS_E_FUS:
        case TrackIDs.MPU9250_FUS_Q_DMP:
        case TrackIDs.MPU9250_FUS_Q_FUS:
            return "action/3d_rotation"
        case TrackIDs.MS5637_ASL:
        case TrackIDs.MS5637_PRESS:
            return "sensor/barometer"
        case TrackIDs.MS5637_TEMP:
            return "sensor/temperature"
        default:
            return "sensor/dsp"
        }
    }

    // One id per group of related tracks (the axes of one sensor share a group), so a list shows
    // one icon per sensor rather than one per axis. The group of an id is its hexadecimal digits
    // read as a decimal number, divided by ten and rounded; an id with a letter among its
    // hexadecimal digits has no group and is always kept.
    function trackGroup(trackId) {
        var hex = Number(trackId).toString(16)
        if (hex.length < 2)
            hex = pad(hex, 2)
        if (!/^[0-9]+$/.test(hex))
            return undefined
        return Math.round(parseInt(hex, 10) / 10)
    }

    function filterTrackIDs(trackIds) {
        var kept = []
        var seen = {}
        if (!trackIds)
            return kept
        for (var i = 0; i < trackIds.length; ++i) {
            var group = trackGroup(trackIds[i])
            if (group === undefined) {
                kept.push(trackIds[i])
            } else if (!seen.hasOwnProperty(group)) {
                seen[group] = true
                kept.push(trackIds[i])
            }
        }
        return kept
    }

    // --- Times and sizes ---

    function secsToDHM(seconds) {
        var s = Math.max(0, Math.floor(Number(seconds)))
        return [Math.floor(s / 86400), Math.floor(s % 86400 / 3600), Math.floor(s % 3600 / 60), s % 60]
    }

    // The parts down to the precision (0 days, 1 hours, 2 minutes, 3 seconds), each followed by
    // its unit; zero parts are left out, and when all are zero "0" and the unit of the precision.
    function joinParts(values, units, precision, zeroUnit) {
        var text = ""
        for (var i = 0; i <= precision && i < values.length; ++i) {
            if (values[i] !== 0)
                text += values[i] + (typeof units[i] === "function" ? units[i](values[i]) : units[i])
        }
        return text.length > 0 ? text : "0" + zeroUnit
    }

    function secsToTimeString(seconds, precision) {
        var words = [[qsTr(" day "), qsTr(" days ")], [qsTr(" hour "), qsTr(" hours ")],
                     [qsTr(" minute "), qsTr(" minutes ")], [qsTr(" second "), qsTr(" seconds ")]]
        var units = words.map(function (pair) {
            return function (value) { return value === 1 ? pair[0] : pair[1] }
        })
        var zeroUnit = precision >= 0 && precision <= 2 ? words[precision][1] : words[3][1]
        return joinParts(secsToDHM(seconds), units, precision, zeroUnit)
    }

    function secsToDHMString(seconds, precision) {
        var units = ["d ", "h ", "m ", "s "]
        var zeroUnit = precision >= 0 && precision <= 2 ? units[precision] : units[3]
        return joinParts(secsToDHM(seconds), units, precision, zeroUnit)
    }

    // Hours including whole days, then minutes and seconds; precision 1 hours, 2 minutes,
    // 3 seconds.
    function secsToHMString(seconds, precision) {
        var dhm = secsToDHM(seconds)
        var values = [0, dhm[0] * 24 + dhm[1], dhm[2], dhm[3]]
        var units = ["", "h ", "m ", "s "]
        var zeroUnit = precision === 1 ? "h " : precision === 2 ? "m " : "s "
        return joinParts(values, units, precision, zeroUnit)
    }

    // Minutes:seconds.hundredths, as a stopwatch shows them.
    function msToTimeString(ms) {
        var total = Math.max(0, Math.floor(Number(ms)))
        var minutes = Math.floor(total / 60000)
        var seconds = Math.floor(total / 1000) % 60
        var hundredths = Math.floor(total / 10) % 100
        return pad(minutes, 2) + ":" + pad(seconds, 2) + "." + pad(hundredths, 2)
    }

    function pad(number, size) {
        var text = String(number)
        while (text.length < size)
            text = "0" + text
        return text
    }

    function decimalToHex(value, padding) {
        return pad(Number(value).toString(16).toLowerCase(), padding === undefined ? 2 : padding)
    }

    function toFormattedKilobytesString(kBps) {
        var mBps = kBps / 1024
        if (mBps > 1.0)
            return mBps.toFixed(2) + " MB/s"
        return Math.round(kBps) + " kB/s"
    }

    function isValidDate(dateTime) {
        return dateTime instanceof Date && !isNaN(dateTime.getTime())
    }

    function getFormattedDate(dateTime) {
        return isValidDate(dateTime) ? Qt.formatDate(dateTime, helper.getDateFormat()) : ""
    }

    function getFormattedTime(dateTime) {
        return isValidDate(dateTime) ? Qt.formatTime(dateTime, helper.getTimeFormat()) : ""
    }

    function use24hClock() {
        var format = String(helper.getTimeFormat())
        return format.indexOf("ap") < 0 && format.indexOf("AP") < 0
    }

    // --- Kits ---

    function isKitRoleAssigned(kitId, role) {
        if (!kitModel)
            return false
        return String(kitModel.getDataByID(kitId, role)).length > 0
    }

    function getKitDeviceName(kitId, role) {
        return isKitRoleAssigned(kitId, role) ? String(kitModel.getDataByID(kitId, role))
                                              : qsTr("(not assigned)")
    }

    // --- Start and stop fields of a new measurement (see form) ---

    // An empty name, a start today at 06:00:00 and a stop seven days later at 23:00:00.
    function loadFormFieldDefaults() {
        if (!form)
            return
        if (form.measurementLabelField)
            form.measurementLabelField.text = ""
        var start = new Date()
        start.setHours(6, 0, 0, 0)
        var stop = new Date(start.getTime())
        stop.setDate(stop.getDate() + 7)
        stop.setHours(23, 0, 0, 0)
        form.startDateTime = start
        form.stopDateTime = stop
    }

    function fieldValue(field) {
        return field === "stop" ? form.stopDateTime : form.startDateTime
    }

    function setFieldValue(field, value) {
        if (field === "stop")
            form.stopDateTime = value
        else
            form.startDateTime = value
    }

    // The picked day, at the field's time of day.
    function updateDate(picked, field) {
        if (!form || !isValidDate(picked))
            return
        var old = fieldValue(field)
        var value = new Date(picked.getFullYear(), picked.getMonth(), picked.getDate(),
                             old.getHours(), old.getMinutes(), old.getSeconds())
        setFieldValue(field, value)
    }

    // The field's day, at the picked time of day.
    function updateTime(picked, field) {
        if (!form || !isValidDate(picked))
            return
        var old = fieldValue(field)
        var value = new Date(old.getFullYear(), old.getMonth(), old.getDate(),
                             picked.getHours(), picked.getMinutes(), picked.getSeconds())
        setFieldValue(field, value)
    }

    function dateSelection(field) {
        if (!form || !form.datePicker)
            return
        form.datePicker.field = field
        form.datePicker.selectedDate = fieldValue(field)
        form.datePicker.show()
    }

    function timeSelection(field) {
        if (!form || !form.timePicker)
            return
        form.timePicker.field = field
        form.timePicker.selectedTime = fieldValue(field)
        form.timePicker.show()
    }
}
