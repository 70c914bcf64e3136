# The layers of the program, lowest first: the folders and files each owns and the layers it may
# use directly (what those use, it may use too). scripts/check-layers.cmake (ctest tst_layers)
# fails when a file includes a header of a layer it may not use, or when a file belongs to no
# layer. A path names a folder, or files when it ends in "." (all extensions); the longest match
# wins. A new folder or a new file at the root of Sources/ gets its line here.

set(ORVANI_LAYER_SCAN Sources platforms tools)
set(ORVANI_LAYER_INCLUDE_ROOTS Sources platforms/linux)

# Bytes of the sensor's protocol and flash: frames, records, CRCs, values, vector maths. Qt Core.
orvani_layer(codec USES PATHS
  Sources/Codec
  Sources/Communication/Flash
  Sources/Communication/FrameCutter.
  Sources/Datalayer/FlashAddress.
  Sources/FirmwareCommon
  Sources/Log/LoggingCategories.)

# The processors' numeric kernels: plain functions over arrays. Qt Core.
orvani_layer(kernels USES PATHS
  Sources/DSP/Kernels)

# The WebDAV client: Qt Core and Network, nothing of the program.
orvani_layer(webdav USES PATHS
  Sources/Communication/Network/webdav)

# Settings, the edition, the session folders, display texts, log files, the hub, threads and the
# helpers every layer above shares.
orvani_layer(base USES codec PATHS
  Sources/Log
  Sources/Security
  Sources/Helper.
  Sources/Edition.
  Sources/SessionPaths.
  Sources/FolderRemoval.
  Sources/StaleTemporaries.
  Sources/SettingRanges.
  Sources/SettingsSnapshot.
  Sources/DisplayTexts.
  Sources/JsonStore.
  Sources/WholeFile.
  Sources/WorkerThread.
  Sources/BuildInfo.
  Sources/NotificationHub.
  Sources/ProcessingState.
  Sources/SaveFailureNotice.
  Sources/MetaTypes.
  Sources/Gui/ThreadProxy.)

# Measurements, kits, devices, tracks and their files, and how tracks are read range by range
# (the processors, the exporters and the chart feed read with it; its series are the kernels'
# plain arrays).
orvani_layer(data USES base webdav kernels PATHS
  Sources/Datalayer
  Sources/DSP/TrackRangeReader.)

# Links, the interface manager, protocol messages, the Wi-Fi bridge's services, Bluetooth (with
# the interface manager's model of the Bluetooth devices discovery found, which asks Bluetooth
# whether an address is paired), the radio-tag parse streams. The
# message engine lives with its messages, since a message knows its controller: the engine's
# queues and lists (AppController, MessageLists, which the interface manager asks for the reply
# lengths it awaits), its device commands, what it needs of the device registry (DeviceGateway)
# and of the controllers above it (DeviceCommands, which the controllers implement and install).
orvani_layer(comm USES data PATHS
  Sources/Communication
  Sources/Controller/AppController.h
  Sources/Controller/AppController.cpp
  Sources/Controller/AppControllerCommands.cpp
  Sources/Controller/DeviceCommands.
  Sources/Controller/MessageLists.
  Sources/Controller/DeviceGateway.
  Sources/ParseStreamTable.
  platforms/linux
  Sources/Datalayer/InterfaceItem.
  Sources/Datalayer/InterfaceModel.)

# Processors over tracks.
orvani_layer(processing USES data kernels PATHS
  Sources/DSP)

# The engine, the device manager and the controllers of set-up, record, upload and processing.
orvani_layer(control USES comm processing PATHS
  Sources/Controller
  Sources/OrvaniFactory.)

# Firmware and host software updates.
orvani_layer(update USES control PATHS
  Sources/Update)

# Cloud synchronisation of measurements (its facade, objects and worker): it asks the
# measurement controller for the measurements it syncs.
orvani_layer(cloud USES control PATHS
  Sources/Communication/Network/CloudSync.
  Sources/Communication/Network/CloudSyncObject.
  Sources/Communication/Network/CloudSyncWorker.)

# Subsystems still to come: their folders have their layer already.
orvani_layer(hospital USES control PATHS
  Sources/Sanvik
  Sources/Proximity)
orvani_layer(selftest USES control PATHS
  Sources/Test
  Sources/Controller/TestController.)

# The screens' side: GUI manager, input detector, the screens' facade, and the chart feed, which
# fills the screens' chart series (Qt Charts) from the measurement controller's measurements.
orvani_layer(gui USES update cloud hospital selftest PATHS
  Sources/Gui
  Sources/Datalayer/PlotterBackend.
  Sources/Datalayer/PlotterBackendParameters.
  Sources/OrvaniHelper.
  Sources/OrvaniHelperLookups.)

# The application object and start-up.
orvani_layer(app USES gui PATHS
  Sources/DefaultSettings.
  Sources/Orvani.
  Sources/Startup.)

# Stand-ins speak from the peer's side (the sensor and its Wi-Fi bridge, the external updater,
# the ward server) and share nothing with the host.
orvani_layer(standin EXTERNAL USES PATHS
  tools/standin
  tools/standinupdater
  tools/wardserver)

# What the thread sanitizer build adds to Qt's locks: Qt alone.
orvani_layer(sanitizers EXTERNAL USES PATHS
  tools/sanitizers)

# The sample data that comes with the program: stand-in recordings taken in by the program.
orvani_layer(sampledata EXTERNAL USES app standin PATHS
  tools/sampledata)

# Developer tools built on the whole program.
orvani_layer(devtools EXTERNAL USES app PATHS
  tools/screenshots)

# Upward includes still to cut: tolerated and listed by the check; a line goes when its include
# does. No new line belongs here.
orvani_layer_known()
