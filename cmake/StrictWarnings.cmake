# The stricter warnings our own sources build with, on top of -Wall -Wextra.
# They are set on each of our source files rather than on the targets, so
# that the code moc and rcc generate into a target keeps the plain set.
set(MARLOWAY_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor)

# Every source of every target that links marloway_warnings gets them.
function(marloway_strict_warnings_in directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT "marloway_warnings" IN_LIST links)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE path)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      if(NOT relative MATCHES "\\.cpp$" OR relative MATCHES "^(\\.\\./|build/)")
        continue()
      endif()
      # A source shared by two targets of one folder gets the options once.
      get_property(done SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY MARLOWAY_STRICT SET)
      if(NOT done)
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                     ${MARLOWAY_STRICT_WARNINGS})
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY MARLOWAY_STRICT ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    marloway_strict_warnings_in(${subdirectory})
  endforeach()
endfunction()

# Run once every folder has made its targets.
function(marloway_apply_strict_warnings)
  marloway_strict_warnings_in(${PROJECT_SOURCE_DIR})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL marloway_apply_strict_warnings)
