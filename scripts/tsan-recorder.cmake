# Included by scripts/tsan-recorder after project(): the MP4 library, the
# recorder's tests and record-driver are built with ThreadSanitizer. The
# libraries below them stay uninstrumented: their multiversioned functions'
# resolvers run before ThreadSanitizer has started.
function(panoview_tsan_targets)
  foreach(t panoview-media panoview-testsupport recorder-testkit record-driver recorder_test recorder_parts_test
            record_driver_test avc_encoder_test)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -fsanitize=thread -fno-omit-frame-pointer -g)
      target_link_options(${t} PRIVATE -fsanitize=thread)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL panoview_tsan_targets)
