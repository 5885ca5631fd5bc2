# The Android build: configured with the NDK's toolchain file, which sets ANDROID and
# ANDROID_ABI. The library links what the device has: liblog, libandroid (the native
# window), libEGL and libGLESv2, bionic's __system_property_get; and the app's FFmpeg 5.1,
# prebuilt for the ABI under RP_FFMPEG_PREFIX (include/, and lib/<ABI>/ or lib/), whose
# shared libraries the app packs beside this one. It defines the same targets that
# pkg-config and Debian's Android libraries give the desktop build, so the folder
# libraries link them unchanged. The desktop layers (the X11 window, properties from
# the environment) compile to nothing on Android (__ANDROID__).
set(RP_FFMPEG_PREFIX "" CACHE PATH "prebuilt FFmpeg 5.1 for ANDROID_ABI: include/, lib/<ABI>/ or lib/")
if(NOT RP_FFMPEG_PREFIX)
  message(FATAL_ERROR "set RP_FFMPEG_PREFIX to a prebuilt FFmpeg 5.1 for ${ANDROID_ABI}")
endif()

add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::FFMPEG INTERFACE ${RP_FFMPEG_PREFIX}/include)
foreach(lib avformat avcodec avfilter swscale avutil)
  find_library(RP_FFMPEG_${lib} ${lib} PATHS ${RP_FFMPEG_PREFIX}/lib/${ANDROID_ABI} ${RP_FFMPEG_PREFIX}/lib
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # libavfilter is opened when first needed (convert/filter_library.h); a
  # static one cannot be, so only that one is linked, and called directly.
  if(NOT lib STREQUAL "avfilter" OR RP_FFMPEG_${lib} MATCHES "\\.a$")
    target_link_libraries(PkgConfig::FFMPEG INTERFACE ${RP_FFMPEG_${lib}})
  endif()
endforeach()
if(RP_FFMPEG_avfilter MATCHES "\\.a$")
  add_compile_definitions(RP_LINK_AVFILTER)
endif()

add_library(PkgConfig::GL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::GL INTERFACE EGL GLESv2 android)

# libutils is no NDK library: its String8 and KeyedVector, which the retriever's
# interface and the binding use, come from our stand-ins (platform/ndk/utils/).
add_library(android_platform INTERFACE)
target_include_directories(android_platform INTERFACE ${CMAKE_SOURCE_DIR}/platform/ndk)
target_link_libraries(android_platform INTERFACE log)
