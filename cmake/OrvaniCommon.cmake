# Shared compile settings of every target of the project.
function(orvani_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE
    QT_DEPRECATED_WARNINGS_SINCE=0x050C00)
  set_property(GLOBAL APPEND PROPERTY ORVANI_DEFAULT_TARGETS ${target})

  if(ORVANI_SANITIZE_THREAD OR ORVANI_SANITIZE_ADDRESS)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND ORVANI_SANITIZE_THREAD)
      target_link_libraries(${target} PRIVATE orvanitsanqtsync)
    elseif(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE orvanikeeplibraries)
    endif()
  endif()
endfunction()

# A layer's library of its own refuses undefined symbols, so code in it that calls into a layer
# above fails the link. (The sanitizer runtimes are linked into programs only, so their builds
# skip the rule.)
function(orvani_refuse_undefined target)
  if(NOT ORVANI_SANITIZE_THREAD AND NOT ORVANI_SANITIZE_ADDRESS AND NOT ORVANI_BUILD_FUZZERS)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Precompiled Qt headers shared by the library and every test.
set(ORVANI_PCH_HEADERS
  <QObject> <QString> <QStringList> <QByteArray> <QVariant> <QList> <QVector> <QMap> <QHash>
  <QDebug> <QLoggingCategory> <QDataStream> <QFile> <QDir> <QFileInfo> <QDateTime>
  <QThread> <QMutex> <QMutexLocker> <QTimer> <QPointer> <QSettings> <QJsonObject>
  <QJsonDocument> <QJsonArray> <QSharedPointer> <QElapsedTimer> <QCoreApplication>
  <memory> <vector> <atomic> <functional>)

# The moc step of each target (AUTOMOC) runs again when the target's list of files has changed
# since the last configuration. With Ninja that step otherwise runs again only when a file it
# read last time changed: a Q_OBJECT header added to an existing build folder was never moc'ed,
# and the next link failed with "undefined reference to vtable". Removing the step's time stamp
# makes Ninja run it; it then mocs what is new and leaves the rest. Called once, at the end of the
# top-level CMakeLists.txt, when every target has all its files.
function(orvani_autogen_follows_file_lists)
  get_property(targets GLOBAL PROPERTY ORVANI_DEFAULT_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
    if(NOT autogen_dir)
      set(autogen_dir ${binary_dir}/${target}_autogen)
    endif()
    string(SHA1 digest "${source_dir};${sources}")
    set(record ${binary_dir}/CMakeFiles/${target}_autogen.dir/file-list.sha1)
    set(previous "")
    if(EXISTS ${record})
      file(READ ${record} previous)
    endif()
    if(NOT previous STREQUAL digest)
      file(REMOVE ${autogen_dir}/timestamp)
      file(WRITE ${record} "${digest}")
    endif()
  endforeach()
endfunction()
