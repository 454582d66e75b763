# kavro_embed(TARGET target NAMESPACE ns FILES name=path ...): a static library whose source
# defines `extern const std::string_view ns::name;` for each file, byte for byte.
set(KAVRO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(kavro_embed)
  cmake_parse_arguments(ARG "" "TARGET;NAMESPACE" "FILES" ${ARGN})
  set(sources)
  foreach(pair ${ARG_FILES})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embed/${name}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${path} -DOUT=${out} -DNAME=${name} -DNAMESPACE=${ARG_NAMESPACE}
              -P ${KAVRO_EMBED_SCRIPT}
      DEPENDS ${path} ${KAVRO_EMBED_SCRIPT}
      COMMENT "Embedding ${path}"
      VERBATIM)
    list(APPEND sources ${out})
  endforeach()
  add_library(${ARG_TARGET} STATIC ${sources})
endfunction()
