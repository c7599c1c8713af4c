# Warning and sanitizer flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(ZEL_WERROR)
  add_compile_options(-Werror)
endif()

if(ZEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZEL_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Internal static library of one subsystem: hidden symbols, so only the
# exported interface leaves libZELLib.so.
function(zel_add_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
endfunction()
