#!/bin/sh
# Installs every Debian package that the build, the tests and the program need.
# Idempotent and quiet when everything is already there.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config git
qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtquickcontrols2-5-dev qttools5-dev qttools5-dev-tools
libqt5serialport5-dev qtconnectivity5-dev libqt5charts5-dev libqt5datavisualization5-dev libqt5svg5-dev
qt3d5-dev qtmultimedia5-dev libquazip1-qt5-dev zlib1g-dev
qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-controls qml-module-qtquick-templates2
qml-module-qtquick-layouts qml-module-qtquick-dialogs qml-module-qtquick-window2 qml-module-qtcharts
qml-module-qtdatavisualization qml-module-qt3d qml-module-qtquick-scene3d qml-module-qtmultimedia
qt3d-defaultgeometryloader-plugin
qml-module-qtgraphicaleffects qml-module-qtquick-virtualkeyboard qtvirtualkeyboard-plugin qml-module-qttest qml-module-qt-labs-settings
xvfb xauth
libgl1-mesa-dri
apache2-bin openssl libssl-dev util-linux curl iputils-ping"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
