# The wrappers' functions are bound by name: C linkage, defined.
execute_process(COMMAND ${NM} --defined-only ${LIB} OUTPUT_VARIABLE _out RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
foreach(sym initAvcDecoder decodeOneAvcFrame releaseAvcDecoder
    initAvcEncoder encodeOneAvcFrame releaseAvcEncoder configCommonParam configComplexity
    configScreenSharingParameters setAvcEncComplexity setAvcEncFeedbackInfo setAvcEncSpsId
    setAvcEncUniqueFrameIdx setAvcEncKeyFrameInterval setAvcEncRcParameters setAvcEncVqcInfo
    setAvcEncScreenSharingParameters setAvcEncKeyFrame setPvcQmltInfo getPvcQmltQpModel
    getPvcQmltBitrateDiff getAvcEncUniqueFrameIdx getAvcEncFrameType getAvcEncVbvRatio
    getAvcEncSkip getAvcEncConnectionState getAvcEncQp getAvcEncFrameContentInfo
    x264_video_denoiser_init x264_video_denoiser_set_strength x264_denoise_component
    x264_video_denoiser_destroy hqdn3d_free vp8_video_denoiser_init
    vp8_video_denoiser_set_strength vp8_denoise_component vp8_video_denoiser_destroy
    vp8_denoise_image)
  if(NOT _out MATCHES " T ${sym}\n")
    message(FATAL_ERROR "${sym} is not exported with C linkage")
  endif()
endforeach()
