# Third-party libraries, all from Debian's packages.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Net NetSSL Crypto)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system)
find_package(ZLIB REQUIRED)

find_path(RAPIDXML_INCLUDE_DIR rapidxml/rapidxml.hpp REQUIRED)
add_library(rapidxml INTERFACE)
target_include_directories(rapidxml SYSTEM INTERFACE ${RAPIDXML_INCLUDE_DIR})

# JUCE: the five GUI modules compiled once into one static library.
find_path(JUCE_MODULES_DIR juce_core/juce_core.h PATHS /usr/share/juce/modules REQUIRED NO_DEFAULT_PATH)
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg zlib)
set(BRIVANE_JUCE_MODULES core data_structures events graphics gui_basics)
set(juce_sources)
set(juce_module_defines)
foreach(module IN LISTS BRIVANE_JUCE_MODULES)
    list(APPEND juce_sources ${JUCE_MODULES_DIR}/juce_${module}/juce_${module}.cpp)
    list(APPEND juce_module_defines JUCE_MODULE_AVAILABLE_juce_${module}=1)
endforeach()
add_library(juce_gui STATIC ${juce_sources})
target_include_directories(juce_gui SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_compile_definitions(juce_gui PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    ${juce_module_defines}
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
target_compile_options(juce_gui PRIVATE -w)
target_link_libraries(juce_gui PUBLIC PkgConfig::JUCE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
