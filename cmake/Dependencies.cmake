# Libraries found once for the whole tree; targets link the imported names.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavfilter libavdevice libswscale libswresample libavutil)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
if(PANOVIEW_BENCH AND NOT PANOVIEW_SANITIZE AND NOT PANOVIEW_FUZZ)
  find_package(benchmark REQUIRED)
endif()
# The desktop application and its platform layer (skipped by the sanitizer
# and fuzz builds, which configure with PANOVIEW_APP=OFF).
if(PANOVIEW_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Multimedia OpenGL OpenGLWidgets Test)
endif()
