# `cmake --build build --target format` formats every C++ file of the tree with the root's
# .clang-format; `--target format-check` lists the files that are not formatted and fails. Only *.h and
# *.cpp: clang-format would mangle CMake files and scripts.
find_program(NV_CLANG_FORMAT clang-format)
if(NOT NV_CLANG_FORMAT)
  return()
endif()
set(nv_format_globs)
foreach(dir IN LISTS NV_FOLDERS ITEMS tests bench)
  list(APPEND nv_format_globs "${PROJECT_SOURCE_DIR}/${dir}/*.h" "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
endforeach()
file(GLOB_RECURSE nv_format_files CONFIGURE_DEPENDS ${nv_format_globs})
add_custom_target(format COMMAND ${NV_CLANG_FORMAT} -i ${nv_format_files} COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(format-check COMMAND ${NV_CLANG_FORMAT} --dry-run --Werror ${nv_format_files}
                  COMMAND_EXPAND_LISTS VERBATIM)
