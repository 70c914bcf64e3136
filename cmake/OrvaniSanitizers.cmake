# Sanitizer builds. Each one is a build folder of its own (scripts/sanitize.sh makes them);
# the options instrument every target of the tree, the program, the tools and the tests alike.
# Debian's Qt itself is not instrumented: what the sanitizers report inside it, and the few
# reports that stem from its uninstrumented synchronisation, are listed with their reasons in
# tools/sanitizers/.
option(ORVANI_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(ORVANI_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Fuzz targets: every target of the tree gets libFuzzer's coverage instrumentation with
# AddressSanitizer and UBSan; needs clang (scripts/fuzz.sh configures it).
option(ORVANI_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(ORVANI_SANITIZE_THREAD AND ORVANI_SANITIZE_ADDRESS)
  message(FATAL_ERROR "ORVANI_SANITIZE_THREAD and ORVANI_SANITIZE_ADDRESS exclude each other: "
                      "use one build folder for each")
endif()

# Debian's GCC links with --as-needed by default, except when a -fsanitize option is given (its
# driver keeps every library named on the command line then). A sanitizer build would record
# libraries a binary never calls (the data layer's library needing Qt Network through a
# dependency's interface), so the structure checks that read those entries would fail there and
# nowhere else. The sanitizer runtimes themselves are linked with --no-as-needed by the driver,
# whatever this says.
if(ORVANI_SANITIZE_THREAD OR ORVANI_SANITIZE_ADDRESS)
  add_link_options(-Wl,--as-needed)
endif()

if(ORVANI_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Tells ThreadSanitizer about the locking of Qt's mutexes and semaphores, the end of its
  # threads and the hand-over of posted events, which happen inside uninstrumented Qt; every
  # executable links it (orvani_target_defaults), and tests/sanitizers checks it.
  add_library(orvanitsanqtsync OBJECT ${PROJECT_SOURCE_DIR}/tools/sanitizers/QtSyncForTsan.cpp)
  set_target_properties(orvanitsanqtsync PROPERTIES AUTOMOC OFF)
  target_link_libraries(orvanitsanqtsync PRIVATE Qt5::Core)
  # Exported, so that Qt's and GLib's calls from their libraries find them too.
  target_link_options(orvanitsanqtsync INTERFACE
    "-Wl,--dynamic-list=${PROJECT_SOURCE_DIR}/tools/sanitizers/QtSyncForTsan.dynlist")
endif()

if(ORVANI_SANITIZE_ADDRESS)
  # vptr checks need the type information of every class; Qt's own classes are not
  # instrumented and give false reports at every qobject_cast.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
  # Keeps unloaded plugins and drivers mapped until the leak check at exit, so that what they
  # keep for the process is named by its library (lsan.supp) instead of "<unknown module>";
  # every executable links it (orvani_target_defaults).
  add_library(orvanikeeplibraries OBJECT ${PROJECT_SOURCE_DIR}/tools/sanitizers/KeepLibrariesLoaded.cpp)
  set_target_properties(orvanikeeplibraries PROPERTIES AUTOMOC OFF)
  target_link_options(orvanikeeplibraries INTERFACE
    "-Wl,--dynamic-list=${PROJECT_SOURCE_DIR}/tools/sanitizers/KeepLibrariesLoaded.dynlist")
endif()

if(ORVANI_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANI_BUILD_FUZZERS needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# How many times its normal time-out a test gets in an instrumented build (orvani_add_test).
# ThreadSanitizer runs our code several times slower. The address build also unwinds every
# allocation's stack in full (below), which the QML screens and the uploads do by the million:
# its window and upload tests take eight times as long as in the normal build on a loaded machine.
set(ORVANI_SANITIZER_TIME_FACTOR 1)
if(ORVANI_SANITIZE_THREAD)
  set(ORVANI_SANITIZER_TIME_FACTOR 4)
elseif(ORVANI_SANITIZE_ADDRESS)
  set(ORVANI_SANITIZER_TIME_FACTOR 8)
endif()

if(ORVANI_SANITIZE_THREAD OR ORVANI_SANITIZE_ADDRESS)
  # The sanitizer runtimes read their options from the environment; tests started by ctest
  # get the suppression files of the tree. Allocation stacks are unwound in full
  # (fast_unwind_on_malloc=0): Debian's Qt has no frame pointers, so the fast unwinder stops at
  # the first Qt frame and a leak of Qt's own (the offscreen platform's backing-store images of
  # a started program, say) never reaches the library its suppression names.
  #
  # ThreadSanitizer ignores what uninstrumented libraries do through its interceptors
  # (ignore_noninstrumented_modules=1): Debian's Qt is not instrumented, so its own accesses are
  # unseen anyway, but the free, memcpy and memset that Qt calls inside itself were intercepted
  # and checked, each against accesses ThreadSanitizer never saw, with Qt's own locks unseen
  # between them. Such a report has Qt on both sides and names no frame of ours that could be
  # wrong (a list of Qt's thread pool, a posted event, a shared byte array's count). Our own code
  # is instrumented in full and still checked against every access it makes. The cost: locking
  # that Qt does through the same interceptors inside itself may go unseen too, so an object
  # handed over only by Qt's own queues (a job given to the thread pool) can show up as a report
  # in our code; such a report is read with that in mind, not suppressed.
  set(ORVANI_SANITIZER_DIR ${CMAKE_SOURCE_DIR}/tools/sanitizers)
  # QtTest's own watchdog ends a test function after five minutes; the same factor applies.
  math(EXPR ORVANI_TEST_FUNCTION_TIMEOUT_MS "300000 * ${ORVANI_SANITIZER_TIME_FACTOR}")
  set(ORVANI_SANITIZER_ENV
    "QTEST_FUNCTION_TIMEOUT=${ORVANI_TEST_FUNCTION_TIMEOUT_MS}"
    "TSAN_OPTIONS=suppressions=${ORVANI_SANITIZER_DIR}/tsan.supp halt_on_error=0 exitcode=66 second_deadlock_stack=1 history_size=4 ignore_noninstrumented_modules=1"
    "ASAN_OPTIONS=detect_leaks=1 abort_on_error=0 detect_stack_use_after_return=0 strict_init_order=1 fast_unwind_on_malloc=0"
    "LSAN_OPTIONS=suppressions=${ORVANI_SANITIZER_DIR}/lsan.supp print_suppressions=0"
    "UBSAN_OPTIONS=suppressions=${ORVANI_SANITIZER_DIR}/ubsan.supp print_stacktrace=1 halt_on_error=1")
  if(ORVANI_SANITIZE_ADDRESS)
    # The tests under xvfb-run draw with Mesa's software OpenGL. Its default driver (llvmpipe)
    # compiles shaders to machine code and registers their unwind tables with libgcc; the first
    # stack unwound after that makes libgcc allocate while it holds its unwinder lock, and the
    # full unwinding of that allocation (above) waits for the same lock for ever. softpipe, with
    # no compiled code anywhere, draws the same pictures.
    list(APPEND ORVANI_SANITIZER_ENV "GALLIUM_DRIVER=softpipe" "DRAW_USE_LLVM=0")
  endif()
endif()
