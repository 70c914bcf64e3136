# Checks that every log call of the program names its category: qCDebug(ovData) and the like,
# never the bare qDebug(), qInfo(), qWarning() or qCritical(), so every line can be filtered and
# routed by the "ov.*" rules.
#
#   cmake -P scripts/check-logging.cmake        (from the source root, or -DSOURCE_DIR=<tree>)
cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/Sources/*.h" "${SOURCE_DIR}/Sources/*.cpp"
  "${SOURCE_DIR}/platforms/*.h" "${SOURCE_DIR}/platforms/*.cpp")
list(SORT files)

set(problems 0)
foreach(file IN LISTS files)
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "(^|[^A-Za-z_])q(Debug|Info|Warning|Critical)[ \t]*\\(")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^//")
      continue()
    endif()
    message("${file}: ${line}")
    math(EXPR problems "${problems} + 1")
  endforeach()
endforeach()

list(LENGTH files count)
if(problems GREATER 0)
  message(FATAL_ERROR "Log check: ${problems} calls without a category in ${count} files")
endif()
message("Log check: ${count} files, every log call names its category")
