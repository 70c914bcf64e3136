import QtQuick 2.15
import QtTest 1.2
import TrackEnum 1.0
import "qrc:/qml"

// The shared script functions, as tables at and around their thresholds.
TestCase {
    id: testCase
    name: "Scripts"

    Scripts {
        id: scripts
    }

    function test_batteryIcon_data() {
        return [
            { tag: "not charging, full", voltage: 4.2, charging: false, icon: "device/battery_full" },
            { tag: "not charging, empty", voltage: 3.2, charging: false, icon: "device/battery_full" },
            { tag: "4.1 V", voltage: 4.1, charging: true, icon: "device/battery_charging_full" },
            { tag: "4.09 V", voltage: 4.09, charging: true, icon: "device/battery_charging_90" },
            { tag: "4.0 V", voltage: 4.0, charging: true, icon: "device/battery_charging_90" },
            { tag: "3.95 V", voltage: 3.95, charging: true, icon: "device/battery_charging_80" },
            { tag: "3.8 V", voltage: 3.8, charging: true, icon: "device/battery_charging_60" },
            { tag: "3.79 V", voltage: 3.79, charging: true, icon: "device/battery_charging_50" },
            { tag: "3.78 V", voltage: 3.78, charging: true, icon: "device/battery_charging_50" },
            { tag: "3.77 V", voltage: 3.77, charging: true, icon: "device/battery_charging_30" },
            { tag: "3.70 V", voltage: 3.70, charging: true, icon: "device/battery_charging_30" },
            { tag: "3.69 V", voltage: 3.69, charging: true, icon: "device/battery_charging_20" },
            { tag: "0 V", voltage: 0, charging: true, icon: "device/battery_charging_20" }
        ]
    }

    function test_batteryIcon(data) {
        compare(scripts.getBatteryLevelIcon(data.voltage, data.charging), data.icon)
    }

    function test_batteryColor_data() {
        return [
            { tag: "4.2 V", voltage: 4.2, color: "#8bc34a" },
            { tag: "4.0 V", voltage: 4.0, color: "#8bc34a" },
            { tag: "3.99 V", voltage: 3.99, color: "#ffeb3b" },
            { tag: "3.7 V", voltage: 3.7, color: "#ffeb3b" },
            { tag: "3.69 V", voltage: 3.69, color: "#ff5722" },
            { tag: "3.5 V", voltage: 3.5, color: "#ff5722" },
            { tag: "3.49 V", voltage: 3.49, color: "#f44336" }
        ]
    }

    function test_batteryColor(data) {
        compare(scripts.getBatteryLevelColor(data.voltage), data.color)
    }

    function test_signalIcon_data() {
        return [
            { tag: "fresh, -50 dBm", seconds: 5, rssi: -50, icon: "device/signal_cellular_4_bar" },
            { tag: "fresh, -60 dBm", seconds: 5, rssi: -60, icon: "device/signal_cellular_4_bar" },
            { tag: "fresh, -61 dBm", seconds: 5, rssi: -61, icon: "device/signal_cellular_3_bar" },
            { tag: "fresh, -65 dBm", seconds: 5, rssi: -65, icon: "device/signal_cellular_3_bar" },
            { tag: "fresh, -70 dBm", seconds: 5, rssi: -70, icon: "device/signal_cellular_2_bar" },
            { tag: "fresh, -80 dBm", seconds: 5, rssi: -80, icon: "device/signal_cellular_1_bar" },
            { tag: "fresh, -81 dBm", seconds: 5, rssi: -81, icon: "device/signal_cellular_0_bar" },
            { tag: "120 s, strong", seconds: 120, rssi: -40, icon: "device/signal_cellular_4_bar" },
            { tag: "121 s, strong", seconds: 121, rssi: -40, icon: "device/signal_cellular_0_bar" }
        ]
    }

    function test_signalIcon(data) {
        compare(scripts.getSignalStrengthIcon(data.seconds, data.rssi), data.icon)
    }

    function test_btleStatusText() {
        var when = new Date(2026, 11, 15, 3, 4, 5)
        compare(scripts.btleStatusText(120, when, -67), "Last update: 120 seconds ago. Signal: -67")
        compare(scripts.btleStatusText(121, when, -67), "Last update: 15.12.2026 03:04:05 Signal: ?")
    }

    function test_trackIcon_data() {
        return [
            { tag: "raw acceleration x", id: TrackIDs.MPU9250_ACC_X_RAW, icon: "sensor/accelerometer" },
            { tag: "raw acceleration xyz", id: TrackIDs.MPU9250_ACC_XYZ_RAW, icon: "sensor/accelerometer" },
            { tag: "acceleration z, earth", id: TrackIDs.ACC_Z_EARTH_REF, icon: "sensor/accelerometer" },
            { tag: "raw rotation y", id: TrackIDs.MPU9250_GYR_Y_RAW, icon: "sensor/gyro" },
            { tag: "rotation x, earth", id: TrackIDs.GYR_X_EARTH_REF, icon: "sensor/gyro" },
            { tag: "raw magnetic z", id: TrackIDs.MPU9250_MAG_Z_RAW, icon: "sensor/compass" },
            { tag: "magnetic y, earth", id: TrackIDs.MAG_Y_EARTH_REF, icon: "sensor/compass" },
            { tag: "Euler angles", id: TrackIDs.MPU9250_FUS_E_FUS, icon: "action/3d_rotation" },
            { tag: "quaternion, fused", id: TrackIDs.MPU9250_FUS_Q_FUS, icon: "action/3d_rotation" },
            { tag: "quaternion, motion processor", id: TrackIDs.MPU9250_FUS_Q_DMP, icon: "action/3d_rotation" },
            { tag: "pressure", id: TrackIDs.MS5637_PRESS, icon: "sensor/barometer" },
            { tag: "height", id: TrackIDs.MS5637_ASL, icon: "sensor/barometer" },
            { tag: "temperature", id: TrackIDs.MS5637_TEMP, icon: "sensor/temperature" },
            { tag: "filtered pressure", id: TrackIDs.MS5637_PRESS_FILT, icon: "sensor/dsp" },
            { tag: "acceleration x, library", id: TrackIDs.MPU9250_ACC_X_MPL, icon: "sensor/dsp" },
            { tag: "heart rate", id: TrackIDs.BLE_HEARTRATE, icon: "sensor/dsp" },
            // The list model gives the ids as decimal texts.
            { tag: "as text", id: "272", icon: "sensor/accelerometer" }
        ]
    }

    function test_trackIcon(data) {
        compare(scripts.getTrackIdIcon(data.id), data.icon)
    }

    function test_filterTrackIDs_data() {
        return [
            { tag: "empty", ids: [], kept: [] },
            { tag: "axes of one sensor are one group", ids: ["272", "273", "274", "275"], kept: ["272"] },
            { tag: "a general recording", ids: ["272", "273", "274", "288", "289", "290", "304", "305",
                                              "306", "528", "530", "529"],
              kept: ["272", "288", "304", "528"] },
            { tag: "order of first appearance", ids: ["290", "272", "288"], kept: ["290", "272"] },
            // 0x114 is "114": group 11, the accelerometer's; 0x115 rounds up into the gyroscope's.
            { tag: "rounding at the group edge", ids: ["276", "277", "288"], kept: ["276", "277"] },
            { tag: "a letter in the hex form is never merged", ids: ["543", "543", "528"],
              kept: ["543", "543", "528"] },
            { tag: "one-digit ids are read with two digits", ids: ["1", "4"], kept: ["1"] },
            { tag: "numbers as well as texts", ids: [272, 273], kept: [272] }
        ]
    }

    function test_filterTrackIDs(data) {
        compare(scripts.filterTrackIDs(data.ids), data.kept)
    }

    function test_timeStrings_data() {
        var dhms = 86400 + 3600 + 60 + 1
        return [
            { tag: "words: zero", f: "secsToTimeString", s: 0, p: 3, text: "0 seconds " },
            { tag: "words: zero in minutes", f: "secsToTimeString", s: 59, p: 2, text: "0 minutes " },
            { tag: "words: zero in hours", f: "secsToTimeString", s: 0, p: 1, text: "0 hours " },
            { tag: "words: zero in days", f: "secsToTimeString", s: 3600, p: 0, text: "0 days " },
            { tag: "words: singular", f: "secsToTimeString", s: dhms, p: 3,
              text: "1 day 1 hour 1 minute 1 second " },
            { tag: "words: plural, zero parts left out", f: "secsToTimeString", s: 2 * 86400 + 5, p: 3,
              text: "2 days 5 seconds " },
            { tag: "words: down to minutes", f: "secsToTimeString", s: 3 * 3600 + 120 + 59, p: 2,
              text: "3 hours 2 minutes " },
            { tag: "short: all parts", f: "secsToDHMString", s: dhms, p: 3, text: "1d 1h 1m 1s " },
            { tag: "short: down to hours", f: "secsToDHMString", s: dhms, p: 1, text: "1d 1h " },
            { tag: "short: zero", f: "secsToDHMString", s: 0, p: 3, text: "0s " },
            { tag: "short: zero in minutes", f: "secsToDHMString", s: 30, p: 2, text: "0m " },
            { tag: "hours: days count as hours", f: "secsToHMString", s: dhms, p: 3, text: "25h 1m 1s " },
            { tag: "hours: down to minutes", f: "secsToHMString", s: 2 * 86400 + 90, p: 2, text: "48h 1m " },
            { tag: "hours: zero in hours", f: "secsToHMString", s: 0, p: 1, text: "0h " },
            { tag: "hours: zero in minutes", f: "secsToHMString", s: 0, p: 2, text: "0m " },
            { tag: "hours: zero", f: "secsToHMString", s: 0, p: 3, text: "0s " }
        ]
    }

    function test_timeStrings(data) {
        compare(scripts[data.f](data.s, data.p), data.text)
    }

    function test_secsToDHM() {
        compare(scripts.secsToDHM(0), [0, 0, 0, 0])
        compare(scripts.secsToDHM(3 * 86400 + 23 * 3600 + 59 * 60 + 58), [3, 23, 59, 58])
    }

    function test_msToTimeString_data() {
        return [
            { tag: "zero", ms: 0, text: "00:00.00" },
            { tag: "one minute", ms: 60000, text: "01:00.00" },
            { tag: "one minute, one second, ten ms", ms: 61010, text: "01:01.01" },
            { tag: "hundredths round down", ms: 999, text: "00:00.99" },
            { tag: "beyond an hour", ms: 61 * 60000 + 5000, text: "61:05.00" }
        ]
    }

    function test_msToTimeString(data) {
        compare(scripts.msToTimeString(data.ms), data.text)
    }

    function test_numbers() {
        compare(scripts.pad(7, 3), "007")
        compare(scripts.pad(1234, 2), "1234")
        compare(scripts.decimalToHex(10), "0a")
        compare(scripts.decimalToHex(255, 4), "00ff")
        compare(scripts.decimalToHex(0x1a2b3c4d, 2), "1a2b3c4d")
    }

    function test_kilobytes_data() {
        return [
            { tag: "1024 kB/s is not above 1 MB/s", kBps: 1024, text: "1024 kB/s" },
            { tag: "1100 kB/s", kBps: 1100, text: "1.07 MB/s" },
            { tag: "rounded", kBps: 12.6, text: "13 kB/s" },
            { tag: "2048 kB/s", kBps: 2048, text: "2.00 MB/s" }
        ]
    }

    function test_kilobytes(data) {
        compare(scripts.toFormattedKilobytesString(data.kBps), data.text)
    }

    function test_formattedDateAndTime() {
        var when = new Date(2026, 11, 15, 3, 4, 5)
        compare(scripts.getFormattedDate(when), Qt.formatDate(when, helper.getDateFormat()))
        compare(scripts.getFormattedTime(when), Qt.formatTime(when, helper.getTimeFormat()))
        verify(scripts.getFormattedDate(when).length > 0)
        compare(scripts.getFormattedDate(undefined), "")
        compare(scripts.getFormattedTime(new Date(NaN)), "")
    }

    function test_clock_data() {
        return [
            { tag: "24 h", format: "hh:mm:ss", clock24: true },
            { tag: "am/pm", format: "hh:mm ap", clock24: false },
            { tag: "AM/PM", format: "h:mm AP", clock24: false }
        ]
    }

    function test_clock(data) {
        var saved = helper.getSetting("timeFormat")
        helper.setSetting("timeFormat", data.format)
        compare(scripts.use24hClock(), data.clock24)
        helper.setSetting("timeFormat", saved)
    }

    function test_dpiWeights() {
        compare(scripts.formFactorWeight("phone"), 0.3)
        compare(scripts.formFactorWeight("phablet"), 0.4)
        compare(scripts.formFactorWeight("tablet"), 0.7)
        compare(scripts.formFactorWeight("desktop"), 1.0)
        compare(scripts.formFactorWeight("tv"), 1.2)
        compare(scripts.formFactorWeight("watch"), 1.0)
        verify(scripts.getDeviceDpiMul() > 0)
    }

    function test_kitNamesWithoutKits() {
        // This program builds no kit model here: nothing is assigned.
        compare(scripts.isKitRoleAssigned("1a", 1), false)
        compare(scripts.getKitDeviceName("1a", 1), "(not assigned)")
    }

    QtObject {
        id: form
        property QtObject measurementLabelField: QtObject { property string text: "old name" }
        property var startDateTime
        property var stopDateTime
        property QtObject datePicker: QtObject {
            property string field
            property var selectedDate
            property int shown: 0
            function show() { ++shown }
        }
        property QtObject timePicker: QtObject {
            property string field
            property var selectedTime
            property int shown: 0
            function show() { ++shown }
        }
    }

    function test_formDefaults() {
        scripts.form = form
        scripts.loadFormFieldDefaults()
        compare(form.measurementLabelField.text, "")
        var today = new Date()
        compare(form.startDateTime.toDateString(), today.toDateString())
        compare([form.startDateTime.getHours(), form.startDateTime.getMinutes(), form.startDateTime.getSeconds()],
                [6, 0, 0])
        var week = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 7)
        compare(form.stopDateTime.toDateString(), week.toDateString())
        compare([form.stopDateTime.getHours(), form.stopDateTime.getMinutes(), form.stopDateTime.getSeconds()],
                [23, 0, 0])
    }

    function test_formDateAndTime() {
        scripts.form = form
        form.startDateTime = new Date(2026, 0, 10, 6, 30, 15)
        form.stopDateTime = new Date(2026, 0, 17, 23, 0, 0)

        // A picked day keeps the field's time of day, a picked time the field's day.
        scripts.updateDate(new Date(2026, 4, 2, 18, 45, 0), "start")
        compare(form.startDateTime, new Date(2026, 4, 2, 6, 30, 15))
        scripts.updateTime(new Date(1999, 1, 1, 8, 9, 10), "stop")
        compare(form.stopDateTime, new Date(2026, 0, 17, 8, 9, 10))
        compare(form.startDateTime, new Date(2026, 4, 2, 6, 30, 15))
        scripts.updateDate(new Date(NaN), "start")
        compare(form.startDateTime, new Date(2026, 4, 2, 6, 30, 15))

        scripts.dateSelection("stop")
        compare(form.datePicker.field, "stop")
        compare(form.datePicker.selectedDate, form.stopDateTime)
        compare(form.datePicker.shown, 1)
        scripts.timeSelection("start")
        compare(form.timePicker.field, "start")
        compare(form.timePicker.selectedTime, form.startDateTime)
        compare(form.timePicker.shown, 1)
    }
}
