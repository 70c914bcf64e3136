# cmake -DREPO=<source tree> -DWORK=<scratch folder> -DGENERATOR=<generator> -P NewQObjectHeader.cmake
#
# A library and a program on the project's CMake set-up (cmake/OrvaniCommon.cmake), laid out as
# the tree is: the library is made in one folder and a sub-folder lists its files (as each
# subsystem folder of Sources/ does), the set-up's calls made as the top-level CMakeLists.txt
# makes them. It is built; then a class with Q_OBJECT is added to the
# library's list and used by the program, and the same build folder is built again. The second
# build must link: a moc step that missed the new header fails it with "undefined reference to
# vtable".
cmake_minimum_required(VERSION 3.16)
foreach(var REPO WORK GENERATOR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(src ${WORK}/src)
set(part ${src}/part)
set(build ${WORK}/build)

function(write_class name)
  file(WRITE ${part}/${name}.h "#pragma once
#include <QObject>
class ${name} : public QObject
{
    Q_OBJECT
public:
    explicit ${name}(QObject* parent = nullptr);
signals:
    void poked();
};
")
  file(WRITE ${part}/${name}.cpp "#include \"${name}.h\"
${name}::${name}(QObject* parent) : QObject(parent) {}
")
endfunction()

function(build_step what)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what}: the build failed:\n${out}")
  endif()
endfunction()

file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(newqobjectheader CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_AUTOMOC ON)
find_package(Qt5 REQUIRED COMPONENTS Core)
include(${REPO}/cmake/OrvaniCommon.cmake)
add_library(probe SHARED)
add_subdirectory(part)
target_include_directories(probe PUBLIC \${CMAKE_CURRENT_SOURCE_DIR}/part)
target_link_libraries(probe PUBLIC Qt5::Core)
orvani_target_defaults(probe)
add_executable(app main.cpp)
target_link_libraries(app PRIVATE probe)
orvani_target_defaults(app)
if(COMMAND orvani_autogen_follows_file_lists)
  orvani_autogen_follows_file_lists()
endif()
")
write_class(First)
file(WRITE ${part}/CMakeLists.txt "target_sources(probe PRIVATE First.cpp First.h)\n")
file(WRITE ${src}/main.cpp "#include \"First.h\"
int main() { First first; return 0; }
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${build} -G ${GENERATOR}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Configuring the probe project failed:\n${out}")
endif()
build_step("First build")

# The developer's change: a new class with Q_OBJECT, listed with the library's files.
write_class(Second)
file(WRITE ${part}/CMakeLists.txt "target_sources(probe PRIVATE First.cpp First.h Second.cpp Second.h)\n")
file(WRITE ${src}/main.cpp "#include \"First.h\"
#include \"Second.h\"
int main() { First first; Second second; return 0; }
")
build_step("Build after adding a Q_OBJECT header")
message(STATUS "The new Q_OBJECT header was moc'ed in the existing build folder.")
