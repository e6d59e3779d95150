# Compile settings shared by every target of the project (not by the third-party code).

set(BRIVANE_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor
    -Woverloaded-virtual -Wnull-dereference -Wduplicated-cond -Wlogical-op -Wuseless-cast)
option(BRIVANE_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" OFF)
if(BRIVANE_WARNINGS_AS_ERRORS)
    list(APPEND BRIVANE_WARNINGS -Werror)
endif()

set(CMAKE_C_FLAGS_SANITIZE "-O1 -g1" CACHE STRING "C flags of the sanitizer builds")
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g1" CACHE STRING "C++ flags of the sanitizer builds")

if(BRIVANE_SANITIZE STREQUAL "address,undefined")
    set(BRIVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(BRIVANE_SANITIZE STREQUAL "thread")
    set(BRIVANE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT BRIVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "BRIVANE_SANITIZE must be empty, address,undefined or thread")
endif()

# Source paths in __FILE__ (log lines, exception texts) and in debug information are relative to the
# repository root, whatever the machine that builds.
set(BRIVANE_PATH_FLAGS -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

function(brivane_target_options target)
    target_compile_options(${target} PRIVATE ${BRIVANE_WARNINGS} ${BRIVANE_SANITIZER_FLAGS} ${BRIVANE_PATH_FLAGS})
    target_link_options(${target} PUBLIC ${BRIVANE_SANITIZER_FLAGS})
    target_compile_definitions(${target} PUBLIC BOOST_BIND_GLOBAL_PLACEHOLDERS)
endfunction()

# brivane_library(<name> SOURCES ... [LINK ...]): one folder, one static library.
function(brivane_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    brivane_target_options(${name})
endfunction()

function(brivane_executable name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    brivane_target_options(${name})
endfunction()
