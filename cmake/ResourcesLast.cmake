# The launcher stub's link puts its resource section (.rsrc) last. velmora-pack rewrites that
# section when it packs a launcher, and only when it is the last one, so that no other section
# moves; GNU ld's default script for i686 puts the base relocations (.reloc) after it. The
# script used instead is the linker's own default one with .reloc moved in front of .rsrc: the
# relocations stay, and with them ASLR (DYNAMIC_BASE). It is taken from the linker at configure
# time, so that it always matches the binutils in use. Debug information would follow .rsrc as
# well, so the stub is linked stripped (-s): every launcher carries a copy of it, and the end
# user has no use for its symbols.
#
#   velmora_link_resources_last(TARGET)
include_guard(GLOBAL)

function(velmora_resources_last_script out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld
                  OUTPUT_VARIABLE linker OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${linker} --verbose OUTPUT_VARIABLE verbose RESULT_VARIABLE result)
  # The default script stands between two lines of '=' in the linker's --verbose output.
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script_block "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  set(reloc_block "  .reloc BLOCK(__section_alignment__) :\n  {\n    *(.reloc)\n  }\n")
  string(FIND "${script}" "${reloc_block}" reloc_at)
  string(FIND "${script}" "  .rsrc BLOCK(__section_alignment__)" rsrc_at)
  if(NOT result EQUAL 0 OR reloc_at LESS 0 OR rsrc_at LESS 0 OR reloc_at LESS rsrc_at)
    message(FATAL_ERROR "cannot make the stub's linker script from ${linker} --verbose: its "
                        "default script has no .reloc block after .rsrc")
  endif()
  string(REPLACE "${reloc_block}" "" script "${script}")
  string(REPLACE "  .rsrc BLOCK(__section_alignment__)"
                 "${reloc_block}  .rsrc BLOCK(__section_alignment__)" script "${script}")
  file(WRITE ${out}.new "${script}\n")
  configure_file(${out}.new ${out} COPYONLY)
endfunction()

function(velmora_link_resources_last target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/resources-last.x)
  velmora_resources_last_script(${script})
  target_link_options(${target} PRIVATE -s LINKER:-T,${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
