#!/bin/sh
# Takes a screenshot of each edition's main window under Xvfb, normal and narrow (drawer), and
# of each dialog, for review. Usage: tools/screenshots/take-screenshots.sh [output folder]
# (default: screenshots/)
set -eu
cd "$(dirname "$0")/../.."
OUT="${1:-screenshots}"
BUILD_DIR="${ORVANI_BUILD_DIR:-build}"
scripts/build.sh >/dev/null
mkdir -p "$OUT"
TOOL="$BUILD_DIR/tools/screenshots/orvani-screenshots"
shoot() {
    xvfb-run -a -s "-screen 0 1600x1000x24" "$TOOL" "$@"
}
for edition in VANTU MEREL GORAL RILKO Nyvok; do
    shoot --expert "$edition" "$OUT/$edition.png"
    shoot --width 420 "$edition" "$OUT/${edition}_narrow.png"
    echo "$OUT/$edition.png $OUT/${edition}_narrow.png"
done
# The dialogs, each in an edition that has it.
for dialog in dialogSettings sessionChooser versionInfo softwareUpdater DialogExport \
    DialogCalibration ProcessorChooser VideoAssigner; do
    shoot --expert --dialog "$dialog" VANTU "$OUT/dialog_$dialog.png"
    echo "$OUT/dialog_$dialog.png"
done
shoot --dialog dialogSettings MEREL "$OUT/dialog_dialogSettings_MEREL.png"
shoot --dialog synchronizationDialog RILKO "$OUT/dialog_synchronizationDialog.png"
# The shared screens and their dialogs.
shot() { name="$1"; shift; xvfb-run -a -s "-screen 0 1600x1000x24" "$TOOL" "$@" "$OUT/$name.png"; echo "$OUT/$name.png"; }
shot VANTU_devices --tab 1 VANTU
shot VANTU_devices_empty_info --tab 1 --eval "explanationDialog.title = 'No connected devices'; explanationDialog.explanationText = 'Please connect devices to view them in this list'; explanationDialog.show()" VANTU
shot GORAL_measurements GORAL
# The football, running and device-testing screens.
shot GORAL_roles --tab 1 GORAL
shot GORAL_locations --tab 4 GORAL
shot GORAL_new_measurement --eval 'mainWindow.pageStack.push("qrc:/qml/Screens/GORAL/MeasurementDetails.qml")' GORAL
shot GORAL_place --eval 'mainWindow.pageStack.push("qrc:/qml/Screens/GORAL/DecaKitScreen.qml")' GORAL
shot RILKO_new_run --eval 'mainWindow.pageStack.push("qrc:/qml/Screens/RILKO/MeasurementDetails.qml")' RILKO
shot Nyvok_tests --tab 1 Nyvok
