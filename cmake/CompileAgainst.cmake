# qn_compile_against(target lib...): TARGET is compiled against the static
# libraries LIB (and the static libraries they stand on) without linking
# them: their include folders and definitions only. What they link that is
# not static (Qt, the engine, system libraries) TARGET links itself. For a
# module whose static floor lives once, in the binary that loads it; the
# target's QN_STATIC_FLOOR lists those static libraries.
function(qn_compile_against target)
  set(pending ${ARGN})
  set(seen)
  set(floor)
  while(pending)
    list(POP_FRONT pending item)
    # Private dependencies of a static library reach its users as LINK_ONLY.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported AND type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
        target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${item},INTERFACE_COMPILE_DEFINITIONS>)
        if(type STREQUAL "STATIC_LIBRARY")
          list(APPEND floor ${item})
        endif()
        get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
        if(links)
          list(APPEND pending ${links})
        endif()
        continue()
      endif()
    endif()
    target_link_libraries(${target} PRIVATE ${item})
  endwhile()
  # The static libraries whose symbols the loading binary must hold.
  set_property(TARGET ${target} PROPERTY QN_STATIC_FLOOR ${floor})
endfunction()
