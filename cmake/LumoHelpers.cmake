# lumo_add_test(NAME SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# One Qt Test executable, registered with CTest. Widget tests default to the
# offscreen platform; tests that need a real X server say so with LABELS x11.
# A suite that skipped every case (no X server, no keyring) shows as skipped.
function(lumo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test lumo_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    SKIP_REGULAR_EXPRESSION "Totals: 0 passed, 0 failed, [1-9][0-9]* skipped")
  set(env "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  if("x11" IN_LIST T_LABELS)
    set(env ${T_ENV})
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# lumo_expose_headers(TARGET)
# Gives TARGET an include root of its own that holds links to the headers it
# lists among its sources, under their folder names ("lexicon/wordentry.h").
# A library then reaches exactly the headers of what it links: an include of a
# layer above fails when it is compiled, not when it is linked.
function(lumo_expose_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\.")
      continue()  # generated headers stay private
    endif()
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${abs} ${root}/${rel} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
