# The daemon's floors. Each folder of hub/ is one library, declared with hub_layer(); the libraries it
# names are both what it links and the only folders of hub/ its files may include. Every build checks
# the folder's includes before compiling it, so an include that runs against the floors fails the
# build itself, with the file, the line and the folders it may use.
#
#   hub_layer(<target> STATIC|INTERFACE [SOURCES <files>...] [PUBLIC <targets>...] [PRIVATE <targets>...])
#
# A target that is not a hub_layer (Threads::Threads, a package) may be named too: it is linked and
# gives no folder. PUBLIC layers are visible to the folders above this one; PRIVATE ones only here.

set(HUB_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake)

# The folders a user of `target` may include: its own and those of its PUBLIC layers, transitively.
function(_hub_layer_visible out)
  set(folders "")
  foreach(dep IN LISTS ARGN)
    if(TARGET ${dep})
      get_target_property(seen ${dep} HUB_LAYER_VISIBLE)
      if(seen)
        list(APPEND folders ${seen})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

function(hub_layer target kind)
  cmake_parse_arguments(PARSE_ARGV 2 L "" "" "SOURCES;PUBLIC;PRIVATE")
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(RELATIVE_PATH place ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})

  if(kind STREQUAL "INTERFACE")
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_PUBLIC})
  else()
    add_library(${target} ${kind} ${L_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${HUB_WARNINGS})
    target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
    set_property(GLOBAL APPEND PROPERTY HUB_COMPILED_LAYERS ${target})
  endif()

  _hub_layer_visible(public_folders ${L_PUBLIC})
  _hub_layer_visible(private_folders ${L_PRIVATE})
  set(visible ${folder} ${public_folders})
  list(REMOVE_DUPLICATES visible)
  set_target_properties(${target} PROPERTIES HUB_LAYER_VISIBLE "${visible}")
  set(allowed ${visible} ${private_folders})
  list(REMOVE_DUPLICATES allowed)

  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked)
  set(rules ${CMAKE_CURRENT_BINARY_DIR}/${target}.floor.cmake)
  file(CONFIGURE OUTPUT ${rules} CONTENT [[
set(PLACE "@place@")
set(ALLOWED "@allowed@")
set(FILES "@files@")
set(ROOT "@PROJECT_SOURCE_DIR@")
set(STAMP "@stamp@")
]] @ONLY)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -P ${HUB_LAYER_CHECK}
    DEPENDS ${files} ${rules} ${HUB_LAYER_CHECK}
    COMMENT "Checking the includes of ${place} against its floor"
    VERBATIM)
  add_custom_target(${target}_includes ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
