# Warnings for our own targets: call tavro_warnings(<target>).
function(tavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(TAVRO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(TAVRO_CI_BUILD)
    # GCC checks every load, store and member access for a null or
    # misaligned pointer: about a quarter of a sanitized compile. CI's lean build
    # leaves those two out; a null access still stops under ASan, and the
    # developers' build and the fuzz targets keep both.
    add_compile_options(-fno-sanitize=alignment,null)
  endif()
endif()
if(TAVRO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
