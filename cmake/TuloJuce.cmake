# The JUCE modules are compiled once, into one static library that every layer,
# the application and the tests link. Linking the juce:: module targets PRIVATE
# keeps their sources from being compiled again in every consumer; the module
# include paths and definitions are re-exported as INTERFACE properties.

pkg_check_modules(FREETYPE2 REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xrandr xinerama xext xcursor)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)

add_library(tulo_juce STATIC)

target_link_libraries(tulo_juce
    PRIVATE
        juce::juce_core
        juce::juce_cryptography
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        PkgConfig::LIBPNG
        PkgConfig::LIBJPEG
        PkgConfig::LIBCURL
        PkgConfig::FREETYPE2
        PkgConfig::ALSA
        Threads::Threads
        ${CMAKE_DL_LIBS})

target_compile_definitions(tulo_juce
    PUBLIC
        JUCE_USE_CURL=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_CATCH_UNHANDLED_EXCEPTIONS=1
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# A fuzz run feeds JUCE's parsers input that their assertions stop at (a JSON number that is
# none, a property without a name), and a debug build writes a line to stderr for each: there
# they are not logged. They still stop in a debugger.
if(TULO_BUILD_FUZZERS)
    target_compile_definitions(tulo_juce PUBLIC JUCE_LOG_CURRENT_ASSERTION=)
endif()

target_compile_definitions(tulo_juce INTERFACE
    $<TARGET_PROPERTY:tulo_juce,COMPILE_DEFINITIONS>)
target_include_directories(tulo_juce INTERFACE
    $<TARGET_PROPERTY:tulo_juce,INCLUDE_DIRECTORIES>)

# JUCE's own sources are not ours to warn about.
target_compile_options(tulo_juce PRIVATE -w)
