# Warnings for our own targets: call tavro_warnings(<target>).
function(tavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

if(TAVRO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
